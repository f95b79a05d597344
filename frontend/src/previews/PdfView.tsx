// PDF: pdf.js with scripting and eval off, its pages drawn in a worker; only the pages near the
// view exist and are drawn, a text layer for selection and find, page thumbnails, zoom.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Minus, Plus, Search } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { PageViewport, PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import type { TextContent } from "pdfjs-dist/types/src/display/api";
import PdfWorker from "pdfjs-dist/build/pdf.worker.min.mjs?worker";
import { translate as t } from "../frame/texts/texte";
import { CAPS } from "./kinds";
import { drawingWeight, PAGE_WEIGHT, pdfSource, rasterSize, sizeOf, type PdfAsk, type PdfSize } from "./pdfdoc";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

type Pdfjs = typeof import("pdfjs-dist");

// An open document as the view uses it: its pages' sizes, texts and pictures.
interface Doc {
  pages: number;
  lib: Pdfjs;
  size(n: number): Promise<PdfSize>;
  text(n: number): Promise<TextContent>;
  // null: the page is too heavy to be drawn here
  draw(n: number, width: number, dpr: number): { picture: Promise<CanvasImageSource | null>; cancel(): void };
  close(): void;
}

// Pages are drawn in a worker of their own where it has a canvas; elsewhere on the page, and then
// a page whose drawing outweighs one task is not drawn. The worker starts, and says whether it can
// draw, while the bytes are read.
async function openDoc(read: Promise<Uint8Array>): Promise<Doc> {
  const w = new Worker(new URL("./pdf.worker.ts", import.meta.url), { type: "module", name: "pdf" });
  const talk = channel(w);
  const drawable = talk.ask<boolean>({ op: "probe" }).catch(() => false);
  let data: Uint8Array;
  let lib: Pdfjs;
  try {
    [data, lib] = await Promise.all([read, import("pdfjs-dist")]);
  } catch (e) {
    talk.end(e);
    throw e;
  }
  if (!(await drawable)) {
    talk.end(null);
    return onPage(data, lib);
  }
  return inWorker(talk, data, lib);
}

// A worker's asks and their answers: once it fails or ends, every ask open or to come fails.
function channel(w: Worker) {
  const waiting = new Map<number, [(v: never) => void, (e: unknown) => void]>();
  let seq = 0;
  let ended: unknown = null;
  const end = (e: unknown) => {
    ended = e ?? new Error("closed");
    w.terminate();
    for (const [, no] of waiting.values()) no(ended);
    waiting.clear();
  };
  w.onmessage = (e: MessageEvent<{ seq: number; value?: unknown; error?: string }>) => {
    const p = waiting.get(e.data.seq);
    waiting.delete(e.data.seq);
    if (e.data.error !== undefined) p?.[1](new Error(e.data.error));
    else p?.[0](e.data.value as never);
  };
  w.onerror = (e) => (e.preventDefault(), end(new Error(e.message || "pdf worker")));
  const ask = <T,>(a: PdfAsk, moved: Transferable[] = []) =>
    new Promise<T>((yes, no) => {
      if (ended) return no(ended);
      waiting.set(++seq, [yes, no]);
      w.postMessage({ ...a, seq }, moved);
    });
  return { ask, end };
}

async function inWorker({ ask, end }: ReturnType<typeof channel>, data: Uint8Array, lib: Pdfjs): Promise<Doc> {
  let pages: number;
  try {
    pages = await ask<number>({ op: "open", data }, [data.buffer]);
  } catch (e) {
    end(e);
    throw e;
  }
  let ids = 0;
  return {
    pages,
    lib,
    size: (n) => ask({ op: "size", n }),
    text: (n) => ask({ op: "text", n }),
    draw(n, width, dpr) {
      const id = ++ids;
      return { picture: ask<ImageBitmap>({ op: "draw", n, width, dpr, id }), cancel: () => void ask({ op: "cancel", id }).catch(() => undefined) };
    },
    close: () => end(null),
  };
}

let core: Worker | null = null;
// Documents on the page share one worker port: one that opens while an earlier one is still being
// destroyed is refused by the library, so an opening waits for the destroys before it.
let destroying: Promise<unknown> = Promise.resolve();

async function onPage(data: Uint8Array, lib: Pdfjs): Promise<Doc> {
  lib.GlobalWorkerOptions.workerPort = core ??= new PdfWorker();
  await destroying;
  const doc: PDFDocumentProxy = await lib.getDocument(pdfSource(data)).promise;
  return {
    pages: doc.numPages,
    lib,
    size: async (n) => sizeOf(await doc.getPage(n)),
    text: async (n) => (await doc.getPage(n)).getTextContent(),
    draw(n, width, dpr) {
      let task: RenderTask | null = null;
      let live = true;
      const picture = (async () => {
        const page = await doc.getPage(n);
        const ops = await page.getOperatorList({ annotationMode: lib.AnnotationMode.DISABLE });
        if (!live || drawingWeight(ops.fnArray, ops.argsArray) > PAGE_WEIGHT) return null;
        const vp = page.getViewport({ scale: width / page.getViewport({ scale: 1 }).width });
        const [cw, ch, k] = rasterSize(vp.width, vp.height, dpr);
        const canvas = document.createElement("canvas");
        canvas.width = cw;
        canvas.height = ch;
        task = page.render({ canvas, canvasContext: canvas.getContext("2d")!, viewport: vp, transform: k !== 1 ? [k, 0, 0, k, 0, 0] : undefined, annotationMode: lib.AnnotationMode.DISABLE });
        await task.promise;
        return canvas;
      })();
      return { picture, cancel: () => ((live = false), task?.cancel()) };
    },
    close: () => void (destroying = destroying.then(() => doc.destroy()).catch(() => undefined)),
  };
}

