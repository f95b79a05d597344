// The decode worker: one task per worker, ended by the page when its time budget runs out.
import hljs from "highlight.js/lib/core";
import {
  Budget,
  MAIL_PARTS,
  mailParts,
  msgParts,
  MAX_XML_DEPTH,
  decodeText,
  embeddedPicture,
  delimiterOf,
  lineBlocks,
  rowCount,
  sliceTable,
  spansOnly,
  parseCsvTable,
  headTable,
  tarEntries,
  tarMember,
  unpackDocx,
  unpackZip,
  zipEntries,
  zipMember,
} from "./decoders";
import { LANGUAGE_LOADERS } from "./languages";
import { WINDOW_ROWS, Workbook, bytesSource, type ByteSource } from "./workbook";
import { drawShapes, DxfReader, readDxf, type Drawing, type DrawView } from "./dxf";
import { readCloud } from "./points";
import { readTrack } from "./track";
import { MD_BLOCKS, MD_SLICE, markdownSlices, rtfDepth } from "./markdown";
import { loadRtf, rtfBody, rtfSlices } from "./rtf";
import { plainBody } from "../frame/mailparts";
import { readEml, readMsg } from "./savedmail";
import { sectionSlices, type Section } from "./sections";

export interface Request {
  task: string;
  bytes: Uint8Array;
  args: Record<string, unknown>;
  /** A kept worker's question, answered with the same id. */
  id?: number;
}

function isZip(b: Uint8Array) {
  return b[0] === 0x50 && b[1] === 0x4b;
}


type Image = Awaited<ReturnType<Awaited<ReturnType<typeof import("geotiff")["fromArrayBuffer"]>>["getImage"]>>;

// 8-bit samples and colour models other than grey and RGB go through geotiff's own conversion;
// wider integers are scaled by their bit depth, floating-point data (elevations) by its range.
async function pixels(img: Image, w: number, h: number): Promise<Uint8ClampedArray> {
  const rgba = new Uint8ClampedArray(w * h * 4);
  const bits = img.getBitsPerSample();
  const float = img.getSampleFormat() === 3;
  const spp = img.getSamplesPerPixel();
  const photometric = img.fileDirectory.getValue("PhotometricInterpretation") as number | undefined;
  const plain = photometric === undefined || photometric === 1 || photometric === 2;
  // geotiff's CMYK conversion takes 8-bit inks
  if (photometric === 5 && spp >= 4 && bits > 8 && !float) {
    const v = (await img.readRasters({ interleave: true, width: w, height: h, samples: [0, 1, 2, 3] })) as unknown as ArrayLike<number>;
    const k = 1 / (2 ** bits - 1);
    for (let i = 0; i < w * h; i++) {
      const white = 255 * (1 - v[i * 4 + 3] * k);
      for (let c = 0; c < 3; c++) rgba[i * 4 + c] = white * (1 - v[i * 4 + c] * k);
      rgba[i * 4 + 3] = 255;
    }
    return rgba;
  }
  if ((bits <= 8 && !float) || !plain) {
    const rgb = (await img.readRGB({ interleave: true, width: w, height: h, enableAlpha: true })) as unknown as ArrayLike<number>;
    const channels = rgb.length / (w * h);
    for (let i = 0, j = 0; i < w * h; i++, j += channels) {
      rgba[i * 4] = rgb[j];
      rgba[i * 4 + 1] = rgb[j + 1];
      rgba[i * 4 + 2] = rgb[j + 2];
      rgba[i * 4 + 3] = channels === 4 ? rgb[j + 3] : 255;
    }
    return rgba;
  }
  const bands = spp >= 3 && photometric === 2 ? 3 : 1;
  const v = (await img.readRasters({ interleave: true, width: w, height: h, samples: bands === 3 ? [0, 1, 2] : [0] })) as unknown as ArrayLike<number>;
  const none = img.getGDALNoData();
  const skip = (x: number) => !Number.isFinite(x) || x === none;
  let lo = 0;
  let hi = 2 ** bits - 1;
  if (float || img.getSampleFormat() === 2) {
    lo = Infinity;
    hi = -Infinity;
    for (let i = 0; i < v.length; i++) if (!skip(v[i])) (lo = Math.min(lo, v[i])), (hi = Math.max(hi, v[i]));
    if (!(hi >= lo)) (lo = 0), (hi = 1);
  }
  const k = 255 / Math.max(hi - lo, Number.MIN_VALUE);
  for (let i = 0; i < w * h; i++) {
    for (let c = 0; c < 3; c++) {
      const x = v[i * bands + (bands === 3 ? c : 0)];
      rgba[i * 4 + c] = skip(x) ? 0 : (x - lo) * k;
    }
    rgba[i * 4 + 3] = skip(v[i * bands]) ? 0 : 255;
  }
  return rgba;
}

