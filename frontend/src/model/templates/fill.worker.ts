// The Word filling's worker: one template's bytes (or the request that reads them) in, the
// document's bytes (or the placeholders it uses) out.
import { CommandError, requestBytes } from "../../frame/bridge";
import { docxPlaceholders, fillDocx, type FromFill, type ToFill } from "./docx";

const answer = (m: FromFill, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(m, transfer);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

self.onmessage = async (ev: MessageEvent<ToFill>) => {
  const m = ev.data;
  let bytes: Uint8Array;
  try {
    bytes = "bytes" in m.source ? m.source.bytes : await requestBytes(m.source.request);
  } catch (e) {
    // a command's refusal is the answer; a request not made at all the page makes itself
    return answer({ ok: false, error: messageOf(e), unread: !(e instanceof CommandError) });
  }
  try {
    if (m.task === "placeholders") return answer({ ok: true, value: docxPlaceholders(bytes) });
    const filled = fillDocx(bytes, m.ctx);
    // the bytes alone go back, not the buffer they may share with more
    const own = filled.bytes.byteOffset || filled.bytes.byteLength !== filled.bytes.buffer.byteLength ? filled.bytes.slice() : filled.bytes;
    answer({ ok: true, value: { bytes: own, unfilled: filled.unfilled } }, [own.buffer as ArrayBuffer]);
  } catch (e) {
    answer({ ok: false, error: messageOf(e) });
  }
};
