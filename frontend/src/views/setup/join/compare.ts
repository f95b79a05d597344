// Where my setup and a company's setup differ: one row per label for setup keys, one per
// template and company automation, with the values as short texts.
import { translate as t } from "../../../frame/texts/texte";
import { compareText } from "../../../frame/dates/format";

export type Setup = Record<string, any>;

export interface DiffRow {
  // one or more paths ("setup.<key>", "templates.<id>", "automations.<id>") joined by ","
  key: string;
  label: string;
  mine: string;
  company: string;
}

// Keys that belong to the company's identity and bookkeeping: never compared or carried over.
export const NEVER_COMPARED = new Set(["doraduzaStorage", "teamId", "teamSource", "steward", "coStewards", "origin", "history", "presets", "completedAt", "completedBy", "consentAt", "consentBy", "tenant", "teamNotebookGraphId", "teamNotebookId", "automations", "templates"]);

// Keys that share one row.
const GROUPS: Record<string, string> = {
  createDoraduzaIds: "createDoraduza",
  editTemplatesIds: "editTemplates",
  kindLabels: "workflow",
  currency: "region",
  holidays: "region",
  deadlineVariable: "docTemplatesFolder",
};
const LABELLED = new Set(["numberScheme", "projectDepth", "folders", "behavior", "createDoraduza", "editTemplates", "attachmentRule", "links", "billing", "insights", "workflow", "modules", "contactSuggestions", "region", "absenceCategories", "shareProjectMails", "unassignedTasksFor", "intakeFolders", "mailboxAccess", "approval", "docTemplatesFolder", "companyMailbox"]);

export const labelKey = (key: string) => {
  const group = GROUPS[key] ?? key;
  return LABELLED.has(group) ? group : "other";
};

const MAX = 40;

export function valueText(v: unknown): string {
  if (v === null || v === undefined || v === "" || (Array.isArray(v) && v.length === 0)) return t("stand.join.missing");
  if (typeof v === "boolean") return t(v ? "common.yes" : "common.no");
  if (typeof v === "string" || typeof v === "number") {
    const s = String(v);
    return s.length > MAX ? `${s.slice(0, MAX - 1)}…` : s;
  }
  if (Array.isArray(v)) {
    if (v.length <= 3 && v.every((x) => typeof x !== "object" || x === null)) return v.map(String).join(", ");
    return String(v.length);
  }
  if (typeof v === "object") {
    const o = v as Record<string, unknown>;
    for (const k of ["name", "label", "pattern", "mode"]) if (typeof o[k] === "string" && o[k]) return valueText(o[k]);
    return t("stand.join.present");
  }
  return String(v);
}

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

// A template or automation without what differs between copies of the same one (the name
// matched already, trimmed and without case).
const IGNORED = new Set(["id", "name", "createdAt", "updatedAt", "changedAt", "approval", "approvedBy", "approvedAt", "version"]);
const essence = (x: Record<string, unknown>) => Object.fromEntries(Object.entries(x).filter(([k]) => !IGNORED.has(k)).sort(([a], [b]) => compareText(a, b)));
const nameOf = (x: Record<string, unknown>) => String(x.name ?? "").trim().toLowerCase();

function listRows(kind: "templates" | "automations", mine: Setup, company: Setup): DiffRow[] {
  const theirs = (company[kind] as Record<string, unknown>[] | undefined) ?? [];
  const rows: DiffRow[] = [];
  for (const m of (mine[kind] as Record<string, unknown>[] | undefined) ?? []) {
    if (kind === "automations" && m.scope === "personal") continue;
    const match = theirs.find((c) => nameOf(c) === nameOf(m));
    if (match && same(essence(match), essence(m))) continue;
    rows.push({
      key: `${kind}.${m.id}`,
      label: t(kind === "templates" ? "stand.join.template" : "stand.join.automation", { name: String(m.name ?? "") }),
      mine: t(match ? "stand.join.changed" : "stand.join.present"),
      company: t(match ? "stand.join.present" : "stand.join.missing"),
    });
  }
  return rows;
}

export function diffRows(mine: Setup | null, company: Setup): DiffRow[] {
  if (!mine) return [];
  const byLabel = new Map<string, string[]>();
  for (const key of Object.keys(mine)) {
    if (NEVER_COMPARED.has(key) || key === "format" || same(mine[key], company[key])) continue;
    const label = labelKey(key);
    byLabel.set(label, [...(byLabel.get(label) ?? []), key]);
  }
  const rows: DiffRow[] = [...byLabel].map(([label, keys]) => ({
    key: keys.map((k) => `setup.${k}`).join(","),
    label: t(`stand.join.label.${label}`),
    mine: keys.map((k) => valueText(mine[k])).join(" · "),
    company: keys.map((k) => valueText(company[k])).join(" · "),
  }));
  return [...rows, ...listRows("templates", mine, company), ...listRows("automations", mine, company)];
}
