// A mail's rules, without a document: which tags, attributes, links, pictures and style text a
// mail body keeps. The page's sanitiser and the decode worker's cleaner both follow them.

export const isSpace = (c: number) => c === 32 || (c >= 9 && c <= 13);

export interface SanitizeOptions {
  /** Let pictures from http(s) addresses through (the mail view's "load pictures"). */
  allowRemote?: boolean;
  /** Pictures of the message itself by content id ("cid:…"), as data or blob addresses. */
  inline?: Map<string, string>;
  /** The mail's plain text, shown instead when its HTML is too large to show. */
  text?: string;
}

// The url(...) addresses of style text, in one pass: each through `rule` (null drops it); an
// address left open drops the rest of the text.
export function replaceCssUrls(css: string, rule: (url: string) => string | null, onOpen: (rest: string) => void = () => undefined): string {
  const lower = css.toLowerCase();
  let out = "";
  let i = 0;
  for (;;) {
    const at = lower.indexOf("url(", i);
    if (at < 0) return out + css.slice(i);
    out += css.slice(i, at);
    let j = at + 4;
    while (j < css.length && isSpace(css.charCodeAt(j))) j++;
    const q = css[j] === '"' || css[j] === "'" ? css[j] : "";
    const close = q ? css.indexOf(q, j + 1) : j;
    const end = close < 0 ? -1 : css.indexOf(")", q ? close + 1 : j);
    if (end < 0) {
      onOpen(css.slice(at));
      return out;
    }
    const ok = rule(q ? css.slice(j + 1, close) : css.slice(j, end).trim());
    out += ok === null ? "none" : `url("${ok.replace(/"/g, "%22")}")`;
    i = end + 1;
  }
}
export const REMOTE_IN_CSS = /(https?:)?\/\//i;

// Mail bodies have their own, narrower rules: only the tags and attributes a mail needs, links
// only to web, mail and phone addresses (opened outside), pictures only from the mail itself or,
// once the user allows it, from https addresses.
export const MAIL_TAGS = ["a", "abbr", "address", "b", "big", "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "s", "samp", "small", "span", "strike", "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt", "u", "ul", "wbr"];
export const MAIL_DROPPED = ["script", "noscript", "iframe", "frame", "frameset", "object", "embed", "applet", "title", "template", "svg", "math", "xml", "textarea", "select", "option", "button", "style"];
export const MAIL_ATTRS = ["align", "valign", "width", "height", "bgcolor", "color", "face", "size", "border", "cellpadding", "cellspacing", "colspan", "rowspan", "dir", "lang", "title", "alt", "start", "type", "span", "nowrap", "abbr", "headers", "scope", "summary", "class", "role", "aria-label", "aria-hidden", "style", "href", "src", "background"];

/** A link target a mail may keep: web, mail and phone addresses and anchors; anything else is none. */
export function mailLink(href: string): string | null {
  const v = href.trim();
  return /^(https?:\/\/|mailto:|tel:|#)/i.test(v) ? v : null;
}

export const BLANK_PICTURE = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
const DATA_IMAGE = /^data:image\/(png|gif|jpe?g|webp|bmp);/i;

/** What a picture address of a mail becomes: the address to show, or why it goes. */
export function mailImage(url: string, o: SanitizeOptions): { url: string } | { blocked: boolean } {
  const u = url.trim();
  if (/^cid:/i.test(u)) {
    const data = o.inline?.get(u.slice(4).replace(/^<|>$/g, ""));
    return data && DATA_IMAGE.test(data) ? { url: data } : { blocked: false };
  }
  if (DATA_IMAGE.test(u)) return { url: u };
  if (/^https:\/\//i.test(u) && o.allowRemote) return { url: u };
  return { blocked: /^(https?:)?\/\//i.test(u) };
}

// Splits at top-level semicolons: a data address in url(...) carries its own.
function declarations(css: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (quote) quote = c === quote ? "" : quote;
    else if (c === '"' || c === "'") quote = c;
    else if (c === "(") depth++;
    else if (c === ")") depth = Math.max(0, depth - 1);
    else if (c === ";" && depth === 0) {
      out.push(css.slice(start, i));
      start = i + 1;
    }
  }
  out.push(css.slice(start));
  return out.map((d) => d.trim()).filter(Boolean);
}

const SCRIPT_IN_CSS = /expression\s*\(|(java|vb)script\s*:|^\s*(behavior|-moz-binding)\s*:/i;

/** A mail's style attribute: no comments, escapes, imports, font faces or script; url() only for allowed pictures. */
export function cleanMailStyle(css: string, o: SanitizeOptions, onBlocked: () => void = () => undefined): string {
  const plain = css
    .replace(/\/\*[\s\S]*?(\*\/|$)/g, "")
    .replace(/\\([0-9a-f]{1,6}\s?|[\s\S])?/gi, "")
    .replace(/@import[^;]*;?/gi, "")
    .replace(/@font-face\s*\{[^}]*\}?/gi, "");
  const kept: string[] = [];
  for (const d of declarations(plain)) {
    if (SCRIPT_IN_CSS.test(d) || !d.includes(":")) continue;
    // image-set() names its pictures as bare strings: it goes like a url() that is not allowed
    if (/image-set\s*\(/i.test(d)) {
      if (REMOTE_IN_CSS.test(d)) onBlocked();
      continue;
    }
    let open = false;
    const clean = replaceCssUrls(
      d,
      (u) => {
        const r = mailImage(u, o);
        if ("url" in r) return r.url;
        if (r.blocked) onBlocked();
        return null;
      },
      (rest) => {
        open = true;
        if (REMOTE_IN_CSS.test(rest)) onBlocked();
      },
    );
    if (!open) kept.push(clean);
  }
  return kept.join("; ");
}

// Past these a mail's HTML is not shown as sent: its size in characters, read before it is parsed,
// and how deep its elements nest in the tree the HTML parser builds of it.
export const MAIL_HTML_MAX = 2_000_000;
export const MAIL_DEPTH_MAX = 400;
