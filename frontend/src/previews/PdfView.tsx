// PDF: pdf.js in its own worker with scripting and eval off; only the pages near the view exist
// and are drawn, a text layer for selection and find, page thumbnails, zoom.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Minus, Plus, Search } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import PdfWorker from "pdfjs-dist/build/pdf.worker.min.mjs?worker";
import { translate as t } from "../frame/texts/texte";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

type Pdfjs = typeof import("pdfjs-dist");
let lib: Promise<Pdfjs> | null = null;
function pdfjs(): Promise<Pdfjs> {
  return (lib ??= import("pdfjs-dist").then((m) => {
    m.GlobalWorkerOptions.workerPort = new PdfWorker();
    return m;
  }));
}

// The standard fonts pdf.js ships, built in as assets: a file that names a standard font without
// embedding it is drawn with the font's real widths, not with a system font's.
const FONT_FILES = import.meta.glob("../../node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}", { query: "?url", import: "default", eager: true }) as Record<string, string>;
const FONTS = new Map(Object.entries(FONT_FILES).map(([p, url]) => [p.slice(p.lastIndexOf("/") + 1), url]));
class StandardFonts {
  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const url = kind === "standardFontDataUrl" ? FONTS.get(filename) : undefined;
    if (!url) throw new Error(`no ${kind} ${filename}`);
    return new Uint8Array(await (await fetch(url)).arrayBuffer());
  }
}

// Documents share one worker port: one that opens while an earlier one is still being destroyed
// is refused by the library, so an opening waits for the destroys before it.
let destroying: Promise<unknown> = Promise.resolve();
export function closePdf(doc: PDFDocumentProxy): void {
  destroying = destroying.then(() => doc.destroy()).catch(() => undefined);
}

export async function openPdf(data: Uint8Array): Promise<{ doc: PDFDocumentProxy; lib: Pdfjs }> {
  const m = await pdfjs();
  await destroying;
  const doc = await m.getDocument({
    data: data.slice(),
    isEvalSupported: false,
    enableXfa: false,
    stopAtErrors: false,
    useSystemFonts: false,
    useWorkerFetch: false,
    standardFontDataUrl: "standard_fonts/",
    BinaryDataFactory: StandardFonts,
  }).promise;
  return { doc, lib: m };
}

export default function PdfView({ file, spot, fail }: KindProps) {
  // the worker starts while the bytes are read
  const got = useLoaded(async (signal) => (void pdfjs(), openPdf(await readAll(file, CAPS.pdf, signal))), fail, [file.key]);
  useEffect(() => () => void (got && closePdf(got.doc)), [got]);
  const [zoom, setZoom] = useState(1);
  // 100 % fits the page to the pane's width, at most 560 pixels; pages wait for the first measure,
  // else the first page is drawn twice and its second drawing queues behind the pages below it
  const [fit, setFit] = useState<number | null>(null);
  const [query, setQuery] = useState(spot?.words?.join(" ") ?? "");
  const [hits, setHits] = useState<number[] | null>(null);
  const [current, setCurrent] = useState(1);
  const [firstDrawn, setFirstDrawn] = useState(false);
  const pages = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!got || !query.trim()) return setHits(null);
    let live = true;
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    void (async () => {
      const found: number[] = [];
      for (let n = 1; n <= got.doc.numPages && live; n++) {
        const tc = await got.doc.getPage(n).then((p) => p.getTextContent());
        const text = tc.items.map((i) => ("str" in i ? i.str : "")).join(" ").toLowerCase();
        if (words.every((w) => text.includes(w))) found.push(n);
      }
      if (!live) return;
      setHits(found);
      if (found.length && !(spot?.page && found.includes(spot.page))) jump(found[0]);
    })();
    return () => {
      live = false;
    };
  }, [got, query]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (got && spot?.page) requestAnimationFrame(() => jump(Math.min(spot.page!, got.doc.numPages)));
  }, [got, spot?.page]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const el = pages.current;
    if (!el) return;
    const measure = () => setFit(Math.max(160, Math.min(560, el.clientWidth - 24)));
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [got]);
  const n = got?.doc.numPages ?? 0;
  const width = Math.round((fit ?? 0) * zoom);
  const v = useVirtualizer({ count: fit === null ? 0 : n, getScrollElement: () => pages.current, estimateSize: () => Math.round(width * 1.414) + 12, overscan: 2 });
  const jump = (page: number) => {
    setCurrent(page);
    v.scrollToIndex(page - 1, { align: "start" });
  };
  if (!got) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <>
      <div className="pv-bar">
        <button className="icon-btn" aria-label={t("pv.zoomOut")} data-tip={t("pv.zoomOut")} onClick={() => setZoom((z) => Math.max(0.25, z / 1.25))}>
          <Minus size={16} aria-hidden />
        </button>
        <span className="pv-muted">{Math.round(zoom * 100)} %</span>
        <button className="icon-btn" aria-label={t("pv.zoomIn")} data-tip={t("pv.zoomIn")} onClick={() => setZoom((z) => Math.min(6, z * 1.25))}>
          <Plus size={16} aria-hidden />
        </button>
        <button className="pv-open" onClick={() => setZoom(1)}>{t("pv.fit")}</button>
        <span className="pv-muted">{t("pv.pages", { count: n })}</span>
        <Search size={14} aria-hidden />
        <input type="search" aria-label={t("pv.find")} placeholder={t("pv.find")} value={query} onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && hits?.length) jump(hits[(hits.indexOf(current) + 1) % hits.length]);
          }} />
        {hits && <span className="pv-muted" data-testid="pv-find">{hits.length ? t("pv.findHits", { count: hits.length }) : t("pv.findNone")}</span>}
      </div>
      <div className="pv-pdf">
        {n > 1 && firstDrawn && fit !== null && <Thumbs doc={got.doc} lib={got.lib} n={n} current={current} jump={jump} />}
        <div className="pv-pages" ref={pages} data-testid="pv-pdf">
          <div style={{ height: v.getTotalSize(), position: "relative" }}>
            {v.getVirtualItems().map((it) => (
              <div key={it.key} data-index={it.index} ref={v.measureElement} style={{ position: "absolute", top: 0, left: 0, width: "100%", display: "flow-root", transform: `translateY(${it.start}px)` }}>
                <Page doc={got.doc} lib={got.lib} n={it.index + 1} width={width} text query={query.trim()} onDrawn={() => setFirstDrawn(true)} />
              </div>
            ))}
          </div>
        </div>
      </div>
    </>
  );
}

