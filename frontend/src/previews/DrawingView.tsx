// Drawings: DXF parsed in the decode worker (DWG first turned into DXF by the native reader),
// drawn with pan, zoom and layers on and off. The canvas is handed to the worker, which keeps the
// drawing and draws each view there: a large plan took the page hundreds of milliseconds a view.
import { Maximize, Minus, Plus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { platform } from "../frame/platform";
import { translate as t } from "../frame/texts/texte";
import { decodeOnce, NoPreview, openSession, TIME_BUDGET, type Session } from "./budget";
import { usePanZoom, type View } from "./canvas";
import { colorOf, drawShapes, type Drawing } from "./dxf";
import { CAPS } from "./kinds";
import { readAll, readEach, type PreviewFile } from "./source";
import type { KindProps } from "./kind";
import { useSession } from "./useLoaded";

type Outline = Pick<Drawing, "layers" | "bounds">;

// where a canvas cannot move to a worker, the page draws what the worker read
const OFFSCREEN = typeof HTMLCanvasElement !== "undefined" && "transferControlToOffscreen" in HTMLCanvasElement.prototype && typeof OffscreenCanvas !== "undefined";

interface Frame {
  view: View;
  w: number;
  h: number;
  dpr: number;
  hidden: string[];
}

// The time a drawing may take to be read, its reading from disk included.
const READ_BUDGET = 3 * TIME_BUDGET;

// The file goes to the worker piece by piece as it is read, and is read there as it comes: the
// page never holds it whole. A worker that cannot read it stops the reading.
async function streamed(file: PreviewFile, signal: AbortSignal): Promise<Session<Outline>> {
  const s = openSession<Outline>("drawing", new Uint8Array(0), { size: file.size ?? 0, more: true }, undefined, READ_BUDGET);
  let failed: unknown = null;
  s.ready.catch((e) => (failed = e ?? new NoPreview("unreadable")));
  try {
    await readEach(
      file,
      CAPS.drawing,
      (piece, own) => {
        if (failed) throw failed;
        s.ask({ piece }, own ? [piece.buffer as ArrayBuffer] : []).catch(() => undefined);
      },
      signal,
    );
    s.ask({ end: true }).catch(() => undefined);
  } catch (e) {
    s.close();
    throw e;
  }
  return s;
}

export default function DrawingView({ file, ext, fail }: KindProps) {
  const [drawing, setDrawing] = useState<Outline | Drawing | null>(null);
  const session = useSession<Outline>(
    async (live, signal) => {
      setDrawing(null);
      let bytes: Uint8Array;
      if (ext === "dwg") {
        const toDxf = platform.files?.preview?.dwgToDxf;
        if (!file.path || !toDxf) throw new NoPreview("DWG needs a local file");
        bytes = await toDxf(file.path);
        if (!live()) return null;
        if (OFFSCREEN) return openSession<Outline>("drawing", bytes, { size: bytes.length }, undefined, READ_BUDGET);
      } else if (OFFSCREEN) return streamed(file, signal);
      else bytes = await readAll(file, CAPS.drawing, signal);
      if (!live()) return null;
      const d = await decodeOnce<Drawing>("dxf", bytes, {}, TIME_BUDGET, undefined, false, signal);
      if (live()) setDrawing(d);
      return null;
    },
    setDrawing,
    fail,
    [file.key],
  );

  const [hidden, setHidden] = useState<Set<string>>(new Set());
  // one view drawn at a time in the worker; views asked meanwhile are drawn as the latest one
  const frames = useRef<{ busy: boolean; next: Frame | null; moved: HTMLCanvasElement | null }>({ busy: false, next: null, moved: null });
  const send = () => {
    const s = session.current;
    const f = frames.current;
    if (!s || f.busy || !f.next || !f.moved) return;
    const frame = f.next;
    f.next = null;
    f.busy = true;
    s.ask({ frame }).then(
      () => {
        f.busy = false;
        send();
      },
      (e) => session.current === s && fail(e),
    );
  };
  const { canvas, handlers, refit, zoom } = usePanZoom(
    drawing?.bounds ?? null,
    (ctx, v, w, h) => {
      if (drawing && "kind" in drawing) drawShapes(ctx, drawing, v, w, h, hidden);
      else (ctx.fillStyle = "#1b1d22"), ctx.fillRect(0, 0, w, h);
    },
    [drawing, hidden],
    OFFSCREEN && drawing ? (view, w, h, dpr) => ((frames.current.next = { view, w, h, dpr, hidden: [...hidden] }), send()) : undefined,
  );
  // the canvas goes to the worker once, before its first view
  useEffect(() => {
    const s = session.current;
    if (!OFFSCREEN || !canvas || !drawing || !s || frames.current.moved === canvas) return;
    frames.current.moved = canvas;
    const off = canvas.transferControlToOffscreen();
    frames.current.busy = true;
    s.ask({ canvas: off }, [off]).then(
      () => {
        frames.current.busy = false;
        send();
      },
      (e) => session.current === s && fail(e),
    );
  }, [canvas, drawing]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!drawing) return <div className="pv-status">{t("pv.loading")}</div>;
  const toggle = (name: string) => setHidden((h) => {
    const n = new Set(h);
    if (n.has(name)) n.delete(name);
    else n.add(name);
    return n;
  });
  return (
    <>
      <div className="pv-bar">
        <button className="icon-btn" aria-label={t("pv.zoomOut")} data-tip={t("pv.zoomOut")} onClick={() => zoom(1 / 1.4)}><Minus size={16} aria-hidden /></button>
        <button className="icon-btn" aria-label={t("pv.zoomIn")} data-tip={t("pv.zoomIn")} onClick={() => zoom(1.4)}><Plus size={16} aria-hidden /></button>
        <button className="icon-btn" aria-label={t("pv.fit")} data-tip={t("pv.fit")} onClick={refit}><Maximize size={16} aria-hidden /></button>
      </div>
      <div className="pv-drawing">
        <canvas data-testid="pv-drawing" {...handlers} />
        <fieldset className="pv-layers" data-testid="pv-layers">
          <legend>{t("pv.layers")}</legend>
          {drawing.layers.map((l) => (
            <label key={l.name}>
              <input type="checkbox" checked={!hidden.has(l.name)} onChange={() => toggle(l.name)} />
              <span className="swatch" style={{ background: colorOf(l.color) }} /> {l.name}
            </label>
          ))}
        </fieldset>
      </div>
    </>
  );
}
