// GPS tracks (GPX, KML), read and projected in the decode worker, drawn as lines and points on a
// plain canvas with a scale bar; no map tiles, so no outside address is contacted.
import { Maximize } from "lucide-react";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { decodeOnce, TIME_BUDGET } from "./budget";
import { usePanZoom } from "./canvas";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";
import type { Track } from "./track";

function niceLength(m: number): number {
  const p = 10 ** Math.floor(Math.log10(m));
  return [5, 2, 1].map((f) => f * p).find((v) => v <= m) ?? p;
}

export default function TrackView({ file, ext, fail }: KindProps) {
  const geo = useLoaded(async (signal) => decodeOnce<Track>("track", await readAll(file, CAPS.track, signal), { ext }, TIME_BUDGET, undefined, false, signal), fail, [file.key]);
  const { view, handlers, refit } = usePanZoom(
    geo?.bounds ?? null,
    (ctx, v, w, h) => {
      ctx.clearRect(0, 0, w, h);
      if (!geo) return;
      const X = (x: number) => (x - v.x) * v.s;
      const Y = (y: number) => (v.y - y) * v.s;
      ctx.strokeStyle = "#c0392b";
      ctx.lineWidth = 2.5;
      ctx.lineJoin = "round";
      for (const l of geo.lines) {
        ctx.beginPath();
        let px = X(l[0]);
        let py = Y(l[1]);
        ctx.moveTo(px, py);
        // points closer than half a pixel to the last one drawn add nothing but time
        for (let i = 2; i < l.length; i += 2) {
          const x = X(l[i]);
          const y = Y(l[i + 1]);
          if (Math.abs(x - px) < 0.5 && Math.abs(y - py) < 0.5 && i + 2 < l.length) continue;
          ctx.lineTo(x, y);
          px = x;
          py = y;
        }
        ctx.stroke();
      }
      ctx.fillStyle = "#1f5fa8";
      const p = geo.points;
      for (let i = 0; i < p.length; i += 2) {
        ctx.beginPath();
        ctx.arc(X(p[i]), Y(p[i + 1]), 4, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.fillStyle = "#222";
      ctx.font = "12px system-ui, sans-serif";
      for (const n of geo.names) ctx.fillText(n.name, X(n.x) + 6, Y(n.y) - 6);
    },
    [geo],
  );
  if (!geo) return <div className="pv-status">{t("pv.loading")}</div>;
  const metres = view ? niceLength(120 / view.s) : 0;
  const label = metres >= 1000 ? `${(metres / 1000).toLocaleString(currentLocaleTag())} km` : `${metres.toLocaleString(currentLocaleTag())} m`;
  return (
    <>
      <div className="pv-bar">
        <button className="icon-btn" aria-label={t("pv.fit")} data-tip={t("pv.fit")} onClick={refit}><Maximize size={16} aria-hidden /></button>
        <span className="pv-muted" data-testid="pv-track-names">{geo.names.map((n) => n.name).join(", ")}</span>
      </div>
      <div className="pv-track">
        <canvas data-testid="pv-track" aria-label={file.name} {...handlers} />
        {view && metres > 0 && (
          <div className="pv-scale" style={{ width: metres * view.s }} data-testid="pv-scale">
            {label}
          </div>
        )}
      </div>
    </>
  );
}
