// RTF to HTML in the decode worker: rtf.js builds its output through a handful of DOM calls, which
// a small document of plain nodes answers here, so neither its code (megabytes of code page tables,
// built as it loads) nor its rendering runs on the page. The page sanitises each slice it shows.
import { codepages, loadAllCodepages, missedCodepage } from "./codepages";
import { MAX_XML_DEPTH } from "./decoders";
import { MD_BLOCKS, MD_SLICE, rtfDepth, type MarkdownSlices } from "./markdown";

const VOID = new Set(["img", "br", "hr"]);
const escapeText = (s: string) => s.replace(MARKS, "").replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\u00a0/g, "&nbsp;");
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

// The renderer lays no tables out: a cell's and a row's end become paragraph ends here, marked by
// characters of the private use area the file's text never shows, and so does a table paragraph's
// start; the rendered paragraphs are put into table cells by these marks.
const CELL_END = "\uE000";
const ROW_END = "\uE001";
const IN_TABLE = "\uE002";
const MARKS = /[\uE000-\uE002]/g;
const ascii = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const REWRITE: Record<string, Uint8Array> = {
  cell: ascii("{\\uc1\\u57344?}\\par "),
  row: ascii("{\\uc1\\u57345?}\\par "),
  intbl: ascii("\\intbl{\\uc1\\u57346?}"),
  // a table in a cell goes into its cell as paragraphs
  nestcell: ascii("\\par "),
  nestrow: ascii("\\par "),
};

export interface RtfBody {
  /** The file as the renderer reads it: table marks written in, cut after the `max`th mark with its groups closed. */
  input: Uint8Array;
  /** Paragraph, cell and row ends of the body: each ends one paragraph of the rendering. */
  marks: number;
  cut: boolean;
  /** Where the cut fell in a table: its whole rows before the cut, of how many. */
  rows?: { shown: number; total: number };
  /** The cut fell inside one paragraph longer than `unitBytes`: its head is shown. */
  long?: boolean;
  /** Rows begun before the cut with more cells than a slice holds. */
  longRows?: number;
  /** The marks before the cut. */
  before?: number;
}

/**
 * The body's marks (paragraph, cell and row ends) of an RTF file in one pass over its bytes, its
 * table marks written in, and the file cut at its `max`th mark: the renderer needs no byte past it
 * for what is shown. A row without a paragraph mark is counted by its cells and its end. `early`:
 * the pass ends at the cut, so only `input` and `cut` are known. One paragraph of more than
 * `unitBytes` characters is cut inside, there: its head is the last paragraph shown.
 */
export function rtfBody(b: Uint8Array, max: number, early = false, unitBytes = MD_SLICE.bytes): RtfBody {
  let depth = 0;
  let aside = Infinity; // the depth of the skipped group we are in
  let opened = false; // a group just opened: its first word tells whether it is skipped
  let marks = 0;
  let end = -1;
  let endDepth = 0;
  let inTable = false;
  let rows = 0; // rows of the table being read
  let tableRows: number | undefined;
  let rowsBefore = 0;
  let cutInTable = false;
  let since = 0; // the body's characters since the last mark
  let long = false;
  let cells = 0; // of the row being read
  let rowBefore = true; // it began before the cut
  let longRows = 0;
  let before = 0;
  const cutHere = (at: number) => {
    end = at;
    endDepth = depth;
    cutInTable = inTable;
    rowsBefore = rows;
    long = true;
    before = marks;
  };
  const out: Uint8Array[] = [];
  let copied = 0;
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
      if (c >= 0x20 && aside === Infinity && depth > 0 && ++since > unitBytes && end < 0) {
        cutHere(i);
        if (early) break;
      }
      continue;
    }
    const at = i;
    const n = b[i + 1];
    let word = "";
    if (n !== undefined && isLetter(n)) {
      let j = i + 1;
      while (j < b.length && isLetter(b[j])) j++;
      // the words that matter here are short: a longer one is none of them
      if (j - i - 1 <= 17) for (let k = i + 1; k < j; k++) word += String.fromCharCode(b[k]);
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
    if (aside !== Infinity || depth === 0) continue;
    // a control word counts where it writes a character: the others only set how text looks
    if ((n === 0x27 || word === "u") && ++since > unitBytes && end < 0) {
      cutHere(at);
      if (early) break;
    }
    if (word === "intbl") inTable = true;
    else if (word === "pard") inTable = false;
    const mark = word === "par" || word === "cell" || word === "row" || word === "nestcell" || word === "nestrow";
    if (mark) {
      if (marks === max && end < 0) (end = at), (endDepth = depth), (cutInTable = inTable || word !== "par"), (rowsBefore = rows), (before = marks);
      marks++;
      since = 0;
      if (early && end >= 0) break;
      if (word === "cell" || word === "nestcell") {
        if (++cells === MD_SLICE.blocks + 1 && rowBefore) longRows++;
      } else if (word === "row") (cells = 0), (rowBefore = end < 0);
      if (word === "row") rows++;
      else if (word === "par" && !inTable) {
        // a paragraph outside a table: the table before it has ended
        if (end >= 0 && tableRows === undefined && cutInTable) tableRows = rows;
        rows = 0;
      }
    }
    if (end < 0 && REWRITE[word]) {
      out.push(b.subarray(copied, at), REWRITE[word]);
      copied = i + 1;
    }
  }
  if (end >= 0 && cutInTable && tableRows === undefined) tableRows = rows;
  out.push(b.subarray(copied, end >= 0 ? end : b.length));
  if (end >= 0) out.push(new Uint8Array(endDepth).fill(0x7d));
  const input = new Uint8Array(out.reduce((s, x) => s + x.length, 0));
  let k = 0;
  for (const x of out) input.set(x, k), (k += x.length);
  return { input, marks, cut: end >= 0, ...(tableRows !== undefined ? { rows: { shown: rowsBefore, total: tableRows } } : {}), ...(long ? { long } : {}), ...(longRows ? { longRows } : {}), ...(end >= 0 ? { before } : {}) };
}