async function tiff(b: Uint8Array, maxPixels: number) {
  const { fromArrayBuffer } = await import("geotiff");
  const img = await (await fromArrayBuffer(b.slice().buffer)).getImage();
  const width = img.getWidth();
  const height = img.getHeight();
  // the reader takes in the whole raster before it scales it down: its size is checked from the
  // directory, before any pixel is read
  if (width * height > maxPixels) throw new Budget("pv.pixels", { width, height });
  // big rasters are read at a reduced size that fits the budget
  const scale = Math.min(1, Math.sqrt(Math.min(maxPixels, 4_000_000) / (width * height)));
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  const rgba = await pixels(img, w, h);
  let geo: { origin: number[]; resolution: number[]; crs: string | null } | null = null;
  try {
    const keys = img.getGeoKeys() as Record<string, unknown> | null;
    if (keys && Object.keys(keys).length) {
      const code = keys.ProjectedCSTypeGeoKey ?? keys.GeographicTypeGeoKey;
      const citation = keys.GTCitationGeoKey ?? keys.PCSCitationGeoKey;
      geo = {
        origin: img.getOrigin(),
        resolution: img.getResolution(),
        crs: code ? `EPSG:${code}` : citation ? String(citation) : null,
      };
    }
  } catch {
    geo = null;
  }
  return { width, height, w, h, rgba, geo };
}

function base64(b: Uint8Array): string {
  let s = "";
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return btoa(s);
}

// A mail's body cleaned here, its pictures by content id as data addresses; the page asks again
// with the same addresses once the user lets pictures from the internet through. The HTML parser
// loads with the first mail, not with every decoder.
async function withBody<T extends { html: string | null; text: string | null; inline: { cid: string; mime: string; bytes: Uint8Array }[] }>(mail: T) {
  const pictures: [string, string][] = mail.inline.filter((i) => i.mime.startsWith("image/")).map((i) => [i.cid, `data:${i.mime};base64,${base64(i.bytes)}`]);
  const { cleanMailBody } = await import("./mailbody");
  const body = mail.html === null ? null : cleanMailBody(mail.html, { inline: new Map(pictures) });
  // the plain text goes in pieces too, and only when it is what is shown
  const plain = body === null || body.tooLarge ? plainBody(mail.text ?? "") : null;
  return { ...mail, text: undefined, inline: undefined, pictures, body, plain };
}

// What a kept task answers further questions from (one file per worker).
let kept: ((args: Record<string, unknown>) => unknown) | null = null;

// The file read by ranges through the page, which answers each `read` with its bytes (`got`).
const reading = new Map<number, { resolve: (b: Uint8Array) => void; reject: (e: Error) => void }>();
let reads = 0;
function pageSource(size: number): ByteSource {
  return {
    size,
    read: (at, length) =>
      new Promise((resolve, reject) => {
        const n = reads++;
        reading.set(n, { resolve, reject });
        self.postMessage({ read: { at, length, n } });
      }),
  };
}

// An office document is a zip inside: what its archive's budgets refuse is told of the document.
const OFFICE = new Set(["docx", "book", "embedded"]);
const OF_DOCUMENT: Record<string, string> = { "pv.bombEntries": "pv.docEntries", "pv.bombSize": "pv.docSize", "pv.bombRatio": "pv.docRatio" };

function failure(err: unknown, task = "") {
  if (!(err instanceof Budget)) return { error: err instanceof Error ? err.message : String(err) };
  const key = OFFICE.has(task) ? (OF_DOCUMENT[err.key] ?? err.key) : err.key;
  return { budget: { key, args: err.args } };
}

