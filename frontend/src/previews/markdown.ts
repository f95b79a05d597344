// Markdown to HTML without a DOM, in the decode worker: raw HTML in the source stays text. The page
// sanitises each slice before showing it.
const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** Blocks (headings, paragraphs, lists, tables, code) shown of a long file; the first slice's and
 * each further one's: each is sanitised and added in one short task on the page. */
export const MD_BLOCKS = 3000;
export const MD_SLICE = { first: 60, blocks: 150, bytes: 32 * 1024 };

export interface MarkdownSlices {
  slices: string[];
  shown: number;
  total: number;
}

// The HTML of the first `max` blocks, in slices the page adds one at a time.
export async function markdownSlices(text: string, max = MD_BLOCKS, size = MD_SLICE): Promise<MarkdownSlices> {
  const { Marked } = await import("marked");
  const marked = new Marked({ async: false, gfm: true });
  marked.use({ renderer: { html: ({ text: raw }) => escape(raw) } });
  // links by reference are resolved while lexing, so the blocks render apart
  const blocks = marked.lexer(text).filter((b) => b.type !== "space" && b.type !== "def");
  const slices: string[] = [];
  let group: typeof blocks = [];
  let bytes = 0;
  for (let i = 0; i < blocks.length && i < max; i++) {
    group.push(blocks[i]);
    bytes += blocks[i].raw.length;
    if (group.length >= (slices.length ? size.blocks : size.first) || bytes >= size.bytes) {
      slices.push(marked.parser(group) as string);
      group = [];
      bytes = 0;
    }
  }
  if (group.length || !slices.length) slices.push(marked.parser(group) as string);
  return { slices, shown: Math.min(blocks.length, max), total: blocks.length };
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
