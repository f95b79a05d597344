// What the page and the PDF worker share: how a document is opened, the bound on a page's
// pixels, the weight of a page's drawing, and the asks between them.
import type { PDFPageProxy } from "pdfjs-dist";
import type { DocumentInitParameters } from "pdfjs-dist/types/src/display/api";

// The standard fonts pdf.js ships, built in as assets: a file that names a standard font without
// embedding it is drawn with the font's real widths, not with a system font's.
const FONT_FILES = import.meta.glob("../../node_modules/pdfjs-dist/standard_fonts/*.{pfb,ttf}", { query: "?url", import: "default", eager: true }) as Record<string, string>;
const FONTS = new Map(Object.entries(FONT_FILES).map(([p, url]) => [p.slice(p.lastIndexOf("/") + 1), url]));
class StandardFonts {
  async fetch({ kind, filename }: { kind: string; filename: string }): Promise<Uint8Array> {
    const url = kind === "standardFontDataUrl" ? FONTS.get(filename) : undefined;
    if (!url) throw new Error(`no ${kind} ${filename}`);
    return new Uint8Array(await (await fetch(new URL(url, self.location.href))).arrayBuffer());
  }
}

// Scripting and eval off, nothing fetched but the built-in fonts.
export function pdfSource(data: Uint8Array): DocumentInitParameters {
  return {
    data,
    isEvalSupported: false,
    enableXfa: false,
    stopAtErrors: false,
    useSystemFonts: false,
    useWorkerFetch: false,
    standardFontDataUrl: "standard_fonts/",
    BinaryDataFactory: StandardFonts,
  } as DocumentInitParameters;
}

// A page's picture holds at most this many pixels and this many on a side; a larger one is drawn
// at a lower resolution and shown at its size.
export const PAGE_PIXELS = 16 * 1024 * 1024;
export const PAGE_SIDE = 16384;

// The picture's size for a page of `w` × `h` CSS pixels at the screen's `dpr`, and the scale it
// is drawn at.
export function rasterSize(w: number, h: number, dpr: number): [number, number, number] {
  const k = Math.min(dpr, Math.sqrt(PAGE_PIXELS / Math.max(1, w * h)), PAGE_SIDE / Math.max(1, w, h));
  return [Math.max(1, Math.floor(w * k)), Math.max(1, Math.floor(h * k)), k];
}

// Where a page is drawn on the page's own thread, a drawing heavier than this is not drawn: one
// path operator is one task, some 2 µs a segment of three numbers (20,000 segments, 40 ms).
export const PAGE_WEIGHT = 64_000;
const CONSTRUCT_PATH = 91;

// A page's drawing weighed by its operators and the numbers of its paths.
export function drawingWeight(fnArray: ArrayLike<number>, argsArray: ArrayLike<unknown>): number {
  let weight = fnArray.length;
  for (let i = 0; i < fnArray.length; i++)
    if (fnArray[i] === CONSTRUCT_PATH) {
      const path = ((argsArray[i] as unknown[] | null)?.[1] as ArrayLike<unknown>[] | undefined)?.[0];
      weight += path?.length ?? 0;
    }
  return weight;
}

export interface PdfSize {
  width: number;
  height: number;
  rotation: number;
  rawDims: { pageWidth: number; pageHeight: number; pageX: number; pageY: number };
}

export function sizeOf(page: PDFPageProxy): PdfSize {
  const vp = page.getViewport({ scale: 1 });
  return { width: vp.width, height: vp.height, rotation: vp.rotation, rawDims: vp.rawDims as PdfSize["rawDims"] };
}

export type PdfAsk =
  | { op: "probe" }
  | { op: "open"; data: Uint8Array }
  | { op: "size"; n: number }
  | { op: "text"; n: number }
  | { op: "draw"; n: number; width: number; dpr: number; id: number }
  | { op: "cancel"; id: number };
