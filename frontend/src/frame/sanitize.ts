// The one HTML sanitiser of the page: every HTML that comes from a file or a mail passes here
// before it is shown (in a sandboxed frame without scripts). Remote resources are dropped unless
// the user allowed them, so showing a document contacts no outside address.
import DOMPurify from "dompurify";

export interface SanitizeOptions {
  /** Let pictures from http(s) addresses through (the mail view's "load pictures"). */
  allowRemote?: boolean;
  /** Pictures of the message itself by content id ("cid:…"), as data or blob addresses. */
  inline?: Map<string, string>;
}

export interface Sanitized {
  html: string;
  /** Remote resources that were removed. */
  blocked: number;
}

const purify = DOMPurify(window);
let current: SanitizeOptions = {};
let blocked = 0;

const REMOTE = /^\s*(https?:)?\/\//i;
const URL_IN_CSS = /url\(\s*(['"]?)(.*?)\1\s*\)/gi;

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
  if (style && URL_IN_CSS.test(style)) {
    el.setAttribute(
      "style",
      style.replace(URL_IN_CSS, (_m, _q, u: string) => {
        const ok = localUrl(u);
        return ok === null ? "none" : `url("${ok.replace(/"/g, "%22")}")`;
      }),
    );
  }
  URL_IN_CSS.lastIndex = 0;
  if (el.tagName === "A") {
    // links open nowhere from a sandboxed frame; anchors within the document still work
    const href = el.getAttribute("href") ?? "";
    if (!href.startsWith("#")) el.removeAttribute("href");
  }
});

purify.addHook("uponSanitizeElement", (node, data) => {
  // style sheets stay, without addresses they could fetch
  if (data.tagName === "style" && node.textContent) {
    node.textContent = node.textContent.replace(/@import[^;]*;?/gi, "").replace(URL_IN_CSS, (_m, _q, u: string) => {
      const ok = localUrl(u);
      return ok === null ? "none" : `url("${ok.replace(/"/g, "%22")}")`;
    });
  }
});

// The web view reports every inline handler it parses, even into an inert document; renamed
// first, they never reach its parser as handlers (the sanitiser drops the unknown attribute).
const HANDLER = /(<[^>]*?[\s/"'])on([a-z]+\s*=)/gi;
export function disarmHandlers(html: string): string {
  let prev;
  do {
    prev = html;
    html = html.replace(HANDLER, "$1x-on$2");
  } while (html !== prev);
  return html;
}

export function sanitizeHtml(html: string, options: SanitizeOptions = {}): Sanitized {
  current = options;
  blocked = 0;
  try {
    const out = purify.sanitize(disarmHandlers(html), {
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

// Mail bodies: the same rules; remote pictures stay out until the user allows them.
export function sanitizeMail(html: string, options: SanitizeOptions = {}): Sanitized {
  return sanitizeHtml(html, options);
}

// A whole document for a sandboxed frame (srcdoc): the sanitised body and a style sheet of ours.
export function frameDocument(body: string, css = ""): string {
  return `<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;padding:12px;font:14px/1.45 system-ui,sans-serif;color:#1d2330;background:#fff;word-wrap:break-word}img{max-width:100%;height:auto}pre{white-space:pre-wrap}table{border-collapse:collapse}${css}</style></head><body>${body}</body></html>`;
}
