// Text and source code in windows of the file (a large file is never read whole), highlighted in
// the decode worker; Markdown rendered with raw HTML shown as text, then sanitised into a frame.
import { useEffect, useState } from "react";
import DOMPurify from "dompurify";
import { translate as t } from "../frame/texts/texte";
import { sanitizeHtml } from "../frame/sanitize";
import { decode } from "./budget";
import { decodeText } from "./decoders";
import { CAPS, CODE_LANGUAGES } from "./kinds";
import { readAll, readRange } from "./source";
import { SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

export const WINDOW = 256 * 1024;
// Highlighting stops being useful (and quick) above this much text.
const HIGHLIGHT_MAX = 300_000;

export default function TextView(p: KindProps) {
  return p.ext === "md" || p.ext === "markdown" ? <MarkdownView {...p} /> : <CodeView {...p} />;
}

function CodeView({ file, ext, fail }: KindProps) {
  const [offset, setOffset] = useState(0);
  const total = file.size ?? file.bytes?.length ?? 0;
  const lang = CODE_LANGUAGES[ext] ?? CODE_LANGUAGES[file.name.toLowerCase()] ?? null;
  // the plain text at once (decoding a window is quick), the highlighted text when the worker has it
  const shown = useLoaded(
    async () => {
      const bytes = await readRange(file, offset, WINDOW);
      const { text, encoding } = decodeText(bytes, offset + bytes.length < total);
      return { text, encoding, length: bytes.length };
    },
    fail,
    [file.key, offset],
  );
  const [html, setHtml] = useState<string | null>(null);
  useEffect(() => {
    setHtml(null);
    if (!shown || !lang || shown.text.length > HIGHLIGHT_MAX) return;
    let live = true;
    decode<string>("highlight", new Uint8Array(), { text: shown.text, lang }).then(
      (h) => live && setHtml(DOMPurify.sanitize(h, { ALLOWED_TAGS: ["span"], ALLOWED_ATTR: ["class"] })),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [shown, lang]);
  if (!shown) return <div className="pv-status">{t("pv.loading")}</div>;
  const windowed = total > WINDOW;
  return (
    <>
      <div className="pv-bar">
        <span className="pv-muted">{t("pv.encoding", { name: shown.encoding })}</span>
        {windowed && (
          <>
            <button className="pv-open" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - WINDOW))}>
              {t("pv.earlier")}
            </button>
            <button className="pv-open" disabled={offset + shown.length >= total} onClick={() => setOffset(offset + WINDOW)}>
              {t("pv.later")}
            </button>
            <span className="pv-muted">
              {t("pv.window", { from: offset.toLocaleString(), to: (offset + shown.length).toLocaleString(), total: total.toLocaleString() })}
            </span>
          </>
        )}
      </div>
      <div className="pv-scroll">
        {html !== null ? (
          <pre className="pv-code" data-testid="pv-text" dangerouslySetInnerHTML={{ __html: html }} />
        ) : (
          <pre className="pv-code" data-testid="pv-text">{shown.text}</pre>
        )}
      </div>
    </>
  );
}

// Parsed in the decode worker (a long file would hold the page), sanitised here.
export async function renderMarkdown(text: string): Promise<string> {
  return sanitizeHtml(await decode<string>("markdown", new Uint8Array(), { text })).html;
}

function MarkdownView({ file, fail }: KindProps) {
  const html = useLoaded(
    async () => {
      const { text } = await decode<{ text: string }>("text", await readAll(file, CAPS.markdown));
      return renderMarkdown(text);
    },
    fail,
    [file.key],
  );
  if (html === null) return <div className="pv-status">{t("pv.loading")}</div>;
  return <SafeFrame html={html} title={file.name} css="code,pre{background:#f2f1ec;border-radius:4px}pre{padding:8px}" />;
}
