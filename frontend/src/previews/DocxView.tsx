// Word documents: the structure checked in the decode worker (depth, size), rendered by
// docx-preview into a detached document, then sanitised into a sandboxed frame.
import { translate as t } from "../frame/texts/texte";
import { sanitizeHtml } from "../frame/sanitize";
import { decode } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./Body";

export async function renderDocx(bytes: Uint8Array): Promise<string> {
  // the renderer's code loads while the worker checks the structure
  const lib = import("docx-preview");
  await decode("docx", bytes);
  const { renderAsync } = await lib;
  const inert = document.implementation.createHTMLDocument("");
  const body = inert.createElement("div");
  const styles = inert.createElement("div");
  inert.body.append(styles, body);
  await renderAsync(bytes, body, styles, {
    inWrapper: true,
    ignoreLastRenderedPageBreak: true,
    useBase64URL: true,
    renderHeaders: true,
    renderFooters: true,
    experimental: false,
  });
  return sanitizeHtml(styles.innerHTML + body.innerHTML).html;
}

export default function DocxView({ file, fail }: KindProps) {
  const html = useLoaded(async () => renderDocx(await readAll(file, CAPS.docx)), fail, [file.key]);
  if (html === null) return <div className="pv-status">{t("pv.loading")}</div>;
  return <SafeFrame html={html} title={file.name} css="body{background:#e9e8e3;padding:0}.docx-wrapper{padding:12px!important;background:#e9e8e3!important}.docx-wrapper>section.docx{margin:0 auto 12px!important;box-shadow:0 1px 4px rgba(0,0,0,.25)}" />;
}
