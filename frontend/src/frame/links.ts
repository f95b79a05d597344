// Links inside a sanitised document frame leave through the system's opener (open_url), never
// as a page of ours; anchors within the document stay where they are.
import { meldeOeffnen } from "./notices/melden";
import { platform } from "./platform";
import { mailLink } from "./sanitize";

export function openLinksOutside(doc: Document): () => void {
  const leave = (e: MouseEvent) => {
    const a = (e.target as Element | null)?.closest?.("a[href]");
    if (!a) return;
    const href = mailLink(a.getAttribute("href") ?? "");
    if (href?.startsWith("#")) return;
    e.preventDefault();
    const open = () => void platform.openUrl(href!).catch((err) => meldeOeffnen(href!, err, open));
    if (href) open();
  };
  doc.addEventListener("click", leave);
  doc.addEventListener("auxclick", leave);
  return () => {
    doc.removeEventListener("click", leave);
    doc.removeEventListener("auxclick", leave);
  };
}
