// Markdown to HTML without a DOM, in the decode worker: raw HTML in the source stays text. The page
// sanitises the result before showing it.
const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export async function markdownHtml(text: string): Promise<string> {
  const { Marked } = await import("marked");
  const marked = new Marked({ async: false, gfm: true });
  marked.use({ renderer: { html: ({ text: raw }) => escape(raw) } });
  return marked.parse(text) as string;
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
