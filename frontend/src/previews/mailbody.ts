// A mail's HTML body cleaned in the decode worker: parsed by an HTML parser that needs no document,
// kept by the mail's rules (tags, attributes, links, pictures, style text), cut at a budget of
// nodes (a table at a row) and written out as pieces the page adds to its frame one per task.
// Every text is escaped and only listed tags and attributes are written, so what reaches the page
// holds no markup of the mail's own. How deep and how large a body is, is read on the parser's
// tree: end tags left out or stray ones count as the parser repairs them, not as written.
import { defaultTreeAdapter, parse } from "parse5";

import { PART_ATTR, type MailBody, type MailPiece } from "../frame/mailparts";
import { BLANK_PICTURE, cleanMailStyle, MAIL_ATTRS, MAIL_DEPTH_MAX, MAIL_DROPPED, MAIL_HTML_MAX, MAIL_TAGS, mailImage, mailLink, type SanitizeOptions } from "../frame/mailrules";

/** The nodes a mail body shows at most, and those of one piece. The frame lays a table out whole
 * again as each piece goes in: at twice the nodes, that took the page past its 50 ms; and the page
 * writes and lays out one piece a task, which at a thousand nodes took it near 50 ms too. */
export const MAIL_NODES = 10_000;
export const MAIL_PIECE = 300;

const TAGS = new Set(MAIL_TAGS);
const ATTRS = new Set(MAIL_ATTRS);
// gone with their content: the mail's list and what holds no text to show
const DROPPED = new Set([...MAIL_DROPPED, "head", "audio", "video", "noembed", "noframes", "plaintext", "xmp", "canvas", "picture", "datalist"]);
const VOID = new Set(["br", "col", "hr", "img", "wbr"]);
const HTML_NS = "http://www.w3.org/1999/xhtml";
const SECTIONS = new Set(["table", "thead", "tbody", "tfoot"]);

export interface PNode {
  nodeName: string;
  tagName?: string;
  namespaceURI?: string;
  attrs?: { name: string; value: string }[];
  childNodes?: PNode[];
  value?: string;
}

// The cleaned tree: text, or an element with its attributes already written and its size in nodes.
type Clean = string | { tag: string; attrs: string; kids: Clean[]; size: number };

const escapeText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\u00a0/g, "&nbsp;");
const escapeAttr = (s: string) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/\u00a0/g, "&nbsp;");

function cleanAttrs(tag: string, attrs: { name: string; value: string }[], o: SanitizeOptions, block: () => void): string {
  let out = "";
  let src = false;
  let href: string | null = null;
  for (const { name, value } of attrs) {
    if (name === "srcset" && /(https?:)?\/\//i.test(value)) block();
    if (!ATTRS.has(name)) continue;
    let v: string | null = value;
    if (name === "href") v = tag === "a" ? mailLink(value) : null;
    else if (name === "src" || name === "background") {
      const r = mailImage(value, o);
      if ("url" in r) v = r.url;
      else {
        if (r.blocked) block();
        v = null;
      }
    } else if (name === "style") v = cleanMailStyle(value, o, block) || null;
    if (v === null) continue;
    if (name === "src") src = true;
    if (name === "href") href = v;
    out += ` ${name}="${escapeAttr(v)}"`;
  }
  // a picture without an address is an empty box of its size, cheaper to lay out than the fallback
  if (tag === "img" && !src) out += ` src="${BLANK_PICTURE}" data-blocked=""`;
  if (href !== null && !href.startsWith("#")) out += ' target="_blank" rel="noreferrer noopener"';
  return out;
}

// Depth-first without recursion on the parser's tree; a tag not listed gives way to its content.
function cleanTree(body: PNode, o: SanitizeOptions, block: () => void): Clean[] {
  const root: Clean[] = [];
  const sizes: { size: number }[] = [];
  const stack: { nodes: PNode[]; i: number; into: Clean[]; el: { size: number } | null }[] = [{ nodes: body.childNodes ?? [], i: 0, into: root, el: null }];
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (top.i >= top.nodes.length) {
      stack.pop();
      if (top.el) {
        sizes.pop();
        // an element's size goes to the element it was kept in
        const up = sizes[sizes.length - 1];
        if (up) up.size += top.el.size;
      }
      continue;
    }
    const n = top.nodes[top.i++];
    if (n.nodeName === "#text") {
      top.into.push(n.value ?? "");
      const up = sizes[sizes.length - 1];
      if (up) up.size++;
      continue;
    }
    if (!n.tagName || (n.namespaceURI && n.namespaceURI !== HTML_NS) || DROPPED.has(n.tagName)) continue;
    if (!TAGS.has(n.tagName)) {
      stack.push({ nodes: n.childNodes ?? [], i: 0, into: top.into, el: null });
      continue;
    }
    const el = { tag: n.tagName, attrs: cleanAttrs(n.tagName, n.attrs ?? [], o, block), kids: [] as Clean[], size: 1 };
    top.into.push(el);
    sizes.push(el);
    stack.push({ nodes: VOID.has(n.tagName) ? [] : (n.childNodes ?? []), i: 0, into: el.kids, el });
  }
  return root;
}

