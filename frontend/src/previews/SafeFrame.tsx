// Sanitised HTML in a frame without scripts, forms or popups; its links leave through the
// system's opener. Same origin only so the page can catch those clicks: no script runs inside,
// and the document's own policy fetches nothing from outside.
import { useRef } from "react";

import { openLinksOutside } from "../frame/links";
import { frameDocument, sanitizeHtml } from "../frame/sanitize";
import { PART_ATTR, type MailPiece } from "./mailparts";

export function safeFrameSource(html: string, css = "", remoteImages = false): string {
  const img = remoteImages ? "data: blob: https:" : "data: blob:";
  const head = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${img}; style-src 'unsafe-inline'; font-src data: blob:; base-uri 'none'; form-action 'none'"><meta name="referrer" content="no-referrer">`;
  return frameDocument(html, css).replace("<head>", `<head>${head}`);
}

export function SafeFrame({ html, css, title, testId, remoteImages, onDocument }: { html: string; css?: string; title: string; testId?: string; remoteImages?: boolean; onDocument?: (doc: Document) => void }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const wire = () => {
    const doc = ref.current?.contentDocument;
    if (!doc) return;
    // marked once its document is there: screens and tests wait for the shown page, not the element
    ref.current!.dataset.loaded = "1";
    openLinksOutside(doc);
    onDocument?.(doc);
  };
  return <iframe ref={ref} className="pv-frame" sandbox="allow-same-origin" referrerPolicy="no-referrer" title={title} srcDoc={safeFrameSource(html, css, remoteImages)} data-testid={testId ?? "pv-frame"} onLoad={wire} />;
}

// Adds a long document's further pieces to its shown frame, each sanitised and added in a task of
// its own, so the page keeps answering while it fills in; `live` turns false once the view moved on.
// A piece that begins with a table body holds further rows of the table the frame ends with.
export function addInTasks(doc: Document, pieces: string[], live: () => boolean): void {
  let i = 0;
  const step = () => {
    if (!live() || i >= pieces.length) return;
    const piece = pieces[i++];
    const table = doc.body.lastElementChild;
    if (piece.startsWith("<tbody") && table?.tagName === "TABLE") {
      const t = doc.createElement("template");
      t.innerHTML = sanitizeHtml(`<table>${piece}</table>`).html;
      table.append(...(t.content.querySelector("table")?.children ?? []));
    } else doc.body.insertAdjacentHTML("beforeend", sanitizeHtml(piece).html);
    setTimeout(step, 0);
  };
  requestAnimationFrame(() => setTimeout(step, 0));
}

// Writes a mail body's pieces into its shown frame, a few milliseconds' worth per task: each goes
// into the body or into the element an earlier piece marked for it. The pieces were cleaned in the
// decode worker; they hold only the mail's listed tags and attributes and escaped text. The frame
// is marked once its first task is in ("shown") and once all are ("filled"). What one task adds is
// laid out in the next: a task adds no more than `chars` of markup after its first piece.
export function addPartsInTasks(doc: Document, pieces: MailPiece[], live: () => boolean, chars = 32 * 1024): void {
  const into = new Map<number, Element>([[0, doc.body]]);
  const frame = doc.defaultView?.frameElement as HTMLElement | null | undefined;
  let i = 0;
  const put = ({ into: at, html }: MailPiece) => {
    const el = into.get(at);
    if (!el) return;
    el.insertAdjacentHTML("beforeend", html);
    if (html.includes(PART_ATTR))
      for (const m of el.querySelectorAll(`:scope > [${PART_ATTR}]`)) {
        into.set(Number(m.getAttribute(PART_ATTR)), m);
        m.removeAttribute(PART_ATTR);
      }
  };
  const step = () => {
    if (!live()) return;
    const t0 = performance.now();
    let added = 0;
    while (i < pieces.length && performance.now() - t0 < 4 && (added === 0 || added + pieces[i].html.length <= chars)) {
      added += pieces[i].html.length;
      put(pieces[i++]);
    }
    if (frame) frame.dataset.shown = "1";
    if (i < pieces.length) setTimeout(step, 0);
    else if (frame) frame.dataset.filled = "1";
  };
  setTimeout(step, 0);
}
