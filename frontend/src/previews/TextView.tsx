// Text and source code in windows of the file (a large file is never read whole), highlighted in
// the decode worker; Markdown rendered with raw HTML shown as text, then sanitised into a frame.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { sanitizeHtml } from "../frame/sanitize";
import { decode, decodeOnce, TIME_BUDGET } from "./budget";
import { decodeText, lineBlocks } from "./decoders";
import { CAPS, CODE_LANGUAGES } from "./kinds";
import { readAll, readRange } from "./source";
import { addInTasks, SafeFrame } from "./SafeFrame";
import { useLoaded } from "./useLoaded";
import { cutNote, type KindProps } from "./kind";
import { joinSlices, type MarkdownSlices } from "./markdown";

export const WINDOW = 256 * 1024;
// Highlighting stops being useful (and quick) above this much text.
const HIGHLIGHT_MAX = 300_000;

export default function TextView(p: KindProps) {
  return p.ext === "md" || p.ext === "markdown" ? <MarkdownView {...p} /> : <CodeView {...p} />;
}

// Where the next slice of highlighted blocks ends: blocks after `from` up to about this much markup
// (a few milliseconds of parsing), at least one.
export const SLICE_CHARS = 60_000;
export function nextSlice(blocks: string[], from: number, chars = SLICE_CHARS): number {
  let i = from;
  for (let sum = 0; i < blocks.length && (i === from || sum + blocks[i].length <= chars); i++) sum += blocks[i].length;
  return i;
}

// The last block is shorter than the others: its own count of lines keeps the scroll range right.
function lastLines(blocks: string[], i: number): CSSProperties | undefined {
  if (i < blocks.length - 1) return undefined;
  const b = blocks[i];
  let n = b.endsWith("\n") || !b ? 0 : 1;
  for (let at = b.indexOf("\n"); at >= 0; at = b.indexOf("\n", at + 1)) n++;
  return { "--lines": n } as CSSProperties;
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
      return { text, blocks: lineBlocks(text), encoding, length: bytes.length };
    },
    fail,
    [file.key, offset],
  );
  // the highlighted blocks, taken in a few at a time: a window's spans parsed at once held the page
  const [lit, setLit] = useState<{ blocks: string[]; upTo: number } | null>(null);
  useEffect(() => {
    setLit(null);
    if (!shown || !lang || shown.text.length > HIGHLIGHT_MAX) return;
    let live = true;
    let timer = 0;
    decode<string[]>("highlight", new Uint8Array(), { text: shown.text, lang }).then(
      // spans only, checked in the worker: a sanitiser's pass over a window's many spans held the page
      (blocks) => {
        let upTo = 0;
        const step = () => {
          if (!live) return;
          upTo = nextSlice(blocks, upTo);
          setLit({ blocks, upTo });
          if (upTo < blocks.length) timer = window.setTimeout(step, 0);
        };
        step();
      },
      () => undefined,
    );
    return () => {
      live = false;
      clearTimeout(timer);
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
              {t("pv.window", { from: offset.toLocaleString(currentLocaleTag()), to: (offset + shown.length).toLocaleString(currentLocaleTag()), total: total.toLocaleString(currentLocaleTag()) })}
            </span>
          </>
        )}
      </div>
      <div className="pv-scroll">
        <pre className="pv-code" data-testid="pv-text">
          {(lit?.blocks ?? shown.blocks).map((b, i) =>
            lit && i < lit.upTo ? (
              <div key={`h${i}`} className="pv-lines" style={lastLines(lit.blocks, i)} dangerouslySetInnerHTML={{ __html: b }} />
            ) : (
              <div key={`t${i}`} className="pv-lines" style={lastLines(shown.blocks, i)}>
                {shown.blocks[i]}
              </div>
            ),
          )}
        </pre>
      </div>
    </>
  );
}

// Parsed in the decode worker (a long file would hold the page), sanitised here.
export async function renderMarkdown(text: string): Promise<string> {
  const { slices } = await decode<MarkdownSlices>("markdown", new Uint8Array(), { text, max: Infinity });
  return sanitizeHtml(joinSlices(slices)).html;
}

/** Tables of the documents laid out as HTML: cells apart and ruled. */
export const TABLE_CSS = "table{border-collapse:collapse}td,th{border:1px solid #c9c7bf;padding:2px 6px;vertical-align:top}";

// A long file shows its beginning, the first slice at once, the others added after it.
function MarkdownView({ file, fail }: KindProps) {
  return (
    <SlicesView
      file={file}
      fail={fail}
      load={async (signal) => decodeOnce<MarkdownSlices>("markdown", await readAll(file, CAPS.markdown, signal), {}, TIME_BUDGET, undefined, false, signal)}
      css={`code,pre{background:#f2f1ec;border-radius:4px}pre{padding:8px}${TABLE_CSS}`}
    />
  );
}

/** Slices to show; `rest`, when given, holds those after the first that are still being made. */
export type Slices = MarkdownSlices & { rest?: Promise<string[]> };

export function SlicesView({ file, fail, load, css }: Pick<KindProps, "file" | "fail"> & { load: (signal: AbortSignal) => Promise<Slices>; css?: string }) {
  const md = useLoaded(
    async (signal) => {
      const r = await load(signal);
      return { ...r, first: sanitizeHtml(r.slices[0]).html };
    },
    fail,
    [file.key],
  );
  const filled = useRef<object | null>(null);
  if (md === null) return <div className="pv-status">{t("pv.loading")}</div>;
  const onFrame = (d: Document) => {
    if (filled.current === md) return;
    filled.current = md;
    const live = () => filled.current === md && d.defaultView !== null;
    addInTasks(d, md.slices.slice(1), live);
    md.rest?.then((rest) => live() && addInTasks(d, rest, live)).catch(() => undefined);
  };
  return (
    <>
      {cutNote(md, "pv.mdCut") && (
        <div className="pv-bar">
          <span className="pv-muted" data-testid="pv-md-cut">
            {cutNote(md, "pv.mdCut")}
          </span>
        </div>
      )}
      <SafeFrame html={md.first} title={file.name} onDocument={onFrame} css={css} />
    </>
  );
}
