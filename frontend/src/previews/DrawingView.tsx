// Drawings: DXF parsed in the decode worker (DWG first turned into DXF by the native reader),
// drawn on a canvas with pan, zoom and layers on and off.
import { Maximize, Minus, Plus } from "lucide-react";
import { useState } from "react";
import { platform } from "../frame/platform";
import { translate as t } from "../frame/texts/texte";
import { decodeOnce, NoPreview } from "./budget";
import { usePanZoom } from "./canvas";
import type { Drawing } from "./dxf";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

const hex = (c: number) => `#${(c & 0xffffff).toString(16).padStart(6, "0")}`;

export default function DrawingView({ file, ext, fail }: KindProps) {
  const drawing = useLoaded(
    async () => {
      let bytes: Uint8Array;
      if (ext === "dwg") {
        const toDxf = platform.files?.preview?.dwgToDxf;
        if (!file.path || !toDxf) throw new NoPreview("DWG needs a local file");
        bytes = await toDxf(file.path);
      } else bytes = await readAll(file, CAPS.drawing);
      return decodeOnce<Drawing>("dxf", bytes);
    },
    fail,
    [file.key],
  );
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const { handlers, refit, zoom } = usePanZoom(
    drawing?.bounds ?? null,
    (ctx, v, w, h) => {
      ctx.fillStyle = "#1b1d22";
      ctx.fillRect(0, 0, w, h);
      if (!drawing) return;
      const X = (x: number) => (x - v.x) * v.s;
      const Y = (y: number) => (v.y - y) * v.s;
      ctx.lineWidth = 1;
      for (const s of drawing.shapes) {
        if (hidden.has(s.layer)) continue;
        const c = s.color === 0 ? "#e8e8e8" : hex(s.color);
        ctx.strokeStyle = ctx.fillStyle = c === "#000000" ? "#e8e8e8" : c;
        if (s.t === "path") {
          ctx.beginPath();
          ctx.moveTo(X(s.pts[0]), Y(s.pts[1]));
          for (let i = 2; i < s.pts.length; i += 2) ctx.lineTo(X(s.pts[i]), Y(s.pts[i + 1]));
          if (s.closed) ctx.closePath();
          ctx.stroke();
        } else if (s.t === "circle") {
          ctx.beginPath();
          if (s.r === 0) ctx.fillRect(X(s.x) - 1.5, Y(s.y) - 1.5, 3, 3);
          else (ctx.arc(X(s.x), Y(s.y), s.r * v.s, -s.a0, -s.a1, true), ctx.stroke());
        } else {
          const px = s.h * v.s;
          if (px < 3) continue;
          ctx.font = `${px}px system-ui, sans-serif`;
          ctx.fillText(s.text, X(s.x), Y(s.y));
        }
      }
    },
    [drawing, hidden],
  );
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
              <span className="swatch" style={{ background: l.color ? hex(l.color) : "#e8e8e8" }} /> {l.name}
            </label>
          ))}
        </fieldset>
      </div>
    </>
  );
}