async function run({ task, bytes, args }: Request): Promise<unknown> {
  switch (task) {
    case "archive":
      return isZip(bytes) ? zipEntries(bytes) : tarEntries(bytes);
    case "member": {
      const name = String(args.name);
      if (isZip(bytes)) {
        const e = zipEntries(bytes).find((x) => x.name === name);
        if (!e) throw new Error("no such entry");
        return zipMember(bytes, e).slice();
      }
      return tarMember(bytes, name);
    }
    // a table kept here: the page asks for the rows it shows (`ask`)
    case "table": {
      const more = Boolean(args.more);
      const { text, encoding } = decodeText(bytes, more);
      const nl = text.search(/\r?\n/);
      const delim = delimiterOf(nl < 0 ? text : text.slice(0, nl), String(args.ext ?? ""));
      const { rows, cut } = more ? headTable(text, delim) : parseCsvTable(text, delim);
      const index = { count: rowCount(rows), width: rows.width, cut, ...(more ? { head: true } : {}) };
      // a table of one window goes to the page as it is, wide as it may be: nothing is kept twice
      if (index.count <= WINDOW_ROWS) return { names: [], index, rows, encoding };
      kept = (a) => sliceTable(rows, Number(a.from), Number(a.to));
      return { names: [], index, rows: sliceTable(rows, 0, WINDOW_ROWS), encoding };
    }
    case "book": {
      // a large file is read by ranges through the page, a small one comes whole
      const src = args.size === undefined ? bytesSource(bytes) : pageSource(Number(args.size));
      const book = await Workbook.read(src);
      const open = async (sheet: number) => {
        const opening = ++openings;
        const opened = await book.open(sheet, (index, done) => self.postMessage({ part: { sheet, opening, index, done } }));
        // a fault further on in the sheet ends the preview as one at its start does
        opened.complete.catch((err) => self.postMessage({ part: { sheet, opening, failed: failure(err, "book") } }));
        return { names: book.names, sheet, opening, index: opened.index, rows: opened.rows, done: opened.done };
      };
      let openings = 0;
      kept = (a) => (a.sheet !== undefined ? open(Number(a.sheet)) : book.rows(Number(a.from), Number(a.to)));
      return open(0);
    }
    case "ask":
      if (!kept) throw new Error("nothing kept");
      return kept(args);
    case "text":
      return decodeText(bytes, Boolean(args.more));
    case "highlight": {
      const lang = String(args.lang);
      if (!hljs.getLanguage(lang)) hljs.registerLanguage(lang, (await LANGUAGE_LOADERS[lang]()).default as never);
      return lineBlocks(spansOnly(hljs.highlight(String(args.text), { language: lang, ignoreIllegals: true }).value), true);
    }
    case "unpack": {
      let last = 0;
      return unpackZip(bytes, (done, total) => {
        const now = Date.now();
        if (now - last > 250) (last = now), self.postMessage({ progress: { done, total } });
      });
    }
    case "docx": {
      // the first package goes ahead: the page lays it out while the others are made
      const r = unpackDocx(bytes, undefined, undefined, (pkg, counts) => self.postMessage({ part: { first: pkg, ...counts } }, { transfer: [pkg.buffer as ArrayBuffer] }));
      return { rest: r.packages.slice(1) };
    }
    case "eml":
      // the parser takes its parts in at a cost that grows faster than their number: counted first,
      // unless the page counted them as it read the file
      if (!args.counted && mailParts(bytes, MAIL_PARTS) > MAIL_PARTS) throw new Budget("pv.mailParts", { max: MAIL_PARTS });
      return withBody(await readEml(bytes));
    case "msg":
      if (msgParts(bytes) > MAIL_PARTS) throw new Budget("pv.mailParts", { max: MAIL_PARTS });
      return withBody(await readMsg(bytes));
    case "foreign":
      return (await import("./mailbody")).cleanForeign(String(args.html), String(args.text ?? ""));
    case "mailbody":
      return (await import("./mailbody")).cleanMailBody(String(args.html), { inline: new Map(args.pictures as [string, string][]), allowRemote: args.allowRemote === true });
    case "cloud":
      return readCloud(bytes, String(args.ext));
    case "embedded":
      return embeddedPicture(bytes);
    case "sections":
      return sectionSlices(args.sections as Section[]);
    case "markdown":
      return markdownSlices(typeof args.text === "string" ? args.text : decodeText(bytes).text, Number(args.max ?? MD_BLOCKS));
    case "rtf": {
      // the first slice goes ahead, rendered on its own: the page shows it while the rest is
      // rendered; the file is checked and read through once for each
      if (rtfDepth(bytes) > MAX_XML_DEPTH) throw new Error("nested too deeply");
      const head = await rtfSlices(bytes, MD_SLICE.first, undefined, rtfBody(bytes, MD_SLICE.first, true));
      // a paragraph cut inside ends the early pass: the full one counts what follows it
      if (head.total <= head.shown && !head.long?.paragraphs) return head;
      const body = rtfBody(bytes, MD_BLOCKS);
      const total = body.cut ? body.marks + 1 : Math.min(MD_BLOCKS, body.marks + 1);
      const longRows = Math.max(head.long?.rows ?? 0, body.longRows ?? 0);
      const long = body.long || longRows ? { long: { paragraphs: body.long ? 1 : 0, rows: longRows } } : {};
      // a paragraph cut inside is the last one shown
      const shown = body.long ? (body.before ?? 0) + 1 : Math.min(MD_BLOCKS, total);
      self.postMessage({ part: { slices: head.slices.slice(0, 1), shown, total, ...(body.rows ? { rows: body.rows } : {}), ...long } });
      const all = await rtfSlices(bytes, MD_BLOCKS, undefined, body);
      return { ...all, slices: all.slices.slice(1), ahead: true };
    }
    case "track":
      return readTrack(decodeText(bytes).text, String(args.ext));
    case "dxf":
      return readDxf(bytes);
    // the drawing read here as the page hands its pieces on (`piece`, then `end`), kept and drawn on
    // the canvas the page hands over, one view at a time
    case "drawing": {
      const reader = new DxfReader(Number(args.size ?? bytes.length));
      let drawing: Drawing | null = null;
      let canvas: OffscreenCanvas | null = null;
      let read: (d: Drawing) => void = () => undefined;
      let failed: (e: unknown) => void = () => undefined;
      const whole = new Promise<Drawing>((resolve, reject) => ((read = resolve), (failed = reject)));
      whole.catch(() => undefined);
      const feed = (piece: Uint8Array, end: boolean) => {
        try {
          reader.push(piece);
          if (end) read((drawing = reader.end()));
        } catch (e) {
          failed(e);
          throw e;
        }
      };
      kept = (a) => {
        if (a.piece || a.end) return void feed((a.piece as Uint8Array) ?? new Uint8Array(0), Boolean(a.end));
        if (a.canvas) return void (canvas = a.canvas as OffscreenCanvas);
        if (!canvas || !drawing) throw new Error("no canvas");
        const f = a.frame as { view: DrawView; w: number; h: number; dpr: number; hidden: string[] };
        canvas.width = Math.round(f.w * f.dpr);
        canvas.height = Math.round(f.h * f.dpr);
        const ctx = canvas.getContext("2d")!;
        ctx.setTransform(f.dpr, 0, 0, f.dpr, 0, 0);
        drawShapes(ctx, drawing, f.view, f.w, f.h, new Set(f.hidden));
      };
      feed(bytes, !args.more);
      const { layers, bounds } = await whole;
      return { layers, bounds };
    }
    case "tiff":
      return tiff(bytes, Number(args.maxPixels));
    default:
      throw new Error(`unknown task ${task}`);
  }
}

