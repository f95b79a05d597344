// Word documents: checked (depth, size), unpacked and cut into packages of the body's blocks in
// the decode worker; docx-preview lays each package out into a detached document, then it is
// sanitised into a sandboxed frame. The first package is shown at once, each further one is laid
// out and added in a task of its own after that, so no task holds the page long.
import { useEffect, useRef } from "react";
import { translate as t } from "../frame/texts/texte";
import { sanitizeHtml } from "../frame/sanitize";
import { decodeInParts, warmDecoder } from "./budget";
import { refuseOverfull } from "./declared";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import { cutNote, type KindProps } from "./kind";
import { append } from "../frame/lists";

export interface Rendered {
  first: string;
  /** The first package as read, whose shared parts the further ones use. */
  parsed: Parsed;
  /** Blocks of the body laid out, of how many: a long document shows its beginning. */
  shown: number;
  total: number;
  /** Where the cut fell inside a long table: its rows shown, of how many. */
  rows?: { shown: number; total: number };
  /** Paragraphs and rows too long for the page, shown only as far as they start. */
  long?: { paragraphs: number; rows: number };
  /** The further packages, in document order, made while the first is laid out. */
  rest: Promise<Uint8Array[]>;
  /** The pictures' and fonts' object addresses, released with the view. */
  urls: string[];
}

type Piece = { into: "article" | "wrapper"; html: string };

const BLOB = /blob:[^"')\s]+/g;
const OPTIONS = {
  inWrapper: true,
  ignoreLastRenderedPageBreak: true,
  // pictures as object addresses: no Base64 copies to sanitise and parse, decoded when in view
  useBase64URL: false,
  renderHeaders: true,
  renderFooters: true,
  experimental: false,
};

// The parts read once from the first package and lent to the further ones.
const SHARED = ["stylesPart", "numberingPart", "themePart", "settingsPart", "footnotesPart", "endnotesPart"] as const;
type Parsed = Record<string, unknown>;

// One package laid out in a detached document; the first one's styles come with it.
async function layOut(pkg: Uint8Array, first: Parsed | null, urls: string[]): Promise<{ parsed: Parsed; styles: string; wrapper: Element | null; html: string }> {
  const { parseAsync, renderDocument } = await import("docx-preview");
  const options = { ...OPTIONS, ignoreFonts: first !== null };
  const parsed = (await parseAsync(pkg, options)) as unknown as Parsed;
  if (first) for (const k of SHARED) parsed[k] = first[k];
  const nodes = await renderDocument(parsed as never, options);
  const inert = document.implementation.createHTMLDocument("");
  const body = inert.createElement("div");
  const styles = inert.createElement("div");
  for (const n of nodes) (n.nodeName === "STYLE" ? styles : body).appendChild(n);
  for (const img of body.querySelectorAll("img")) img.setAttribute("loading", "lazy"), img.setAttribute("decoding", "async");
  const html = body.innerHTML;
  append(urls, html.match(BLOB) ?? []);
  if (!first) append(urls, styles.innerHTML.match(BLOB) ?? []);
  return { parsed, styles: first ? "" : styles.innerHTML, wrapper: body.querySelector(".docx-wrapper"), html };
}

// A further package continues the last section shown: its first section's blocks go into that
// section's page, its other sections follow whole.
export function piecesOf(wrapper: Element): Piece[] {
  return [...wrapper.children].map((section, i) =>
    i === 0 ? { into: "article" as const, html: [...(section.querySelector(":scope > article")?.children ?? [])].map((b) => b.outerHTML).join("") } : { into: "wrapper" as const, html: section.outerHTML },
  );
}

// the renderer's code loads while the bytes are read and the worker checks the structure; the
// worker stops when `signal` aborts
export async function renderDocx(bytes: Uint8Array | Promise<Uint8Array>, signal?: AbortSignal): Promise<Rendered> {
  void import("docx-preview");
  warmDecoder();
  type First = Pick<Rendered, "shown" | "total" | "rows" | "long"> & { first: Uint8Array };
  let ahead!: (p: First) => void;
  const head = new Promise<First>((resolve) => (ahead = resolve));
  const all = decodeInParts<{ rest: Uint8Array[] }, First>("docx", await bytes, (p) => ahead(p), undefined, signal);
  // a failure before the first package is the preview's; one after it ends the filling in
  const { first, shown, total, rows, long } = await Promise.race([head, all.then(() => head)]);
  const rest = all.then((r) => r.rest);
  rest.catch(() => undefined);
  const urls: string[] = [];
  const { parsed, styles, html } = await layOut(first, null, urls);
  return { first: sanitizeHtml(styles + html).html, parsed, rest, urls, shown, total, rows, long };
}

// Lays out and adds one package per task, so the page keeps answering while a long document fills in.
function fillIn(doc: Document, rendered: Rendered, live: () => boolean) {
  let i = 0;
  let rest: Uint8Array[] = [];
  const step = async () => {
    if (!live() || i >= rest.length) return;
    const { wrapper } = await layOut(rest[i++], rendered.parsed, rendered.urls);
    // closed meanwhile: what this package made is released too
    if (!live()) return rendered.urls.forEach((u) => URL.revokeObjectURL(u));
    for (const { into, html } of wrapper ? piecesOf(wrapper) : []) {
      const target = into === "wrapper" ? doc.querySelector(".docx-wrapper") : [...doc.querySelectorAll(".docx-wrapper > section > article")].pop();
      target?.insertAdjacentHTML("beforeend", sanitizeHtml(html).html);
    }
    setTimeout(() => void step(), 0);
  };
  rendered.rest.then(
    (r) => ((rest = r), requestAnimationFrame(() => setTimeout(() => void step(), 0))),
    () => undefined,
  );
}

export default function DocxView({ file, head, fail }: KindProps) {
  const doc = useLoaded(async (signal) => (await refuseOverfull(file, head, "pv.docEntries"), renderDocx(readAll(file, CAPS.docx, signal), signal)), fail, [file.key]);
  const shown = useRef<Rendered | null>(null);
  useEffect(() => {
    if (!doc) return;
    return () => doc.urls.forEach((u) => URL.revokeObjectURL(u));
  }, [doc]);
  if (doc === null) return <div className="pv-status">{t("pv.loading")}</div>;
  const onFrame = (d: Document) => {
    if (shown.current === doc) return;
    shown.current = doc;
    fillIn(d, doc, () => shown.current === doc && d.defaultView !== null);
  };
  return (
    <>
      {cutNote(doc, "pv.blocksCut") && (
        <div className="pv-bar">
          <span className="pv-muted" data-testid="pv-docx-cut">
            {cutNote(doc, "pv.blocksCut")}
          </span>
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
