// Sanitised HTML in a frame without scripts, forms or popups; its links leave through the
// system's opener. Same origin only so the page can catch those clicks: no script runs inside,
// and the document's own policy fetches nothing from outside.
import { useRef } from "react";

import { openLinksOutside } from "../frame/links";
import { frameDocument } from "../frame/sanitize";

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
