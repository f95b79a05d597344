// A mail's own HTML, sanitised, shown in a sandboxed frame without scripts,
// forms or top navigation, whose document carries its own policy and sends no referrer.
import { useLayoutEffect, useRef, useState } from "react";

import { openLinksOutside } from "../../frame/links";
import { frameDocument } from "../../frame/sanitize";

export function frameSource(html: string, remoteImages: boolean): string {
  const img = remoteImages ? "data: https:" : "data:";
  const head = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${img}; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'"><meta name="referrer" content="no-referrer">`;
  return frameDocument(html).replace("<head>", `<head>${head}`);
}

// The document is written into the frame's own empty document: a navigation to a srcdoc costs
// far more than the parse, and a kept mail is to show at once. A written policy stays with its
// document, so a frame takes one policy only (the caller gives a new frame when it changes).
export function writeFrame(frame: HTMLIFrameElement, source: string): Document | null {
  const doc = frame.contentDocument;
  if (!doc) return null;
  doc.open();
  doc.write(source);
  doc.close();
  return doc;
}

// A large document is written a piece at a time, the page's turn between pieces: the first screen
// of a mail of a megabyte shows at once, and no piece holds the page long.
const PIECE = 64 * 1024;
const hop = () =>
  new Promise<void>((resolve) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resolve();
    ch.port2.postMessage(0);
  });

// `written` follows each piece with its number.
export function writeFrameInPieces(frame: HTMLIFrameElement, source: string, written: (doc: Document, done: boolean, n: number) => void): (() => void) | null {
  const doc = frame.contentDocument;
  if (!doc) return null;
  let stopped = false;
  doc.open();
  doc.write(source.slice(0, PIECE));
  if (source.length <= PIECE) {
    doc.close();
    written(doc, true, 0);
    return () => undefined;
  }
  written(doc, false, 0);
  void (async () => {
    for (let at = PIECE; at < source.length; at += PIECE) {
      await hop();
      if (stopped) return;
      doc.write(source.slice(at, at + PIECE));
      const done = at + PIECE >= source.length;
      if (done) doc.close();
      written(doc, done, at / PIECE);
    }
  })();
  return () => {
    if (stopped) return;
    stopped = true;
    doc.close();
  };
}

const fittedHeight = (doc: Document) => Math.min(20000, Math.max(60, (doc.documentElement?.scrollHeight ?? 0) + 4));

export function MailFrame(p: { html: string; remoteImages: boolean; title: string }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(120);
  useLayoutEffect(() => {
    const frame = ref.current;
    let doc: Document | null = null;
    const fit = () => doc && setHeight(fittedHeight(doc));
    // the height follows every fourth piece: each reading lays out all that came so far
    const stop = frame && writeFrameInPieces(frame, frameSource(p.html, p.remoteImages), (d, done, n) => ((doc = d), (done || n % 4 === 0) && fit()));
    if (!stop || !doc) return;
    const shown: Document = doc;
    const stopLinks = openLinksOutside(shown);
    // pictures change the height as they arrive
    shown.addEventListener("load", fit, true);
    return () => {
      stop();
      stopLinks();
      shown.removeEventListener("load", fit, true);
    };
  }, [p.html, p.remoteImages]);
  return (
    <iframe
      key={p.remoteImages ? "remote" : "local"}
      ref={ref}
      className="mv-frame"
      data-testid="mail-frame"
      title={p.title}
      sandbox="allow-same-origin allow-popups"
      referrerPolicy="no-referrer"
      style={{ height }}
    />
  );
}
