// The time export's worker: takes the records in slices, answers with the file's bytes.
import { exportBytes, type ExportAsk, type ExportBasis, type FromWorker, type ToWorker } from "./exportFile";
import type { Activity } from "./records";

let ask: ExportAsk | null = null;
let basis: ExportBasis | null = null;
let words: Record<string, string> = {};
let tasks: ExportBasis["tasks"] = [];
let segments: Activity[] = [];

const answer = (m: FromWorker) => (self as unknown as Worker).postMessage(m, m.ok ? [m.bytes.buffer as ArrayBuffer] : []);

self.onmessage = async (ev: MessageEvent<ToWorker>) => {
  const m = ev.data;
  if (m.kind === "start") ({ ask, basis, words } = m);
  else if (m.kind === "tasks") tasks = tasks.concat(m.list as ExportBasis["tasks"]);
  else if (m.kind === "segments") segments = segments.concat(m.list);
  else if (ask && basis) {
    try {
      const bytes = await exportBytes({ ...basis, tasks }, segments, ask, (k) => words[k] ?? k);
      // the bytes alone go back, not the buffer they may share with more
      answer({ ok: true, bytes: bytes.byteOffset || bytes.byteLength !== bytes.buffer.byteLength ? bytes.slice() : bytes });
    } catch (e) {
      answer({ ok: false, error: e instanceof Error ? e.message : String(e) });
    }
  }
};