/** The renderer, loaded once per worker behind the plain document. */
export async function loadRtf() {
  const g = globalThis as Record<string, unknown>;
  g.document ??= plainDocument;
  g.window ??= { document: g.document, innerWidth: 800 };
  g.__tolvenarCodepages ??= codepages;
  const { RTFJS } = await import("rtf.js");
  RTFJS.loggingEnabled(false);
  return RTFJS;
}

/** The HTML of an RTF file's first `max` paragraphs (a table cell's and a row's end count as
 * one each), in slices the page adds one at a time. A table goes over slices by rows. */
// `read`: the file's body pass for `max` made already, its nesting checked.
export async function rtfSlices(bytes: Uint8Array, max = MD_BLOCKS, size = MD_SLICE, read?: RtfBody): Promise<MarkdownSlices> {
  // groups nested beyond what a document needs are refused before the renderer recurses into them
  if (!read && rtfDepth(bytes) > MAX_XML_DEPTH) throw new Error("nested too deeply");
  const RTFJS = await loadRtf();
  // a long file goes to the renderer up to its first paragraph past those shown, its groups closed
  const body = read ?? rtfBody(bytes, max);
  // pictures become inline images; links stay text (the sanitiser drops their addresses)
  const render = async () => {
    const doc = new RTFJS.Document(body.input.buffer, {});
    // the renderer starts each paragraph here: those past `max` are counted, not built
    const renderer = (doc as unknown as { _renderer?: { startPar?: () => void; _dom?: unknown[] } })._renderer;
    const startPar = renderer?.startPar;
    if (renderer && typeof startPar === "function")
      renderer.startPar = function () {
        discarding = (renderer._dom?.length ?? 0) >= max;
        startPar.call(this);
      };
    try {
      return (await doc.render()) as unknown as PlainElement[];
    } finally {
      discarding = false;
    }
  };
  missedCodepage();
  let parts = await render();
  // a code page not at hand: rendered again once every table is loaded
  if (missedCodepage()) {
    await loadAllCodepages();
    parts = await render();
  }
  const slices: string[] = [];
  let html = "";
  let count = 0;
  const long = { paragraphs: body.long ? 1 : 0, rows: body.longRows ?? 0 };
  let partRow = 0; // the row the cut fell in is shown in part
  // the table being filled: whether the slice holds it open, its rows shown, the row's cells, the cell's paragraphs
  let table: { open: boolean; rows: number; cells: string[]; cell: string } | null = null;
  const flush = () => {
    if (table?.open) (html += "</tbody></table>"), (table.open = false);
    slices.push(html);
    html = "";
    count = 0;
  };
  const put = (unit: string, weight: number) => {
    html += unit;
    if ((count += weight) >= (slices.length ? size.blocks : size.first) || html.length >= size.bytes) flush();
  };
  const endTable = () => {
    if (!table) return;
    if (table.cells.length || table.cell) row();
    if (table.open) html += "</tbody></table>";
    table = null;
  };
  const row = () => {
    const t = table!;
    if (t.cell) t.cells.push(`<td>${t.cell}</td>`), (t.cell = "");
    if (!t.cells.length) return;
    // a row of more cells than a slice holds shows its first ones
    let cells = 0;
    let bytes = 0;
    while (cells < t.cells.length && cells < size.blocks && (cells === 0 || bytes + t.cells[cells].length <= size.bytes)) bytes += t.cells[cells++].length;
    if (cells < t.cells.length && !body.longRows) long.rows++;
    const tr = `<tr>${t.cells.slice(0, cells).join("")}</tr>`;
    t.cells = [];
    t.rows++;
    // a table begun in an earlier slice goes on as rows of its body
    const start = t.open ? "" : t.rows === 1 ? "<table><tbody>" : "<tbody>";
    t.open = true;
    put(start + tr, cells);
  };
  for (let i = 0; i < parts.length && i < max; i++) {
    const part = parts[i];
    const text = part.textContent;
    const inTable = text.includes(IN_TABLE) || text.includes(CELL_END) || text.includes(ROW_END);
    if (!inTable) {
      endTable();
      put(part.html(), 1);
      continue;
    }
    table ??= { open: false, rows: 0, cells: [], cell: "" };
    if (text.includes(ROW_END)) {
      if (text.replace(MARKS, "").trim()) table.cell += part.html();
      row();
      continue;
    }
    table.cell += part.html();
    if (text.includes(CELL_END)) table.cells.push(`<td>${table.cell}</td>`), (table.cell = "");
  }
  // a row the cut fell in is left out, unless it is the table's first or alone passes a slice:
  // then its head is shown
  if (table) {
    const t = table as { open: boolean; rows: number; cells: string[]; cell: string };
    if (t.cells.length && (t.rows === 0 || t.cells.length >= size.blocks)) {
      row();
      partRow = 1;
    }
    if (t.open) html += "</tbody></table>";
    table = null;
  }
  if (html || !slices.length) slices.push(html);
  const rows = body.rows && body.rows.shown + partRow < body.rows.total ? { rows: { shown: body.rows.shown + partRow, total: body.rows.total } } : {};
  // past the cut, the paragraphs are the marks counted (the first paragraph needs none)
  return {
    slices,
    shown: Math.min(parts.length, max),
    total: body.cut ? Math.max(parts.length, body.marks + 1) : parts.length,
    ...rows,
    ...(long.paragraphs || long.rows ? { long } : {}),
  };
}
