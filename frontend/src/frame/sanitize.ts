// The one HTML sanitiser of the page: every HTML that comes from a file or a mail passes here
// before it is shown (in a sandboxed frame without scripts). Remote resources are dropped unless
// the user allowed them, so showing a document contacts no outside address.
import DOMPurify from "dompurify";

import { escapeHtml } from "./clip/html";
import { translate } from "./texts/texte";

export interface SanitizeOptions {
  /** Let pictures from http(s) addresses through (the mail view's "load pictures"). */
  allowRemote?: boolean;
  /** Pictures of the message itself by content id ("cid:…"), as data or blob addresses. */
  inline?: Map<string, string>;
  /** The mail's plain text, shown instead when its HTML is too large to show. */
  text?: string;
}

export interface Sanitized {
  html: string;
  /** Remote resources that were removed. */
  blocked: number;
  /** The HTML was past the limits below; `html` holds the plain text. */
  tooLarge?: boolean;
}

// made on first use, so the pure rules below load without a document
let made: ReturnType<typeof DOMPurify> | null = null;
let current: SanitizeOptions = {};
let blocked = 0;

const REMOTE = /^\s*(https?:)?\/\//i;

function localUrl(url: string): string | null {
  const u = url.trim();
  if (/^cid:/i.test(u)) return current.inline?.get(u.slice(4).replace(/^<|>$/g, "")) ?? null;
  if (REMOTE.test(u)) {
    if (current.allowRemote) return u;
    blocked++;
    return null;
  }
  if (/^(data:image\/|blob:|#)/i.test(u)) return u;
  return null;
}

function purifier(): ReturnType<typeof DOMPurify> {
  if (made) return made;
  const purify = (made = DOMPurify(window));
  purify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    for (const attr of ["src", "background", "poster"]) {
      const v = el.getAttribute?.(attr);
      if (v == null) continue;
      const ok = localUrl(v);
      if (ok === null) el.removeAttribute(attr);
      else el.setAttribute(attr, ok);
    }
    if (el.hasAttribute?.("srcset")) {
      if (current.allowRemote) {
        // kept as it is
      } else {
        blocked++;
        el.removeAttribute("srcset");
      }
    }
    const style = el.getAttribute?.("style");
    if (style && /url\(/i.test(style)) el.setAttribute("style", replaceCssUrls(style, localUrl, (rest) => REMOTE_IN_CSS.test(rest) && blocked++));
    if (el.tagName === "A" && el.hasAttribute("href")) {
      // a mail's link rule: web, mail and phone addresses (opened outside by the frame) and anchors
      const href = mailLink(el.getAttribute("href") ?? "");
      if (href === null) el.removeAttribute("href");
      else {
        el.setAttribute("href", href);
        if (!href.startsWith("#")) {
          el.setAttribute("target", "_blank");
          el.setAttribute("rel", "noreferrer noopener");
        }
      }
    }
  });

  // the page's own object addresses (a document's pictures unpacked here) pass the address check
  purify.addHook("uponSanitizeAttribute", (node, data) => {
    if (data.attrName === "src" && (node as Element).tagName === "IMG" && data.attrValue.startsWith(`blob:${location.origin}/`)) data.forceKeepAttr = true;
  });
  purify.addHook("uponSanitizeElement", (node, data) => {
    // style sheets stay, without addresses they could fetch
    if (data.tagName === "style" && node.textContent) {
      node.textContent = replaceCssUrls(node.textContent.replace(/@import[^;]*;?/gi, ""), localUrl, (rest) => REMOTE_IN_CSS.test(rest) && blocked++);
    }
  });
  return purify;
}

// The web view reports every inline handler it parses, even into an inert document; renamed
// first, they never reach its parser as handlers (the sanitiser drops the unknown attribute).
// One pass over the text: inside a tag, "on<letters>=" after a blank, slash or quote.
const isLetter = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90);
const isSpace = (c: number) => c === 32 || (c >= 9 && c <= 13);
export function disarmHandlers(html: string): string {
  let out = "";
  let from = 0;
  let inTag = false;
  for (let i = 0; i < html.length; i++) {
    const c = html.charCodeAt(i);
    if (c === 60) inTag = true;
    else if (c === 62) inTag = false;
    else if (inTag && (c === 111 || c === 79) && (html.charCodeAt(i + 1) | 32) === 110) {
      const before = html.charCodeAt(i - 1);
      if (!(isSpace(before) || before === 47 || before === 34 || before === 39)) continue;
      let j = i + 2;
      while (j < html.length && isLetter(html.charCodeAt(j))) j++;
      if (j === i + 2) continue;
      let k = j;
      while (k < html.length && isSpace(html.charCodeAt(k))) k++;
      if (html.charCodeAt(k) !== 61) continue;
      out += html.slice(from, i) + "x-";
      from = i;
      i = j - 1;
    }
  }
  return out + html.slice(from);
}

