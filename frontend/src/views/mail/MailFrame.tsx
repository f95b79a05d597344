// A mail's own HTML, cleaned, shown in a sandboxed frame without scripts,
// forms or top navigation, whose document carries its own policy and sends no referrer.
import { useLayoutEffect, useRef, useState } from "react";

import { openLinksOutside } from "../../frame/links";
import type { MailBody } from "../../frame/mailparts";
import { addPartsInTasks } from "../../frame/mailwrite";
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

const fittedHeight = (doc: Document) => Math.min(20000, Math.max(60, (doc.documentElement?.scrollHeight ?? 0) + 4));

// The frame's own document (its policy and style sheet) goes in first, the body after it in the
// decode worker's pieces, a few milliseconds per task: the first screen of a mail of megabytes
// shows at once, and no task holds the page long.
export function MailFrame(p: { body: MailBody; remoteImages: boolean; title: string; mailId: string }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(120);
  useLayoutEffect(() => {
    const frame = ref.current;
    const doc = frame && writeFrame(frame, frameSource("", p.remoteImages));
    if (!doc) return;
    let live = true;
    const fit = () => live && setHeight(fittedHeight(doc));
    // the height follows every fourth piece: a frame of a new height is laid out again (the web
    // view of the desktop took a third longer for a piece with it)
    let pieces = 0;
    addPartsInTasks(doc, p.body.pieces, () => live, { allowRemote: p.remoteImages, step: (done) => (done || pieces++ % 4 === 0) && fit() });
    const stopLinks = openLinksOutside(doc);
    // pictures change the height as they arrive
    doc.addEventListener("load", fit, true);
    return () => {
      live = false;
      stopLinks();
      doc.removeEventListener("load", fit, true);
    };
  }, [p.body, p.remoteImages]);
  return (
    <iframe
      key={p.remoteImages ? "remote" : "local"}
      ref={ref}
      className="mv-frame"
      data-testid="mail-frame"
      data-mail={p.mailId}
      title={p.title}
      sandbox="allow-same-origin allow-popups"
      referrerPolicy="no-referrer"
      style={{ height }}
    />
  );
}