// The buffers of the answer's typed arrays: they move to the page instead of being copied, which
// for megabytes takes the page hundreds of milliseconds. Lists of plain values are not walked.
export function buffersOf(value: unknown, into = new Set<ArrayBuffer>()): ArrayBuffer[] {
  if (ArrayBuffer.isView(value)) {
    if (value.buffer instanceof ArrayBuffer) into.add(value.buffer);
  } else if (Array.isArray(value)) {
    if (value.length && typeof value[0] === "object") for (const v of value) buffersOf(v, into);
  } else if (value && typeof value === "object") {
    for (const v of Object.values(value)) if (v && typeof v === "object") buffersOf(v, into);
  }
  return [...into];
}

self.onmessage = async (e: MessageEvent<Request>) => {
  // a library loaded ahead of the task that needs it; the task's own answer is the only one
  if (e.data.task === "warm") {
    if (e.data.args.task === "rtf") void loadRtf().catch(() => undefined);
    if (e.data.args.task === "mailbody") void import("./mailbody").catch(() => undefined);
    return;
  }
  const got = (e.data as { got?: number; bytes?: Uint8Array; error?: string }).got;
  if (got !== undefined) {
    const r = reading.get(got);
    reading.delete(got);
    const { bytes, error } = e.data as { bytes?: Uint8Array; error?: string };
    return r && (error === undefined && bytes ? r.resolve(bytes) : r.reject(new Error(error ?? "not read")));
  }
  const id = e.data.id;
  try {
    const value = await run(e.data);
    self.postMessage({ ok: true, value, id }, { transfer: buffersOf(value) });
  } catch (err) {
    self.postMessage({ ok: false, ...failure(err, e.data.task), id });
  }
};
