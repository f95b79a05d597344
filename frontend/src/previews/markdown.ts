// Markdown to HTML without a DOM, in the decode worker: raw HTML in the source stays text. The page
// sanitises each slice before showing it.
const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** Units shown of a long file (a heading, a paragraph, a table row, a list item, a code block and
 * each 16 further lines of it); the first slice's and each further one's: each is sanitised and added in one short task
 * on the page. A long table, list or code block is cut inside, so none is laid out whole at once. */
export const MD_BLOCKS = 3000;
export const MD_SLICE = { first: 60, blocks: 150, bytes: 32 * 1024 };
// lines of code that weigh as much as a paragraph (a power of two: their sums stay exact)
const CODE_LINES = 16;
// cells of a table row that weigh as much as a paragraph, and the columns a table shows at most
const ROW_CELLS = 8;
const MD_COLUMNS = 200;

export interface MarkdownSlices {
  /** HTML in slices; one that begins with a table body continues the table the slice before ends with. */
  slices: string[];
  /** Top-level blocks shown or begun, of how many. */
  shown: number;
  total: number;
  /** Where the cut fell inside a table: its rows shown, of how many. */
  rows?: { shown: number; total: number };
  /** Paragraphs and table rows too heavy for one slice, shown only as far as one holds. */
  long?: { paragraphs: number; rows: number };
}

/** The slices as one text: a table's continuation goes back into its table. */
export function joinSlices(slices: string[]): string {
  let html = "";
  for (const s of slices) html = s.startsWith("<tbody") ? html.replace(/<\/table>\s*$/, "") + s + "</table>" : html + s;
  return html;
}

type Token = { type: string; raw: string; [k: string]: unknown };
type Parser = (tokens: Token[]) => string;

// What a block is cut into: its units, each one's weight, and the HTML of a run of them (`later`:
// the run continues the block in a slice of its own).
interface Units {
  n: number;
  weight: (i: number) => number;
  html: (from: number, to: number, later: boolean) => string;
}

const rowWeight = (cells: number) => Math.max(1, Math.ceil(Math.min(cells, MD_COLUMNS) / ROW_CELLS));

// The units a token lays out: a list item counts the units of the lists and tables inside it.
function weightOf(t: Token): number {
  if (t.type === "space" || t.type === "def") return 0;
  if (t.type === "table") return rowWeight((t.header as unknown[]).length) + (t.rows as unknown[][]).reduce((n, r) => n + rowWeight(r.length), 0);
  if (t.type === "code") return 1 + ((t.text as string).split("\n").length - 1) / CODE_LINES;
  if (t.type === "list") return (t.items as Token[]).reduce((n, i) => n + weightOf(i), 0);
  if ((t.type === "list_item" || t.type === "blockquote") && Array.isArray(t.tokens)) return Math.max(1, (t.tokens as Token[]).reduce((n, k) => n + weightOf(k), 0));
  return 1;
}

type Long = { paragraphs: number; rows: number };

// A table of more columns than a page lays out shows its first ones: each row so cut is told.
function narrowed(t: Token, long: Long): Token {
  const header = t.header as unknown[];
  if (header.length <= MD_COLUMNS) return t;
  const rows = t.rows as unknown[][];
  long.rows += 1 + rows.length;
  return { ...t, header: header.slice(0, MD_COLUMNS), align: (t.align as unknown[]).slice(0, MD_COLUMNS), rows: rows.map((r) => r.slice(0, MD_COLUMNS)) };
}

// The head of a token within `budget` units: the blocks of a quote or a list item, the items of a
// list, the rows of a table and the lines of code that fit, the rest left out.
function headOf(t: Token, budget: number, long: Long): Token {
  if (t.type === "table") {
    const table = narrowed(t, long);
    const rows = table.rows as unknown[][];
    let used = rowWeight((table.header as unknown[]).length);
    let n = 0;
    while (n < rows.length && used + rowWeight(rows[n].length) <= budget) used += rowWeight(rows[n++].length);
    return { ...table, rows: rows.slice(0, n) };
  }
  if (t.type === "code") return { ...t, text: (t.text as string).split("\n").slice(0, Math.max(1, (budget - 1) * CODE_LINES + 1)).join("\n") };
  const key = t.type === "list" ? "items" : Array.isArray(t.tokens) && (t.type === "list_item" || t.type === "blockquote") ? "tokens" : null;
  if (!key) return t;
  const kids: Token[] = [];
  let left = budget;
  for (const k of t[key] as Token[]) {
    if (left <= 0) break;
    const w = weightOf(k);
    kids.push(w > left ? headOf(k, left, long) : k);
    left -= w;
  }
  return { ...t, [key]: kids };
}