// The url(...) addresses of style text, in one pass: each through `rule` (null drops it); an
// address left open drops the rest of the text.
function replaceCssUrls(css: string, rule: (url: string) => string | null, onOpen: (rest: string) => void = () => undefined): string {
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
const REMOTE_IN_CSS = /(https?:)?\/\//i;

export function sanitizeHtml(html: string, options: SanitizeOptions = {}): Sanitized {
  current = options;
  blocked = 0;
  try {
    const out = purifier().sanitize(disarmHandlers(html), {
      WHOLE_DOCUMENT: false,
      ADD_TAGS: ["style"],
      FORBID_TAGS: ["form", "input", "button", "textarea", "select", "iframe", "frame", "object", "embed", "link", "meta", "base", "script"],
      FORBID_ATTR: ["action", "formaction", "ping"],
      ALLOW_UNKNOWN_PROTOCOLS: false,
      FORCE_BODY: true,
    });
    return { html: String(out), blocked };
  } finally {
    current = {};
  }
}

// Mail bodies have their own, narrower rules: only the tags and attributes a mail needs, links
// only to web, mail and phone addresses (opened outside), pictures only from the mail itself or,
// once the user allows it, from https addresses.
const MAIL_TAGS = ["a", "abbr", "address", "b", "big", "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "ins", "kbd", "li", "mark", "ol", "p", "pre", "q", "s", "samp", "small", "span", "strike", "strong", "sub", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt", "u", "ul", "wbr"];
const MAIL_DROPPED = ["script", "noscript", "iframe", "frame", "frameset", "object", "embed", "applet", "title", "template", "svg", "math", "xml", "textarea", "select", "option", "button", "style"];
const MAIL_ATTRS = ["align", "valign", "width", "height", "bgcolor", "color", "face", "size", "border", "cellpadding", "cellspacing", "colspan", "rowspan", "dir", "lang", "title", "alt", "start", "type", "span", "nowrap", "abbr", "headers", "scope", "summary", "class", "role", "aria-label", "aria-hidden", "style", "href", "src", "background"];

/** A link target a mail may keep: web, mail and phone addresses and anchors; anything else is none. */
export function mailLink(href: string): string | null {
  const v = href.trim();
  return /^(https?:\/\/|mailto:|tel:|#)/i.test(v) ? v : null;
}

const BLANK_PICTURE = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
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

let mailMade: ReturnType<typeof DOMPurify> | null = null;
function mailPurifier(): ReturnType<typeof DOMPurify> {
  if (mailMade) return mailMade;
  const purify = (mailMade = DOMPurify(window));
  purify.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    if (name === "href") {
      const v = (node as Element).tagName === "A" ? mailLink(data.attrValue) : null;
      if (v === null) data.keepAttr = false;
      else data.attrValue = v;
    } else if (name === "src" || name === "background") {
      const r = mailImage(data.attrValue, current);
      if ("url" in r) data.attrValue = r.url;
      else {
        if (r.blocked) blocked++;
        data.keepAttr = false;
      }
    } else if (name === "srcset") {
      if (/(https?:)?\/\//i.test(data.attrValue)) blocked++;
    } else if (name === "style") {
      data.attrValue = cleanMailStyle(data.attrValue, current, () => void blocked++);
      if (!data.attrValue) data.keepAttr = false;
    }
  });
  purify.addHook("afterSanitizeAttributes", (node) => {
    const el = node as Element;
    // a picture without an address becomes an empty box of its size: the web view's fallback for
    // a missing picture (its alternative text in a box of its own) costs far more to lay out
    if (el.tagName === "IMG" && !el.hasAttribute("src")) {
      el.setAttribute("src", BLANK_PICTURE);
      el.setAttribute("data-blocked", "");
    }
    // links leave the frame for a new browsing context without a referrer
    if (el.tagName === "A" && el.hasAttribute("href") && !el.getAttribute("href")!.startsWith("#")) {
      el.setAttribute("target", "_blank");
      el.setAttribute("rel", "noreferrer noopener");
    }
  });
  return purify;
}

// Past these a mail's HTML is not parsed: the web view's own parser takes seconds for it, on the
// page's thread.
export const MAIL_HTML_MAX = 2_000_000;
export const MAIL_DEPTH_MAX = 400;
const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);

