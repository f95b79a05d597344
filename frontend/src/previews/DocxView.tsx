// Word documents: checked (depth, size), unpacked and cut to the body's first blocks in the decode
// worker, rendered by docx-preview into a detached document, then sanitised into a sandboxed
// frame. The first blocks are shown at once; the rest is sanitised and added in batches after that
// first paint.
import { useEffect, useRef } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { sanitizeHtml } from "../frame/sanitize";
import { decode, warmDecoder } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./Body";

/** Blocks (paragraphs, tables, pictures) in the first paint: about the first two pages. */
export const FIRST_BLOCKS = 60;
const BATCH = 80;

export interface Rendered {
  first: string;
  /** Blocks of the body laid out, of how many: a long document shows its beginning. */
  shown: number;
  total: number;
  /** In document order: more blocks of the last shown page, or whole further pages. */
  rest: { into: "article" | "wrapper"; html: string }[];
  /** The pictures' and fonts' object addresses, released with the view. */
  urls: string[];
}

// Cuts the rendered wrapper after `first` blocks; what is cut keeps its order.
export function splitPages(wrapper: Element, first = FIRST_BLOCKS, batch = BATCH): Rendered["rest"] {
  const rest: Rendered["rest"] = [];
  let left = first;
  for (const section of [...wrapper.children]) {
    if (left <= 0) {
      section.remove();
      rest.push({ into: "wrapper", html: section.outerHTML });
      continue;
    }
    const blocks = [...(section.querySelector(":scope > article")?.children ?? [])];
    const tail = blocks.slice(left);
    left -= blocks.length - tail.length;
    if (tail.length) left = 0;
    for (let i = 0; i < tail.length; i += batch) {
      const part = tail.slice(i, i + batch);
      part.forEach((b) => b.remove());
      rest.push({ into: "article", html: part.map((b) => b.outerHTML).join("") });
    }
  }
  return rest;
}

const BLOB = /blob:[^"')\s]+/g;

// the renderer's code loads while the bytes are read and the worker checks the structure
export async function renderDocx(bytes: Uint8Array | Promise<Uint8Array>): Promise<Rendered> {
  const lib = import("docx-preview");
  warmDecoder();
  const { stored, shown, total } = await decode<{ stored: Uint8Array; shown: number; total: number }>("docx", await bytes);
  const { renderAsync } = await lib;
  const inert = document.implementation.createHTMLDocument("");
  const body = inert.createElement("div");
  const styles = inert.createElement("div");
  inert.body.append(styles, body);
  // pictures as object addresses: no Base64 copies to sanitise and parse, decoded when in view
  await renderAsync(stored, body, styles, {
    inWrapper: true,
    ignoreLastRenderedPageBreak: true,
    useBase64URL: false,
    renderHeaders: true,
    renderFooters: true,
    experimental: false,
  });
  for (const img of body.querySelectorAll("img")) img.setAttribute("loading", "lazy"), img.setAttribute("decoding", "async");
  const wrapper = body.querySelector(".docx-wrapper");
  const rest = wrapper ? splitPages(wrapper) : [];
  const first = styles.innerHTML + body.innerHTML;
  const urls = [...new Set([first, ...rest.map((r) => r.html)].flatMap((h) => h.match(BLOB) ?? []))];
  return { first: sanitizeHtml(first).html, rest, urls, shown, total };
}

// Adds the rest one batch per task, so the page keeps answering while a long document fills in.
function fillIn(doc: Document, rest: Rendered["rest"], live: () => boolean) {
  let i = 0;
  const step = () => {
    if (!live() || i >= rest.length) return;
    const { into, html } = rest[i++];
    const target = into === "wrapper" ? doc.querySelector(".docx-wrapper") : [...doc.querySelectorAll(".docx-wrapper > section > article")].pop();
    target?.insertAdjacentHTML("beforeend", sanitizeHtml(html).html);
    setTimeout(step, 0);
  };
  requestAnimationFrame(() => setTimeout(step, 0));
}

export default function DocxView({ file, fail }: KindProps) {
  const doc = useLoaded(() => renderDocx(readAll(file, CAPS.docx)), fail, [file.key]);
  const shown = useRef<Rendered | null>(null);
  useEffect(() => {
    if (!doc) return;
    return () => doc.urls.forEach((u) => URL.revokeObjectURL(u));
  }, [doc]);
  if (doc === null) return <div className="pv-status">{t("pv.loading")}</div>;
  const onFrame = (d: Document) => {
    if (shown.current === doc) return;
    shown.current = doc;
    fillIn(d, doc.rest, () => shown.current === doc && d.defaultView !== null);
  };
  return (
    <>
      {doc.shown < doc.total && (
        <div className="pv-bar">
          <span className="pv-muted" data-testid="pv-docx-cut">{t("pv.blocksCut", { count: doc.shown, total: doc.total.toLocaleString(currentLocaleTag()) })}</span>
        </div>
      )}
      <SafeFrame
      html={doc.first}
      title={file.name}
      onDocument={onFrame}
      css="body{background:#e9e8e3;padding:0}.docx-wrapper{padding:12px!important;background:#e9e8e3!important}.docx-wrapper>section.docx{margin:0 auto 12px!important;box-shadow:0 1px 4px rgba(0,0,0,.25)}"
      />
    </>
  );
}
