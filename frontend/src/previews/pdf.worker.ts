// A PDF document read and its pages drawn off the page's thread: pdf.js's display layer runs
// here, each page is drawn on an OffscreenCanvas and goes to the page as a picture; the page keeps
// only pictures and text. One page of a million path segments took the page 1.4 s in one task.
import * as pdfjs from "pdfjs-dist";
import PdfCore from "pdfjs-dist/build/pdf.worker.min.mjs?worker";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import { pdfSource, rasterSize, sizeOf, type PdfAsk } from "./pdfdoc";

// Fonts go to this worker's own font set where it has one, else glyphs are drawn as paths.
const fonts = (self as unknown as { fonts?: unknown }).fonts;
const owner = { fonts, createElement: () => new OffscreenCanvas(1, 1) };

function drawable(): boolean {
  try {
    return typeof OffscreenCanvas !== "undefined" && new OffscreenCanvas(1, 1).getContext("2d") !== null && typeof Path2D !== "undefined";
  } catch {
    return false;
  }
}

let doc: PDFDocumentProxy | null = null;
const tasks = new Map<number, RenderTask>();

async function answer(a: PdfAsk): Promise<[unknown, Transferable[]]> {
  switch (a.op) {
    case "probe":
      return [drawable(), []];
    case "open":
      pdfjs.GlobalWorkerOptions.workerPort = new PdfCore();
      doc = await pdfjs.getDocument({ ...pdfSource(a.data), ownerDocument: owner as unknown as Document, disableFontFace: !fonts }).promise;
      return [doc.numPages, []];
    case "size":
      return [sizeOf(await doc!.getPage(a.n)), []];
    case "text":
      return [await (await doc!.getPage(a.n)).getTextContent(), []];
    case "draw": {
      const page = await doc!.getPage(a.n);
      const vp = page.getViewport({ scale: a.width / page.getViewport({ scale: 1 }).width });
      const [w, h, k] = rasterSize(vp.width, vp.height, a.dpr);
      const canvas = new OffscreenCanvas(w, h);
      const task = page.render({ canvas: null, canvasContext: canvas.getContext("2d")! as unknown as CanvasRenderingContext2D, viewport: vp, transform: k !== 1 ? [k, 0, 0, k, 0, 0] : undefined, annotationMode: pdfjs.AnnotationMode.DISABLE });
      tasks.set(a.id, task);
      try {
        await task.promise;
      } finally {
        tasks.delete(a.id);
      }
      const picture = canvas.transferToImageBitmap();
      return [picture, [picture]];
    }
    case "cancel":
      tasks.get(a.id)?.cancel();
      return [null, []];
  }
}

self.onmessage = async (e: MessageEvent<PdfAsk & { seq: number }>) => {
  const { seq } = e.data;
  try {
    const [value, moved] = await answer(e.data);
    self.postMessage({ seq, value }, { transfer: moved });
  } catch (err) {
    self.postMessage({ seq, error: String((err as Error)?.message ?? err) });
  }
};