const sizeOf = (c: Clean) => (typeof c === "string" ? 1 : c.size);

function html(c: Clean): string {
  if (typeof c === "string") return escapeText(c);
  let out = `<${c.tag}${c.attrs}>`;
  if (VOID.has(c.tag)) return out;
  for (const k of c.kids) out += html(k);
  return `${out}</${c.tag}>`;
}

// What the long-mail notice counts: elements and texts with more than white space.
const counted = (c: Clean) => typeof c !== "string" || c.trim() !== "";
const holdsAny = (c: Clean): boolean => (typeof c === "string" ? c.trim() !== "" : VOID.has(c.tag) || c.kids.some(holdsAny));

// The first `budget` nodes in document order, every element closed; a row goes whole or not at all.
// The cut is told as rows where a table's section was cut, else at the outermost element that
// loses whole blocks (a body whose every paragraph the parser wrapped anew in the same formatting
// is cut deep inside the last paragraph, which says nothing of what is left out).
function cutTree(root: Clean[], budget: number): { kept: Clean[]; cut?: MailBody["cut"] } {
  let left = budget;
  let cut: MailBody["cut"];
  const take = (kids: Clean[], parent: string): Clean[] => {
    const kept: Clean[] = [];
    for (let i = 0; i < kids.length; i++) {
      const k = kids[i];
      const size = sizeOf(k);
      if (size <= left) {
        kept.push(k);
        left -= size;
        continue;
      }
      // an element too large for what is left is cut inside, a row only when nothing came before it
      let inside: Clean | null = null;
      if (typeof k !== "string" && left > 0 && (k.tag !== "tr" || kept.length === 0)) {
        left--;
        inside = { ...k, kids: take(k.kids, k.tag) };
        kept.push(inside);
      }
      const rows = SECTIONS.has(parent);
      const count = (l: Clean[]) => (rows ? l.filter((c) => typeof c !== "string" && c.tag === "tr").length : l.filter(counted).length);
      const dropped = count(kids.slice(i + 1)) + (inside ? 0 : count([k]));
      if (!cut?.rows && (rows || dropped > 0 || !cut)) {
        // an element cut before any of its content counts as not shown
        const shown = count(kept) - (inside && !holdsAny(inside) ? count([inside]) : 0);
        cut = { rows, shown, total: count(kids) };
      }
      break;
    }
    return kept;
  };
  const kept = take(root, "body");
  return { kept, cut };
}

// Pieces in document order: an element larger than a piece goes first as an empty, marked
// element, its content after it in pieces of its own.
function toPieces(kept: Clean[], size: number): MailPiece[] {
  const pieces: MailPiece[] = [];
  let cur: MailPiece & { n: number } = { into: 0, html: "", n: 0 };
  let next = 1;
  const flush = () => {
    if (cur.html) pieces.push({ into: cur.into, html: cur.html });
  };
  const put = (into: number, text: string, n: number) => {
    if (cur.into !== into || cur.n + n > size) {
      flush();
      cur = { into, html: "", n: 0 };
    }
    cur.html += text;
    cur.n += n;
  };
  const emit = (c: Clean, into: number) => {
    if (typeof c === "string" || c.size <= size || VOID.has(c.tag)) return put(into, html(c), sizeOf(c));
    const id = next++;
    put(into, `<${c.tag}${c.attrs} ${PART_ATTR}="${id}"></${c.tag}>`, 1);
    for (const k of c.kids) emit(k, id);
  };
  for (const c of kept) emit(c, 0);
  flush();
  return pieces;
}

class TooDeep extends Error {}

