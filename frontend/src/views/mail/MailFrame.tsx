// A mail's own HTML, sanitised, shown in a sandboxed frame without scripts,
// forms or top navigation, whose document carries its own policy and sends no referrer.
import { useEffect, useRef, useState } from "react";

import { meldeOeffnen } from "../../frame/notices/melden";
import { platform } from "../../frame/platform";
import { frameDocument, mailLink } from "../../frame/sanitize";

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
    // a link of the mail leaves through the system's opener, never as a page of ours
    const leave = (e: MouseEvent) => {
      const a = (e.target as Element | null)?.closest?.("a[href]");
      const href = a ? mailLink(a.getAttribute("href") ?? "") : null;
      if (!a || href?.startsWith("#")) return;
      e.preventDefault();
      const open = () => void platform.openUrl(href!).catch((err) => meldeOeffnen(href!, err, open));
      if (href) open();
    };
    doc.addEventListener("click", leave);
    doc.addEventListener("auxclick", leave);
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
