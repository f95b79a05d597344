// The one HTML sanitiser of the page: every HTML that comes from a file or a mail passes here
// before it is shown (in a sandboxed frame without scripts). Remote resources are dropped unless
// the user allowed them, so showing a document contacts no outside address.
import DOMPurify from "dompurify";

import { BLANK_PICTURE, cleanMailStyle, isSpace, MAIL_ATTRS, MAIL_DROPPED, MAIL_TAGS, mailImage, mailLink, REMOTE_IN_CSS, replaceCssUrls, type SanitizeOptions } from "./mailrules";

export { cleanMailStyle, MAIL_DEPTH_MAX, MAIL_HTML_MAX, mailImage, mailLink, type SanitizeOptions } from "./mailrules";

export interface Sanitized {
  html: string;
  /** Remote resources that were removed. */
  blocked: number;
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

const MAIL_CONFIG = {
  ALLOWED_TAGS: MAIL_TAGS,
  ALLOWED_ATTR: MAIL_ATTRS,
  ADD_FORBID_CONTENTS: MAIL_DROPPED,
  // the hook above is the one check of these addresses
  ADD_URI_SAFE_ATTR: ["href", "src", "background"],
  ALLOW_DATA_ATTR: false,
  ALLOW_ARIA_ATTR: false,
  ALLOW_UNKNOWN_PROTOCOLS: false,
};

// Pieces are parsed in a document without a window (nothing in it loads or runs), in the place
// they go: a table's rows parse as rows only inside a table section.
let inert: Document | null = null;
const GUARD_CONFIG = { ...MAIL_CONFIG, ALLOWED_ATTR: [...MAIL_ATTRS, "data-pv-part", "data-blocked"], IN_PLACE: true };

/** One piece of a mail body the decode worker cleaned, for `into`: parsed where it goes, checked by
 * the mail's rules again (the guard behind the worker's cleaner), its nodes handed back to be put
 * in. */
export function guardMailPiece(into: Element, html: string, allowRemote: boolean): Node[] {
  inert ??= document.implementation.createHTMLDocument("");
  const tag = into.localName;
  const box = inert.createElement(tag === "body" || !MAIL_TAGS.includes(tag) ? "div" : tag);
  box.innerHTML = disarmHandlers(html);
  current = { allowRemote };
  try {
    mailPurifier().sanitize(box, GUARD_CONFIG);
  } finally {
    current = {};
  }
  return [...box.childNodes];
}

// A whole document for a sandboxed frame (srcdoc): the sanitised body and a style sheet of ours.
export function frameDocument(body: string, css = ""): string {
  return `<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;padding:12px;font:14px/1.45 system-ui,sans-serif;color:#1d2330;background:#fff;word-wrap:break-word}img{max-width:100%}img:not([data-blocked]){height:auto}img[data-blocked]{background:#e9ecf1}pre{white-space:pre-wrap}table{border-collapse:collapse}${css}</style></head><body>${body}</body></html>`;
}
