// Sanitised HTML in a frame without scripts, forms or popups; its links leave through the
// system's opener. Same origin only so the page can catch those clicks: no script runs inside,
// and the document's own policy fetches nothing from outside.
import { useRef } from "react";

import { openLinksOutside } from "../frame/links";
import { frameDocument, sanitizeHtml } from "../frame/sanitize";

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
