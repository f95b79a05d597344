// The peer of the previews' benchmark: pdf.js's own viewer component on the same file, read the
// same way (through the command layer); `window.__open(path)` resolves when page 1 is drawn.
import * as pdfjs from "pdfjs-dist";
import PdfWorker from "pdfjs-dist/build/pdf.worker.min.mjs?worker";
import { EventBus, PDFLinkService, PDFViewer } from "pdfjs-dist/web/pdf_viewer.mjs";
import "pdfjs-dist/web/pdf_viewer.css";

pdfjs.GlobalWorkerOptions.workerPort = new PdfWorker();

declare global {
  interface Window {
    __open: (path: string, size: number) => Promise<number>;
    __TOLVENAR_SHELL__?: { ipc: string };
  }
}

window.__open = async (path, size) => {
  const t0 = performance.now();
  const r = await fetch(window.__TOLVENAR_SHELL__!.ipc + "files_read_range", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ path, offset: 0, length: size }),
  });
  const data = new Uint8Array(await r.arrayBuffer());
  const container = document.getElementById("viewerContainer") as HTMLDivElement;
  const eventBus = new EventBus();
  const linkService = new PDFLinkService({ eventBus });
  const viewer = new PDFViewer({ container, eventBus, linkService });
  linkService.setViewer(viewer);
  const drawn = new Promise<number>((res) => eventBus.on("pagerendered", (e: { pageNumber: number }) => e.pageNumber === 1 && res(performance.now() - t0)));
  const doc = await pdfjs.getDocument({ data, isEvalSupported: false }).promise;
  viewer.setDocument(doc);
  linkService.setDocument(doc);
  return drawn;
};
