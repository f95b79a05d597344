// RTF laid out as HTML in the decode worker; the page sanitises the first slice into a sandboxed
// frame as soon as the worker hands it ahead, and adds the others one per task.
import { decodeInParts } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SlicesView, TABLE_CSS, type Slices } from "./TextView";
import type { KindProps } from "./kind";
import type { MarkdownSlices } from "./markdown";

export async function rtfInParts(bytes: Uint8Array, signal?: AbortSignal): Promise<Slices> {
  let part = null as MarkdownSlices | null;
  let ahead!: () => void;
  const head = new Promise<null>((resolve) => (ahead = () => resolve(null)));
  const all = decodeInParts<MarkdownSlices, MarkdownSlices>("rtf", bytes, (p) => ((part = p), ahead()), undefined, signal);
  // a short file comes whole; a long one's rest follows, and a failure then only ends the filling in
  const whole = await Promise.race([head, all]);
  if (whole) return whole;
  const rest = all.then((r) => r.slices);
  rest.catch(() => undefined);
  return { ...part!, rest };
}

export default function RtfView({ file, fail }: KindProps) {
  return <SlicesView file={file} fail={fail} load={async (signal) => rtfInParts(await readAll(file, CAPS.rtf, signal), signal)} css={TABLE_CSS} />;
}
