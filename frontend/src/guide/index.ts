// The guide PDF writer: the IT guide drawn page by page in the app's own font and written as a
// small PDF with clickable links and copyable script lines. Loaded on first use.
import { drawGuide, type GuideDocument, type GuideTexts } from "./layout";
import { writePdf } from "./pdf";

export type { GuideDocument, GuideSection, GuideTexts } from "./layout";

const JPEG_QUALITY = 0.82;

function loadImage(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? img : null);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

async function jpeg(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", JPEG_QUALITY));
  const bytes = new Uint8Array(blob ? await blob.arrayBuffer() : new ArrayBuffer(0));
  // the page picture is written as a JPEG stream: anything else would make a broken file
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) throw new Error("JPEG");
  return bytes;
}

// `shot` is the picture shown beside the permissions; one that does not load is left out.
export async function guidePdf(doc: GuideDocument, texts: GuideTexts, shot: string | null): Promise<Blob> {
  await document.fonts?.ready;
  const family = getComputedStyle(document.body).fontFamily || "sans-serif";
  const image = shot && !doc.register ? await loadImage(shot) : null;
  const pages = drawGuide(doc, texts, family, image);
  return writePdf(await Promise.all(pages.map(async (p) => ({ jpeg: await jpeg(p.canvas), links: p.links, codes: p.codes }))));
}
