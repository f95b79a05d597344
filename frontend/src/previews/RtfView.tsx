// RTF through rtf.js, rendered into elements, then sanitised into a sandboxed frame; its nesting
// checked in the decode worker first.
import { translate as t } from "../frame/texts/texte";
import { sanitizeHtml } from "../frame/sanitize";
import { decode } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

export async function renderRtf(bytes: Uint8Array): Promise<string> {
  // groups nested beyond what a document needs are refused in the worker before rendering here,
  // and before the renderer's code (megabytes of code page tables, built as it loads) is loaded
  await decode("rtf", bytes);
  const { RTFJS } = await import("rtf.js");
  RTFJS.loggingEnabled(false);
  // pictures become inline images; links stay text (the sanitiser drops their addresses)
  const doc = new RTFJS.Document(bytes.slice().buffer, {});
  const parts = await doc.render();
  return sanitizeHtml(parts.map((p) => p.outerHTML).join("")).html;
}

export default function RtfView({ file, fail }: KindProps) {
  const html = useLoaded(async () => renderRtf(await readAll(file, CAPS.rtf)), fail, [file.key]);
  if (html === null) return <div className="pv-status">{t("pv.loading")}</div>;
  return <SafeFrame html={html} title={file.name} />;
}