const THUMB = 80;

// The pages' pictures beside them; as with the pages, only those near the view exist.
function Thumbs({ doc, lib, n, current, jump }: { doc: PDFDocumentProxy; lib: Pdfjs; n: number; current: number; jump: (page: number) => void }) {
  const box = useRef<HTMLDivElement>(null);
  // the picture's height, its border and the gap below it
  const v = useVirtualizer({ count: n, getScrollElement: () => box.current, estimateSize: () => Math.round(THUMB * 1.414) + 10, overscan: 4 });
  return (
    <div className="pv-thumbs" ref={box}>
      <div style={{ height: v.getTotalSize(), position: "relative", flex: "none" }}>
        {v.getVirtualItems().map((it) => (
          <div key={it.key} data-index={it.index} ref={v.measureElement} style={{ position: "absolute", top: 0, left: 0, paddingBottom: 6, transform: `translateY(${it.start}px)` }}>
            <button aria-label={t("pv.page", { n: it.index + 1 })} aria-current={current === it.index + 1} onClick={() => jump(it.index + 1)}>
              <Page doc={doc} lib={lib} n={it.index + 1} width={THUMB} />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

let queue: Promise<void> = Promise.resolve();

// One page, drawn when it comes into view (placeholder of A4 proportions until then).
function Page({ doc, lib, n, width, text = false, query = "", onDrawn }: { doc: PDFDocumentProxy; lib: Pdfjs; n: number; width: number; text?: boolean; query?: string; onDrawn?: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [visible, setVisible] = useState(false);
  const [height, setHeight] = useState(Math.round(width * 1.414));
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const io = new IntersectionObserver((es) => es.some((e) => e.isIntersecting) && setVisible(true), { rootMargin: "400px" });
    io.observe(el);
    return () => io.disconnect();
  }, []);
  useEffect(() => {
    if (!visible || !box.current) return;
    let live = true;
    let task: { cancel(): void } | null = null;
    const el = box.current;
    // one page drawn at a time, in the order they came into view: the first one appears soonest
    queue = queue.then(async () => {
      if (!live) return;
      const page = await doc.getPage(n);
      const base = page.getViewport({ scale: 1 });
      const vp = page.getViewport({ scale: width / base.width });
      if (!live) return;
      setHeight(Math.round(vp.height));
      const canvas = document.createElement("canvas");
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      canvas.width = Math.floor(vp.width * dpr);
      canvas.height = Math.floor(vp.height * dpr);
      canvas.style.width = `${Math.floor(vp.width)}px`;
      canvas.style.height = `${Math.floor(vp.height)}px`;
      const r = page.render({ canvas, canvasContext: canvas.getContext("2d")!, viewport: vp, transform: dpr !== 1 ? [dpr, 0, 0, dpr, 0, 0] : undefined, annotationMode: lib.AnnotationMode.DISABLE });
      task = r;
      await r.promise;
      if (!live) return;
      el.replaceChildren(canvas);
      onDrawn?.();
      if (text) {
        const layer = document.createElement("div");
        layer.className = "textLayer";
        el.append(layer);
        layer.style.setProperty("--scale-factor", String(vp.scale));
        await new lib.TextLayer({ textContentSource: await page.getTextContent(), container: layer, viewport: vp }).render();
        if (query) mark(layer, query);
      }
    }).catch(() => undefined);
    return () => {
      live = false;
      task?.cancel();
    };
  }, [visible, width, doc, n, text, lib, query]);
  return <div className="pv-page" ref={box} data-page={n} style={{ width, height }} />;
}

function mark(layer: HTMLElement, query: string) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  for (const s of layer.querySelectorAll("span")) {
    const text = s.textContent?.toLowerCase() ?? "";
    if (words.some((w) => text.includes(w))) s.classList.add("pv-hit");
  }
}
