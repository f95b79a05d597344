// The exports run in a worker: the page hands over the records an export reads (the segments in
// slices, with a turn of the page between them), the worker builds the rows and writes the file's
// bytes.
import type { AppState } from "../../state/store";
import { exportBytes, exportWords, type ExportAsk, type ExportBasis, type FromWorker, type ToWorker } from "./exportFile";
import type { Activity } from "./records";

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
