// RTF to HTML in the decode worker: rtf.js builds its output through a handful of DOM calls, which
// a small document of plain nodes answers here, so neither its code (megabytes of code page tables,
// built as it loads) nor its rendering runs on the page. The page sanitises each slice it shows.
import { MAX_XML_DEPTH } from "./decoders";
import { MD_BLOCKS, MD_SLICE, rtfDepth, type MarkdownSlices } from "./markdown";

const VOID = new Set(["img", "br", "hr"]);
const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\u00a0/g, "&nbsp;");
const escapeAttr = (s: string) => escapeText(s).replace(/"/g, "&quot;");
const kebab = (k: string) => k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

type Child = PlainText | PlainElement;

class PlainText {
  parentNode: PlainElement | null = null;
  constructor(public data: string) {}
  get textContent() {
    return this.data;
  }
  html() {
    return escapeText(this.data);
  }
}

class PlainElement {
  parentNode: PlainElement | null = null;
  // a moved node stays in its former parent's list, skipped there: moving a paragraph's many
  // pieces one by one would otherwise cost a search each
  private kids: Child[] = [];
  private attrs = new Map<string, string>();
  style: Record<string, string> = {};
  constructor(public localName: string) {}
  get childNodes(): Child[] {
    return this.kids.filter((k) => k.parentNode === this);
  }
  append(...nodes: (Child | string)[]) {
    for (const n of nodes) {
      const node = typeof n === "string" ? new PlainText(n) : n;
      node.parentNode = this;
      this.kids.push(node);
    }
  }
  appendChild<T extends Child>(node: T): T {
    this.append(node);
    return node;
  }
  setAttribute(name: string, value: unknown) {
    this.attrs.set(name.toLowerCase(), String(value));
  }
  setAttributeNS(_ns: string | null, name: string, value: unknown) {
    this.setAttribute(name.replace(/^xlink:/, ""), value);
  }
  getAttribute(name: string) {
    return this.attrs.get(name.toLowerCase()) ?? null;
  }
  set href(v: string) {
    this.setAttribute("href", v);
  }
  set src(v: string) {
    this.setAttribute("src", v);
  }
  get textContent(): string {
    return this.childNodes.map((k) => k.textContent).join("");
  }
  set textContent(v: string) {
    this.kids = [];
    this.append(String(v));
  }
  get outerHTML(): string {
    return this.html();
  }
  html(): string {
    const css = Object.entries(this.style)
      .filter(([, v]) => v !== "" && v != null)
      .map(([k, v]) => `${kebab(k)}:${v}`)
      .join(";");
    let out = `<${this.localName}`;
    for (const [k, v] of this.attrs) out += ` ${k}="${escapeAttr(v)}"`;
    if (css) out += ` style="${escapeAttr(css)}"`;
    out += ">";
    if (VOID.has(this.localName)) return out;
    for (const k of this.childNodes) out += k.html();
    return `${out}</${this.localName}>`;
  }
}

// Past the paragraphs shown, what the renderer builds goes to one element that keeps nothing:
// building all of a long file's paragraphs doubled the worker's memory.
class Discarded extends PlainElement {
  append() {}
  setAttribute() {}
  set textContent(_v: string) {}
  get textContent() {
    return "";
  }
}
const DISCARDED = new Discarded("div");
let discarding = false;

const plainDocument = {
  createElement: (tag: string) => (discarding ? DISCARDED : new PlainElement(tag.toLowerCase())),
  createElementNS: (_ns: string, tag: string) => (discarding ? DISCARDED : new PlainElement(tag)),
  createTextNode: (s: string) => new PlainText(s),
  body: { clientWidth: 0 },
};

// Groups whose paragraphs are not the body's: the renderer skips them.
const ASIDE = new Set(["*", "pict", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "info", "fonttbl", "colortbl", "stylesheet", "listtable", "listoverridetable"]);
const isLetter = (c: number) => (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a);
const isDigit = (c: number) => c >= 0x30 && c <= 0x39;

/**
 * The body's paragraph marks of an RTF file in one pass over its bytes, and where its `max`th mark
 * begins with the depth of groups open there: the renderer needs no byte past it for what is shown.
 */
export function rtfParagraphs(b: Uint8Array, max: number): { marks: number; end: number; depth: number } {
  let depth = 0;
  let aside = Infinity; // the depth of the skipped group we are in
  let opened = false; // a group just opened: its first word tells whether it is skipped
  let marks = 0;
  let end = -1;
  let endDepth = 0;
  for (let i = 0; i < b.length; i++) {
    const c = b[i];
    if (c === 0x7b) {
      depth++;
      opened = true;
      continue;
    }
    if (c === 0x7d) {
      if (depth-- <= aside) aside = Infinity;
      opened = false;
      continue;
    }
    if (c !== 0x5c) {
      if (c > 0x20) opened = false;
      continue;
    }
    const at = i;
    const n = b[i + 1];
    let word = "";
    if (n !== undefined && isLetter(n)) {
      let j = i + 1;
      while (j < b.length && isLetter(b[j])) j++;
      word = String.fromCharCode(...b.subarray(i + 1, Math.min(j, i + 33)));
      let k = j;
      if (b[k] === 0x2d) k++;
      while (k < b.length && isDigit(b[k])) k++;
      if (b[k] === 0x20) k++;
      i = k - 1;
    } else {
      word = n === 0x0a || n === 0x0d ? "par" : n === 0x2a ? "*" : "";
      i += n === 0x27 ? 3 : 1;
    }
    if (opened && ASIDE.has(word) && aside === Infinity) aside = depth;
    opened = false;
    if (word === "par" && aside === Infinity && depth > 0) {
      if (marks === max) (end = at), (endDepth = depth);
      marks++;
    }
  }
  return { marks, end, depth: endDepth };
}

/** The renderer, loaded once per worker behind the plain document. */
export async function loadRtf() {
  const g = globalThis as Record<string, unknown>;
  g.document ??= plainDocument;
  g.window ??= { document: g.document, innerWidth: 800 };
  const { RTFJS } = await import("rtf.js");
  RTFJS.loggingEnabled(false);
  return RTFJS;
}

/** The HTML of an RTF file's first `max` paragraphs, in slices the page adds one at a time. */
export async function rtfSlices(bytes: Uint8Array, max = MD_BLOCKS, size = MD_SLICE): Promise<MarkdownSlices> {
  // groups nested beyond what a document needs are refused before the renderer recurses into them
  if (rtfDepth(bytes) > MAX_XML_DEPTH) throw new Error("nested too deeply");
  const RTFJS = await loadRtf();
  // a long file goes to the renderer up to its first paragraph past those shown, its groups closed
  const cut = rtfParagraphs(bytes, max);
  let input = bytes.slice();
  if (cut.end >= 0) {
    input = new Uint8Array(cut.end + cut.depth);
    input.set(bytes.subarray(0, cut.end));
    input.fill(0x7d, cut.end);
  }
  // pictures become inline images; links stay text (the sanitiser drops their addresses)
  const doc = new RTFJS.Document(input.buffer, {});
  // the renderer starts each paragraph here: those past `max` are counted, not built
  const renderer = (doc as unknown as { _renderer?: { startPar?: () => void; _dom?: unknown[] } })._renderer;
  const startPar = renderer?.startPar;
  if (renderer && typeof startPar === "function")
    renderer.startPar = function () {
      discarding = (renderer._dom?.length ?? 0) >= max;
      startPar.call(this);
    };
  let parts: PlainElement[];
  try {
    parts = (await doc.render()) as unknown as PlainElement[];
  } finally {
    discarding = false;
  }
  const slices: string[] = [];
  let html = "";
  let count = 0;
  for (let i = 0; i < parts.length && i < max; i++) {
    html += parts[i].html();
    if (++count >= (slices.length ? size.blocks : size.first) || html.length >= size.bytes) {
      slices.push(html);
      html = "";
      count = 0;
    }
  }
  if (html || !slices.length) slices.push(html);
  // past the cut, the paragraphs are the marks counted (the first paragraph needs none)
  return { slices, shown: Math.min(parts.length, max), total: cut.end >= 0 ? Math.max(parts.length, cut.marks + 1) : parts.length };
}
