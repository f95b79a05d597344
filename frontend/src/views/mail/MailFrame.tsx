// A mail's own HTML, sanitised, shown in a sandboxed frame without scripts,
// forms or top navigation, whose document carries its own policy and sends no referrer.
import { useEffect, useRef, useState } from "react";

import { openLinksOutside } from "../../frame/links";
import { frameDocument } from "../../frame/sanitize";

export function frameSource(html: string, remoteImages: boolean): string {
  const img = remoteImages ? "data: https:" : "data:";
  const head = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src ${img}; style-src 'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'"><meta name="referrer" content="no-referrer">`;
  return frameDocument(html).replace("<head>", `<head>${head}`);
}

export function MailFrame(p: { html: string; remoteImages: boolean; title: string }) {
  const ref = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(120);
  useEffect(() => setHeight(120), [p.html]);
  const fit = () => {
    const doc = ref.current?.contentDocument;
    if (!doc?.documentElement) return;
    setHeight(Math.min(20000, Math.max(60, doc.documentElement.scrollHeight + 4)));
    openLinksOutside(doc);
  };
  return (
    <iframe
      ref={ref}
      className="mv-frame"
      data-testid="mail-frame"
      title={p.title}
      sandbox="allow-same-origin allow-popups"
      referrerPolicy="no-referrer"
      srcDoc={frameSource(p.html, p.remoteImages)}
      style={{ height }}
      onLoad={fit}
    />
  );
}
