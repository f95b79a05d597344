// Clipboard markup: built from escaped text and escaped, quoted attributes, never spliced;
// pasted markup of other programs is cleaned off the page's thread and reaches a target only so.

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

/** Another program's markup, cleaned (as a mail is, within its bounds) with its text. */
export type ForeignCleaner = (markup: string, text: string) => Promise<{ text: string; html: string }>;

// Foreign markup as cleaned markup and as its text. Without a cleaner, or when it fails, only the
// clipboard's text goes on: the markup never reaches a target uncleaned.
export async function foreignContent(markup: string, text: string, clean: ForeignCleaner | null): Promise<{ text: string; html: string }> {
  if (!markup || !clean) return { text, html: "" };
  try {
    return await clean(markup, text);
  } catch {
    return { text, html: "" };
  }
}