/** The deepest nesting of elements in HTML, in one pass; stops counting past `limit`. */
export function nestingDepth(html: string, limit = Infinity): number {
  let depth = 0;
  let max = 0;
  // the next ">", found again only once passed, so the scan stays linear
  let gt = 0;
  for (let i = html.indexOf("<"); i >= 0 && max <= limit; i = html.indexOf("<", i + 1)) {
    const c = html.charCodeAt(i + 1) | 32;
    if (html[i + 1] === "/") depth = Math.max(0, depth - 1);
    else if (c >= 97 && c <= 122) {
      let j = i + 1;
      while (j < html.length && /[a-z0-9]/i.test(html[j])) j++;
      if (VOID.has(html.slice(i + 1, j).toLowerCase())) continue;
      if (gt >= 0 && gt < j) gt = html.indexOf(">", j);
      if (gt > 0 && html[gt - 1] === "/") continue;
      max = Math.max(max, ++depth);
    }
  }
  return max;
}

// `tooLarge`: the body was too large to be read at all
export function sanitizeMail(html: string, options: SanitizeOptions & { tooLarge?: boolean } = {}): Sanitized {
  if (options.tooLarge || html.length > MAIL_HTML_MAX || nestingDepth(html, MAIL_DEPTH_MAX) > MAIL_DEPTH_MAX)
    return { html: `<p><em>${escapeHtml(translate("sanitize.tooLarge"))}</em></p><pre>${escapeHtml(options.text ?? "")}</pre>`, blocked: 0, tooLarge: true };
  current = options;
  blocked = 0;
  try {
    const out = mailPurifier().sanitize(disarmHandlers(html), {
      ALLOWED_TAGS: MAIL_TAGS,
      ALLOWED_ATTR: MAIL_ATTRS,
      ADD_FORBID_CONTENTS: MAIL_DROPPED,
      // the hook above is the one check of these addresses
      ADD_URI_SAFE_ATTR: ["href", "src", "background"],
      ALLOW_DATA_ATTR: false,
      ALLOW_ARIA_ATTR: false,
      ALLOW_UNKNOWN_PROTOCOLS: false,
      WHOLE_DOCUMENT: false,
      FORCE_BODY: true,
    });
    return { html: String(out), blocked };
  } finally {
    current = {};
  }
}

// A whole document for a sandboxed frame (srcdoc): the sanitised body and a style sheet of ours.
export function frameDocument(body: string, css = ""): string {
  return `<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;padding:12px;font:14px/1.45 system-ui,sans-serif;color:#1d2330;background:#fff;word-wrap:break-word}img{max-width:100%}img:not([data-blocked]){height:auto}img[data-blocked]{background:#e9ecf1}pre{white-space:pre-wrap}table{border-collapse:collapse}${css}</style></head><body>${body}</body></html>`;
}
