// Clipboard markup: built from escaped text and escaped, quoted attributes, never spliced;
// pasted markup is read with the browser's parser and reaches a target only sanitised.
import DOMPurify from "dompurify";

// Markup that came out of these builders; a plain string never passes for it.
export interface SafeHtml {
  readonly safeHtml: string;
}

const ESC: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const SPECIAL = /[&<>"']/;
// most names and links have nothing to escape: those are taken as they are
export const escapeHtml = (s: string) => (SPECIAL.test(s) ? s.replace(/[&<>"']/g, (c) => ESC[c]) : s);

export const html = {
  // text with its line breaks as br elements
  text: (s: string): SafeHtml => ({ safeHtml: escapeHtml(s).replace(/\r?\n/g, "<br>") }),
  // a link; only http(s) and in-page addresses keep their target
  link(href: string, label: string): SafeHtml {
    const ok = /^(https?:|#)/i.test(href);
    return { safeHtml: ok ? `<a href="${escapeHtml(href)}">${escapeHtml(label)}</a>` : escapeHtml(label) };
  },
  join: (parts: SafeHtml[], sep: "br" | "blank" = "br"): SafeHtml => ({
    safeHtml: parts.map((p) => p.safeHtml).join(sep === "br" ? "<br>" : "<br><br>"),
  }),
};

export const CLIP_ATTR = "data-tolvenar-clip";

// The span that carries the clip's token around its markup.
export function clipSpan(token: string, inner: SafeHtml): string {
  return `<span ${CLIP_ATTR}="${escapeHtml(token)}">${inner.safeHtml}</span>`;
}

function parse(markup: string): Document | null {
  if (!markup || typeof DOMParser === "undefined") return null;
  return new DOMParser().parseFromString(markup, "text/html");
}

// The clip token of pasted markup, when it carries one. A token this page issued (`known`) is
// taken from the text at once: parsing the markup of 20,000 copied files held the paste 200 ms,
// and only a token the page made itself counts as one there.
const TOKEN_RX = new RegExp(`${CLIP_ATTR}="([^"]*)"`);
export function clipTokenOf(markup: string, known?: ReadonlySet<string>): string | null {
  const quick = TOKEN_RX.exec(markup)?.[1];
  if (quick !== undefined && known?.has(quick)) return quick;
  return parse(markup)?.querySelector(`[${CLIP_ATTR}]`)?.getAttribute(CLIP_ATTR) ?? null;
}

// Foreign markup as sanitised markup and as its text; the parsed document is never attached.
export function foreignContent(markup: string, text: string): { text: string; html: string } {
  if (!markup) return { text, html: "" };
  const clean = DOMPurify.sanitize(markup);
  const doc = parse(clean);
  const fromHtml = (doc?.body.textContent ?? "").trim();
  return { text: text || fromHtml, html: clean };
}
