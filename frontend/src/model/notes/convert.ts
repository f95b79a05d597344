// OneNote page HTML to the workspace's blocks and back. The pull hands over OneNote's own HTML;
// only text, flags and alt texts are taken from it, nothing of its markup.
import { escapeHtml } from "../../frame/clip/html";
import type { Block } from "./records";

const ELEMENTS = new Set(["h1", "h2", "h3", "h4", "h5", "h6", "p", "li", "img", "pre", "blockquote", "hr"]);
const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

export function decodeEntities(s: string): string {
  return s.replace(/&(#x[0-9a-f]{1,6}|#\d{1,7}|[a-z]{2,8});/gi, (all, body: string) => {
    if (body[0] === "#") {
      const n = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      return n > 0 && n <= 0x10ffff && !(n >= 0xd800 && n <= 0xdfff) ? String.fromCodePoint(n) : all;
    }
    return ENTITIES[body.toLowerCase()] ?? all;
  });
}

// Inner HTML to text: script and style gone, line-breaking elements as breaks, list items with a
// bullet, mentions as "@name", tags removed.
export function htmlText(inner: string): string {
  let s = withoutRaw(inner);
  s = s.replace(/<br\b[^>]*>/gi, "\n").replace(/<\/(p|div|li|h[1-6]|tr)\s*>/gi, "\n").replace(/<li\b[^>]*>/gi, "• ");
  s = s.replace(/<at\b[^>]*>([\s\S]*?)<\/at\s*>/gi, (_a, name: string) => `@${name}`);
  s = s.replace(/<[^>]*>/g, "");
  return decodeEntities(s).replace(/\r\n?/g, "\n").replace(/\n{3,}/g, "\n\n").trim();
}

// Comments, scripts and styles taken out in one pass: each ends at its own end, or, left open, at
// the end of the text, as a browser reads them (a search for the end of each one anew would read
// the rest of the page once per opener).
const RAW = /<!--|<(script|style)\b/gi;
export function withoutRaw(html: string): string {
  let out = "";
  let at = 0;
  RAW.lastIndex = 0;
  for (let m = RAW.exec(html); m; m = RAW.exec(html)) {
    out += html.slice(at, m.index);
    const close = m[1] ? new RegExp(`</${m[1]}\\s*>`, "gi") : /-->/g;
    close.lastIndex = RAW.lastIndex;
    const end = close.exec(html);
    at = end ? close.lastIndex : html.length;
    RAW.lastIndex = at;
  }
  return out + html.slice(at);
}

const attr = (tag: string, name: string) => {
  const m = new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)'|([^\\s>]+))`, "i").exec(tag);
  return m ? decodeEntities(m[2] ?? m[3] ?? m[4] ?? "") : "";
};

interface Found {
  name: string;
  tag: string;
  inner: string;
  // ordered list around a list item
  ordered: boolean;
}

// One forward pass: each wanted element ends at its closing tag or at the next wanted element.
function scan(html: string): Found[] {
  const out: Found[] = [];
  const lists: boolean[] = [];
  const re = /<(\/?)([a-z][a-z0-9]*)\b[^>]*>/gi;
  let open: { name: string; tag: string; from: number; ordered: boolean } | null = null;
  const close = (end: number) => {
    if (open) out.push({ name: open.name, tag: open.tag, inner: html.slice(open.from, end), ordered: open.ordered });
    open = null;
  };
  for (let m = re.exec(html); m; m = re.exec(html)) {
    const name = m[2].toLowerCase();
    const closing = m[1] === "/";
    if (name === "ol" || name === "ul") {
      if (closing) lists.pop();
      else lists.push(name === "ol");
      continue;
    }
    if (!ELEMENTS.has(name)) continue;
    if (closing) {
      if (open && (open as { name: string }).name === name) close(m.index);
      continue;
    }
    close(m.index);
    if (name === "img" || name === "hr") {
      out.push({ name, tag: m[0], inner: "", ordered: false });
      continue;
    }
    open = { name, tag: m[0], from: re.lastIndex, ordered: lists.length > 0 && lists[lists.length - 1] };
  }
  close(html.length);
  return out;
}

export function onenoteToBlocks(html: string, pageId: string): Block[] {
  const body = /<body\b[^>]*>([\s\S]*?)(<\/body\s*>|$)/i.exec(html);
  const content = withoutRaw(body ? body[1] : html);
  const blocks: Block[] = [];
  const add = (b: Omit<Block, "id">) => blocks.push({ id: `${pageId}-${blocks.length + 1}`, ...b });
  for (const f of scan(content)) {
    if (f.name === "img") {
      add({ type: "image", text: attr(f.tag, "alt") });
      continue;
    }
    if (f.name === "hr") {
      add({ type: "divider", text: "" });
      continue;
    }
    let text = htmlText(f.inner);
    if (text.startsWith("• ")) text = text.slice(2);
    if (!text && f.name !== "p") continue;
    const tag = attr(f.tag, "data-tag");
    if (tag.includes("to-do")) add({ type: "todo", text, checked: tag.includes(":completed") });
    else if (f.name === "h1" || f.name === "h2") add({ type: f.name, text });
    else if (/^h[3-6]$/.test(f.name)) add({ type: "h3", text });
    else if (f.name === "li") add({ type: f.ordered ? "number" : "bullet", text });
    else if (f.name === "pre") add({ type: "code", text });
    else if (f.name === "blockquote") add({ type: "quote", text });
    else add({ type: "p", text });
  }
  return blocks;
}

function blockHtml(b: Block): string {
  const text = escapeHtml(b.text ?? "");
  switch (b.type) {
    case "h1":
    case "h2":
    case "h3":
      return `<${b.type}>${text}</${b.type}>`;
    case "todo":
      return `<p data-tag="${b.checked ? "to-do:completed" : "to-do"}">${text}</p>`;
    case "bullet":
      return `<ul><li>${text}</li></ul>`;
    case "number":
      return `<ol><li>${text}</li></ol>`;
    case "divider":
      return "<hr />";
    case "image":
      return `<img alt="${text}" />`;
    case "code":
      return `<pre>${text}</pre>`;
    case "quote":
      return `<blockquote>${text}</blockquote>`;
    default:
      return `<p>${text}</p>`;
  }
}

export function blocksToOnenote(title: string, blocks: Block[], now: Date): string {
  return (
    `<!DOCTYPE html><html><head><title>${escapeHtml(title)}</title>` +
    `<meta name="created" content="${now.toISOString()}" /></head><body>` +
    blocks.map(blockHtml).join("") +
    "</body></html>"
  );
}
