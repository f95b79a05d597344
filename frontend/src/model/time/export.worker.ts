// The time export's worker: takes the records in slices, answers with the file's bytes.
import { exportBytes, type ExportAsk, type ExportBasis, type FromWorker, type ToWorker } from "./exportFile";
import type { Activity } from "./records";

let ask: ExportAsk | null = null;
let basis: ExportBasis | null = null;
let words: Record<string, string> = {};
// the slices as they came, joined once when the file is asked for (joining each slice onto the
// ones before copied the list again with every slice)
const tasks: ExportBasis["tasks"][] = [];
const segments: Activity[][] = [];

const answer = (m: FromWorker) => (self as unknown as Worker).postMessage(m, m.ok ? [m.bytes.buffer as ArrayBuffer] : []);

self.onmessage = async (ev: MessageEvent<ToWorker>) => {
  const m = ev.data;
  if (m.kind === "start") ({ ask, basis, words } = m);
  else if (m.kind === "tasks") tasks.push(m.list as ExportBasis["tasks"]);
  else if (m.kind === "segments") segments.push(m.list);
  else if (ask && basis) {
    try {
      const bytes = await exportBytes({ ...basis, tasks: tasks.flat() }, segments.flat(), ask, (k) => words[k] ?? k);
      // the bytes alone go back, not the buffer they may share with more
      answer({ ok: true, bytes: bytes.byteOffset || bytes.byteLength !== bytes.buffer.byteLength ? bytes.slice() : bytes });
    } catch (e) {
      answer({ ok: false, error: e instanceof Error ? e.message : String(e) });
    }
  }
};
