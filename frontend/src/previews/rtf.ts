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

/** The HTML of an RTF file's first `max` paragraphs, in slices the page adds one at a time. */
export async function rtfSlices(bytes: Uint8Array, max = MD_BLOCKS, size = MD_SLICE): Promise<MarkdownSlices> {
  // groups nested beyond what a document needs are refused before the renderer recurses into them
  if (rtfDepth(bytes) > MAX_XML_DEPTH) throw new Error("nested too deeply");
  const g = globalThis as Record<string, unknown>;
  g.document ??= plainDocument;
  g.window ??= { document: g.document, innerWidth: 800 };
  const { RTFJS } = await import("rtf.js");
  RTFJS.loggingEnabled(false);
  // pictures become inline images; links stay text (the sanitiser drops their addresses)
  const doc = new RTFJS.Document(bytes.slice().buffer, {});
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
  return { slices, shown: Math.min(parts.length, max), total: parts.length };
}