// The parser's stack of open elements, watched while it parses: past twice the depth allowed the
// body is refused at once, as each start tag looks down that stack (a body of 100,000 open
// blocks would take minutes). A foster-parented element stands on the stack beside its table, not
// below it, so the stack may run ahead of the tree, never more than twice.
function parseBody(source: string): PNode | null {
  let open = 0;
  const treeAdapter = {
    ...defaultTreeAdapter,
    onItemPush: () => {
      if (++open > 2 * MAIL_DEPTH_MAX + 2) throw new TooDeep();
    },
    onItemPop: () => void open--,
  };
  const doc = parse(source, { treeAdapter }) as unknown as PNode;
  const html = doc.childNodes?.find((n) => n.tagName === "html");
  return html?.childNodes?.find((n) => n.tagName === "body") ?? null;
}

/** How deep the elements below the body nest, and how many nodes (elements and texts) it holds. */
export function treeMeasure(body: PNode): { depth: number; nodes: number } {
  let depth = 0;
  let nodes = 0;
  const stack: [PNode, number][] = (body.childNodes ?? []).map((n) => [n, 1]);
  while (stack.length) {
    const [n, d] = stack.pop()!;
    nodes++;
    if (!n.tagName) continue;
    depth = Math.max(depth, d);
    for (const k of n.childNodes ?? []) stack.push([k, d + 1]);
  }
  return { depth, nodes };
}

/** A body's measure as its tree holds it: refused past its size in characters or its depth. */
export function measureMail(source: string): { tooLarge: true } | { tooLarge: false; body: PNode | null; depth: number; nodes: number } {
  if (source.length > MAIL_HTML_MAX) return { tooLarge: true };
  let body: PNode | null;
  try {
    body = parseBody(source);
  } catch (e) {
    if (e instanceof TooDeep) return { tooLarge: true };
    throw e;
  }
  const m = body ? treeMeasure(body) : { depth: 0, nodes: 0 };
  return m.depth > MAIL_DEPTH_MAX ? { tooLarge: true } : { tooLarge: false, body, ...m };
}

/** A mail's HTML body for the page: cleaned, cut at `budget` nodes, in pieces of `piece` nodes. */
export function cleanMailBody(source: string, o: SanitizeOptions, budget = MAIL_NODES, piece = MAIL_PIECE): MailBody {
  const m = measureMail(source);
  if (m.tooLarge) return { pieces: [], blocked: 0, tooLarge: true };
  let blocked = 0;
  const tree = m.body ? cleanTree(m.body, o, () => void blocked++) : [];
  const { kept, cut } = cutTree(tree, budget);
  return { pieces: toPieces(kept, piece), blocked, cut };
}

const BLOCKS = new Set(["p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul", "ol", "dt", "dd"]);

// A cleaned tree's text, a line per block and line break.
function textOf(kept: Clean[]): string {
  let out = "";
  const walk = (l: Clean[]) => {
    for (const c of l) {
      if (typeof c === "string") out += c;
      else if (c.tag === "br") out += "\n";
      else {
        walk(c.kids);
        if (BLOCKS.has(c.tag) && !out.endsWith("\n")) out += "\n";
      }
    }
  };
  walk(kept);
  return out.trim();
}

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

// Markup too large to parse, as text: scripts and styles out, a line per block, the common
// entities read; each step one pass over the text.
function tagless(source: string): string {
  let out = "";
  const low = source.toLowerCase();
  for (let at = 0; at < source.length; ) {
    const s = low.indexOf("<script", at);
    const c = low.indexOf("<style", at);
    const next = s < 0 ? c : c < 0 ? s : Math.min(s, c);
    if (next < 0) {
      out += source.slice(at);
      break;
    }
    out += source.slice(at, next);
    const end = low.indexOf(next === s ? "</script" : "</style", next);
    at = end < 0 ? source.length : end + 8;
  }
  return out
    .replace(/<\/(p|div|li|tr|h[1-6]|table|blockquote)\s*>|<br\s*\/?>/gi, "\n")
    .replace(/<[^>]*>?/g, "")
    .replace(/&(amp|lt|gt|quot|apos|nbsp);/g, (_, e: string) => ENTITIES[e])
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** Markup another program put on the clipboard: cleaned as a mail is and within its bounds, as
 * one piece of HTML with its text (the clipboard's own text where it gave one). Past the bounds
 * only its text: the clipboard's, or the markup without its tags. */
export function cleanForeign(source: string, text: string): { html: string; text: string } {
  const m = measureMail(source);
  if (m.tooLarge) return { html: "", text: text || tagless(source) };
  const tree = m.body ? cleanTree(m.body, { allowRemote: false }, () => undefined) : [];
  const { kept } = cutTree(tree, MAIL_NODES);
  return { html: kept.map(html).join(""), text: text || textOf(kept) };
}
