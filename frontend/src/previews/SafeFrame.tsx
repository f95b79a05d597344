// Sanitised HTML in a frame without scripts, forms, popups or same-origin access.
import { frameDocument } from "../frame/sanitize";

export function SafeFrame({ html, css, title, testId }: { html: string; css?: string; title: string; testId?: string }) {
  return <iframe className="pv-frame" sandbox="" title={title} srcDoc={frameDocument(html, css)} data-testid={testId ?? "pv-frame"} />;
}
