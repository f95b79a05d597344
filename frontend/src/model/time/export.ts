// The exports of ended segments: one row form for CSV and JSON ("tolvenar.time" 2). A text cell
// that a spreadsheet would run as a formula gets a leading "'" in CSV; JSON keeps raw values.
import { currentLanguage, translate } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { billingOf, costCenterOf, localDay, priced, type Activity, type SegmentFilter } from "./records";
import "./texts";

export const COLUMNS = ["date", "start", "end", "hours", "person", "email", "projectNumber", "project", "task", "service", "serviceCode", "title", "billable", "rate", "amount", "costRate", "cost", "costCenter", "status", "invoice", "source", "id"] as const;
type Column = (typeof COLUMNS)[number];
const NUMBERS = new Set<Column>(["hours", "rate", "amount", "costRate", "cost"]);
const TEXTS = new Set<Column>(["person", "email", "projectNumber", "project", "task", "service", "serviceCode", "title", "costCenter", "invoice"]);

export type Row = Record<Column, string | number | boolean | null>;

const hm = (d: Date) => `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
const round2 = (v: number) => Math.round(v * 100) / 100;

export function exportRows(s: AppState, segments: Activity[], now = new Date()): Row[] {
  const ended = segments.filter((a) => a.end).sort((a, b) => a.start.localeCompare(b.start));
  return ended.map((a) => {
    const p = s.doraduza.find((x) => x.id === a.projectId);
    const task = a.taskId ? s.tasks.find((x) => x.id === a.taskId) : undefined;
    const person = s.people.find((x) => x.id === a.userId);
    const svc = billingOf(s).serviceTypes.find((x) => x.id === a.serviceTypeId);
    const pr = priced(s, a, now);
    const start = new Date(a.start);
    return {
      date: localDay(start),
      start: hm(start),
      end: hm(new Date(a.end!)),
      hours: round2(pr.hours),
      person: String(person?.name ?? ""),
      email: String(person?.email ?? ""),
      projectNumber: String(p?.number ?? ""),
      project: String(p?.name ?? ""),
      task: String(task?.title ?? ""),
      service: svc?.name ?? "",
      serviceCode: svc?.code ?? "",
      title: a.title ?? "",
      billable: pr.billable,
      rate: pr.rate,
      // only billable segments with a rate carry an amount
      amount: pr.billable && pr.rate !== null ? pr.amount : null,
      costRate: pr.costRate,
      cost: pr.cost,
      costCenter: costCenterOf(s, a) ?? "",
      status: a.billing?.status === "billed" ? "billed" : "open",
      invoice: a.billing?.invoice ?? "",
      source: a.source ?? "clock",
      id: a.id,
    };
  });
}

// A text that starts like a formula is kept as text.
export const defuse = (v: string) => (/^[=+\-@\t\r]/.test(v) ? `'${v}` : v);

export function toCsv(rows: Row[], locale: string): string {
  const comma = new Intl.NumberFormat(locale).format(1.5).includes(",");
  const sep = comma ? ";" : ",";
  const special = sep === ";" ? /[;"\r\n]/ : /[,"\r\n]/;
  const quote = (v: string) => (special.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
  const head = COLUMNS.map((c) => quote(translate(`tm.col.${c}`)));
  // the few fixed words once per export rather than once per row
  const words = new Map<string, string>();
  const word = (key: string) => {
    let w = words.get(key);
    if (w === undefined) words.set(key, (w = translate(key)));
    return w;
  };
  const cell = (c: Column, v: Row[Column]): string => {
    if (v === null || v === undefined) return "";
    if (NUMBERS.has(c)) return comma ? String(v).replace(".", ",") : String(v);
    if (c === "billable") return word(v ? "tm.yes" : "tm.no");
    if (c === "status") return word(v === "billed" ? "tm.status.billed" : "tm.status.open");
    if (c === "source") return word(`tm.source.${v}`);
    return TEXTS.has(c) ? defuse(String(v)) : String(v);
  };
  const lines = [head.join(sep), ...rows.map((r) => COLUMNS.map((c) => quote(cell(c, r[c]))).join(sep))];
  return "\uFEFF" + lines.join("\r\n") + "\r\n";
}

export interface JsonExport {
  format: "tolvenar.time";
  version: 2;
  company: string;
  exportedAt: string;
  from: string;
  to: string;
  filter: SegmentFilter;
  currency: string;
  serviceTypes: { id: string; name: string; code?: string; billable?: boolean; costCenter?: string }[];
  rows: Row[];
}
export function toJson(s: AppState, rows: Row[], from: string, to: string, filter: SegmentFilter, now = new Date()): string {
  const doc: JsonExport = {
    format: "tolvenar.time",
    version: 2,
    company: s.company.name,
    exportedAt: now.toISOString(),
    from,
    to,
    filter,
    currency: String((s.setup as { currency?: string } | undefined)?.currency ?? s.company.currency ?? "EUR"),
    serviceTypes: billingOf(s).serviceTypes.map(({ id, name, code, billable, costCenter }) => ({ id, name, code, billable, costCenter })),
    rows,
  };
  return JSON.stringify(doc, null, 2);
}

export const exportName = (name: string, from: string, to: string) =>
  translate("tm.exportName", { name, from, to }).replace(/[\\/:*?"<>|]/g, " ").replace(/\s+/g, " ").trim();

export const exportLocale = () => (currentLanguage() === "en" ? "en-GB" : "de-DE");