export default function PdfView({ file, spot, fail }: KindProps) {
  // the worker starts while the bytes are read
  const got = useLoaded((signal) => openDoc(readAll(file, CAPS.pdf, signal)), fail, [file.key]);
  useEffect(() => () => got?.close(), [got]);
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
      for (let n = 1; n <= got.pages && live; n++) {
        const tc = await got.text(n);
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
    if (got && spot?.page) requestAnimationFrame(() => jump(Math.min(spot.page!, got.pages)));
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
  const n = got?.pages ?? 0;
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
        {n > 1 && firstDrawn && fit !== null && <Thumbs doc={got} n={n} current={current} jump={jump} />}
        <div className="pv-pages" ref={pages} data-testid="pv-pdf" data-pages={n}>
          <div style={{ height: v.getTotalSize(), position: "relative" }}>
            {v.getVirtualItems().map((it) => (
              <div key={it.key} data-index={it.index} ref={v.measureElement} style={{ position: "absolute", top: 0, left: 0, width: "100%", display: "flow-root", transform: `translateY(${it.start}px)` }}>
                <Page doc={got} n={it.index + 1} width={width} text query={query.trim()} onDrawn={() => setFirstDrawn(true)} />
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
function Thumbs({ doc, n, current, jump }: { doc: Doc; n: number; current: number; jump: (page: number) => void }) {
  const box = useRef<HTMLDivElement>(null);
  // the picture's height, its border and the gap below it
  const v = useVirtualizer({ count: n, getScrollElement: () => box.current, estimateSize: () => Math.round(THUMB * 1.414) + 10, overscan: 4 });
  return (
    <div className="pv-thumbs" ref={box}>
      <div style={{ height: v.getTotalSize(), position: "relative", flex: "none" }}>
        {v.getVirtualItems().map((it) => (
          <div key={it.key} data-index={it.index} ref={v.measureElement} style={{ position: "absolute", top: 0, left: 0, paddingBottom: 6, transform: `translateY(${it.start}px)` }}>
            <button aria-label={t("pv.page", { n: it.index + 1 })} aria-current={current === it.index + 1} onClick={() => jump(it.index + 1)}>
              <Page doc={doc} n={it.index + 1} width={THUMB} />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

let queue: Promise<void> = Promise.resolve();

// One page, drawn when it comes into view (placeholder of A4 proportions until then).
function Page({ doc, n, width, text = false, query = "", onDrawn }: { doc: Doc; n: number; width: number; text?: boolean; query?: string; onDrawn?: () => void }) {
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
      const size = await doc.size(n);
      const scale = width / size.width;
      const w = Math.floor(size.width * scale);
      const h = Math.floor(size.height * scale);
      if (!live) return;
      setHeight(Math.round(size.height * scale));
      const r = doc.draw(n, width, Math.min(2, window.devicePixelRatio || 1));
      task = r;
      const picture = await r.picture;
      if (!live) return void (picture instanceof ImageBitmap && picture.close());
      el.replaceChildren(shown(picture, w, h));
      onDrawn?.();
      if (text) {
        const layer = document.createElement("div");
        layer.className = "textLayer";
        layer.style.width = `${w}px`;
        layer.style.height = `${h}px`;
        el.append(layer);
        layer.style.setProperty("--scale-factor", String(scale));
        const viewport = { scale, rotation: size.rotation, rawDims: size.rawDims } as unknown as PageViewport;
        await new doc.lib.TextLayer({ textContentSource: await doc.text(n), container: layer, viewport }).render();
        if (query) mark(layer, query);
      }
    }).catch(() => undefined);
    return () => {
      live = false;
      task?.cancel();
    };
  }, [visible, width, doc, n, text, query]);
  return <div className="pv-page" ref={box} data-page={n} style={{ width, height }} />;
}

// A page's picture at its size on screen; a page too heavy to draw here says so.
function shown(picture: CanvasImageSource | null, w: number, h: number): HTMLElement {
  if (!picture) {
    const p = document.createElement("p");
    p.className = "pv-reason";
    p.textContent = t("pv.pageTooComplex");
    return p;
  }
  let canvas: HTMLCanvasElement;
  if (picture instanceof HTMLCanvasElement) canvas = picture;
  else {
    const bitmap = picture as ImageBitmap;
    canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext("bitmaprenderer")!.transferFromImageBitmap(bitmap);
  }
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  return canvas;
}

function mark(layer: HTMLElement, query: string) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  for (const s of layer.querySelectorAll("span")) {
    const text = s.textContent?.toLowerCase() ?? "";
    if (words.some((w) => text.includes(w))) s.classList.add("pv-hit");
  }
}