function unitsOf(t: Token, parse: Parser, lex: (text: string) => Token[], size: typeof MD_SLICE, long: Long): Units {
  const whole = { n: 1, weight: () => Math.max(1, weightOf(t)), html: () => parse([t]) };
  // a paragraph longer than a slice shows its beginning
  if (t.type === "paragraph" && t.raw.length > size.bytes) {
    long.paragraphs++;
    return { n: 1, weight: () => 1, html: () => parse(lex(t.raw.slice(0, size.bytes))) };
  }
  // a quote or a list item heavier than a slice shows its head
  if ((t.type === "blockquote" || t.type === "list_item") && weightOf(t) > size.blocks) {
    long.paragraphs++;
    const head = headOf(t, size.blocks, long);
    return { n: 1, weight: () => Math.max(1, weightOf(head)), html: () => parse([head]) };
  }
  if (t.type === "table") {
    t = narrowed(t, long);
    const rows = t.rows as unknown[][];
    const head = rowWeight((t.header as unknown[]).length);
    if (!rows.length) return { ...whole, html: () => parse([t]) };
    return {
      n: rows.length,
      weight: (i) => (i === 0 ? head : 0) + rowWeight(rows[i].length),
      html: (from, to, later) => {
        const html = parse([{ ...t, rows: rows.slice(from, to) }]);
        return later ? html.slice(html.indexOf("<tbody>"), html.lastIndexOf("</tbody>") + 8) : html;
      },
    };
  }
  if (t.type === "list") {
    const items = (t.items as Token[]).map((item) => (weightOf(item) > size.blocks ? (long.paragraphs++, headOf(item, size.blocks, long)) : item));
    const start = typeof t.start === "number" ? t.start : 1;
    return { n: items.length, weight: (i) => weightOf(items[i]), html: (from, to) => parse([{ ...t, items: items.slice(from, to), start: start + from }]) };
  }
  if (t.type === "code") {
    const lines = (t.text as string).split("\n");
    return { n: lines.length, weight: (i) => (i === 0 ? 1 : 1 / CODE_LINES), html: (from, to) => parse([{ ...t, text: lines.slice(from, to).join("\n") }]) };
  }
  return whole;
}

// The HTML of the first `max` units, in slices the page adds one at a time.
export async function markdownSlices(text: string, max = MD_BLOCKS, size = MD_SLICE): Promise<MarkdownSlices> {
  const { Marked } = await import("marked");
  const marked = new Marked({ async: false, gfm: true });
  marked.use({ renderer: { html: ({ text: raw }) => escape(raw) } });
  const parse: Parser = (tokens) => marked.parser(tokens as never) as string;
  const lex = (s: string) => marked.lexer(s) as unknown as Token[];
  // links by reference are resolved while lexing, so the blocks render apart
  const blocks = lex(text).filter((b) => b.type !== "space" && b.type !== "def");
  const slices: string[] = [];
  let html = "";
  let weight = 0;
  let used = 0;
  let shown = 0;
  let rows: MarkdownSlices["rows"];
  const long: Long = { paragraphs: 0, rows: 0 };
  const full = () => weight >= (slices.length ? size.blocks : size.first) || html.length >= size.bytes;
  for (const b of blocks) {
    const u = unitsOf(b, parse, lex, size, long);
    let from = 0;
    let to = 0;
    for (; to < u.n; to++) {
      const w = u.weight(to);
      if (used + w > max) break;
      if (to === 0) shown++;
      used += w;
      weight += w;
      if (full() || html.length + (b.raw.length * (to + 1 - from)) / u.n >= size.bytes) {
        html += u.html(from, to + 1, from > 0);
        slices.push(html);
        (html = ""), (weight = 0), (from = to + 1);
      }
    }
    if (to > from) html += u.html(from, to, from > 0);
    if (to < u.n) {
      if (b.type === "table" && to > 0) rows = { shown: to, total: u.n };
      break;
    }
  }
  if (html || !slices.length) slices.push(html);
  return { slices, shown, total: blocks.length, ...(rows ? { rows } : {}), ...(long.paragraphs || long.rows ? { long } : {}) };
}

// RTF groups nested deeper than a document needs, counted before the renderer recurses into them.
export function rtfDepth(b: Uint8Array): number {
  let depth = 0;
  let max = 0;
  for (let i = 0; i < b.length; i++) {
    const c = b[i];
    if (c === 0x5c) i++; // a backslash escapes the next character, braces included
    else if (c === 0x7b) max = Math.max(max, ++depth);
    else if (c === 0x7d) depth--;
  }
  return max;
}
