// An export's file from the records it reads, as the export's worker writes it; the words come
// translated from the page, so the file is in the page's language.
import { translate } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { COLUMNS, exportCsv, exportRows, toJson, type Say } from "./export";
import type { Activity, SegmentFilter } from "./records";
import { toWorkbook } from "./workbook";

export type ExportFormat = "csv" | "json" | "xlsx";

export interface ExportAsk {
  format: ExportFormat;
  locale: string;
  now: number;
  from: string;
  to: string;
  filter: SegmentFilter;
}

// What of the state the rows read: projects (with their budgets), people, tasks, the setup's
// billing, templates (budgets they give), the company.
export type ExportBasis = Pick<AppState, "doraduza" | "people" | "tasks" | "setup" | "templates" | "company">;

const KEYS = [...COLUMNS.map((c) => `tm.col.${c}`), "tm.yes", "tm.no", "tm.status.billed", "tm.status.open", "tm.source.clock", "tm.source.manual", "tm.source.outlook", "tm.sheet"];
export const exportWords = (): Record<string, string> => Object.fromEntries(KEYS.map((k) => [k, translate(k)]));

// The file of an export, the same bytes wherever it runs.
export async function exportBytes(basis: ExportBasis, segments: Activity[], ask: ExportAsk, say: Say = translate): Promise<Uint8Array> {
  const s = basis as unknown as AppState;
  const now = new Date(ask.now);
  if (ask.format === "csv") return exportCsv(s, segments, ask.locale, say);
  const rows = exportRows(s, segments, now);
  if (ask.format === "xlsx") return toWorkbook(rows, say);
  return new TextEncoder().encode(toJson(s, rows, ask.from, ask.to, ask.filter, now));
}

export type ToWorker =
  | { kind: "start"; ask: ExportAsk; basis: ExportBasis; words: Record<string, string> }
  | { kind: "tasks"; list: Pick<AppState["tasks"][number], "id" | "title">[] }
  | { kind: "segments"; list: Activity[] }
  | { kind: "end" };
export type FromWorker = { ok: true; bytes: Uint8Array } | { ok: false; error: string };
