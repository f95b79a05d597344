// RTF laid out as HTML in the decode worker; the page sanitises the first slice into a sandboxed
// frame and adds the others one per task.
import { decodeOnce } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SlicesView } from "./TextView";
import type { KindProps } from "./kind";
import type { MarkdownSlices } from "./markdown";

export default function RtfView({ file, fail }: KindProps) {
  return <SlicesView file={file} fail={fail} load={async () => decodeOnce<MarkdownSlices>("rtf", await readAll(file, CAPS.rtf))} />;
}
