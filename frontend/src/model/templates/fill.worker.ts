// The Word filling's worker: one template's bytes in, the document's bytes (or the placeholders it
// uses) out.
import { docxPlaceholders, fillDocx, type FromFill, type ToFill } from "./docx";

const answer = (m: FromFill, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);

self.onmessage = (ev: MessageEvent<ToFill>) => {
  const m = ev.data;
  try {
    if (m.task === "placeholders") return answer({ ok: true, value: docxPlaceholders(m.bytes) });
    const { bytes, unfilled } = fillDocx(m.bytes, m.ctx);
    // the bytes alone go back, not the buffer they may share with more
    const own = bytes.byteOffset || bytes.byteLength !== bytes.buffer.byteLength ? bytes.slice() : bytes;
    answer({ ok: true, value: { bytes: own, unfilled } }, [own.buffer as ArrayBuffer]);
  } catch (e) {
    answer({ ok: false, error: e instanceof Error ? e.message : String(e) });
  }
};
