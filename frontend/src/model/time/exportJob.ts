// The exports run in a worker: the page hands over the records an export reads (the segments in
// slices, with a turn of the page between them), the worker builds the rows and writes the file's
// bytes. The words are translated on the page, so the worker writes the page's language.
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

// segments per message: a slice's copy for the worker stays a few milliseconds
const SLICE = 4000;

// Runs the export in a worker of its own, ended when the file is written; without workers (tests,
// tools) on this thread.
export async function runExport(s: AppState, segments: Activity[], ask: ExportAsk, turn = () => new Promise<void>((r) => setTimeout(r))): Promise<Uint8Array> {
  const basis: ExportBasis = { doraduza: s.doraduza, people: s.people, tasks: s.tasks, setup: s.setup, templates: s.templates, company: s.company };
  if (typeof Worker === "undefined") return exportBytes(basis, segments, ask);
  const worker = new Worker(new URL("./export.worker.ts", import.meta.url), { type: "module", name: "time-export" });
  try {
    const done = new Promise<Uint8Array>((resolve, reject) => {
      worker.onmessage = (ev: MessageEvent<FromWorker>) => (ev.data.ok ? resolve(ev.data.bytes) : reject(new Error(ev.data.error)));
      worker.onerror = (e) => reject(new Error(e.message || "export failed"));
    });
    const send = (m: ToWorker) => worker.postMessage(m);
    // the lookups in a slice of their own: the tasks may be many
    send({ kind: "start", ask, basis: { ...basis, tasks: [] }, words: exportWords() });
    for (let i = 0; i < s.tasks.length; i += SLICE) {
      await turn();
      send({ kind: "tasks", list: s.tasks.slice(i, i + SLICE).map((t) => ({ id: t.id, title: t.title })) });
    }
    for (let i = 0; i < segments.length; i += SLICE) {
      await turn();
      send({ kind: "segments", list: segments.slice(i, i + SLICE) });
    }
    send({ kind: "end" });
    return await done;
  } finally {
    worker.terminate();
  }
}
