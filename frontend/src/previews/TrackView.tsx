// GPS tracks (GPX, KML) as GeoJSON, drawn as lines and points on a plain canvas with a scale bar;
// no map tiles, so no outside address is contacted.
import { Maximize } from "lucide-react";
import { useMemo } from "react";
import { append, extent } from "../frame/lists";
import { currentLocaleTag, translate as t } from "../frame/texts/texte";
import { decode } from "./budget";
import { usePanZoom } from "./canvas";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./Body";

type Pos = number[];
interface Feature {
  geometry: { type: string; coordinates: unknown; geometries?: Feature["geometry"][] } | null;
  properties: Record<string, unknown> | null;
}

// Metres east and north of the equator and meridian, squeezed by the latitude of the track.
function projector(lat0: number) {
  const k = Math.cos((lat0 * Math.PI) / 180);
  return (p: Pos): [number, number] => [p[0] * 111_320 * k, p[1] * 110_540];
}

function lines(g: Feature["geometry"], out: { lines: Pos[][]; points: Pos[] }) {
  if (!g) return;
  const c = g.coordinates as never;
  if (g.type === "Point") out.points.push(c);
  else if (g.type === "MultiPoint") append(out.points, c as Pos[]);
  else if (g.type === "LineString") out.lines.push(c);
  else if (g.type === "MultiLineString" || g.type === "Polygon") append(out.lines, c as Pos[][]);
  else if (g.type === "MultiPolygon") for (const p of c as Pos[][][]) append(out.lines, p);
  else if (g.type === "GeometryCollection") for (const x of g.geometries ?? []) lines(x, out);
}

function niceLength(m: number): number {
  const p = 10 ** Math.floor(Math.log10(m));
  return [5, 2, 1].map((f) => f * p).find((v) => v <= m) ?? p;
}

export default function TrackView({ file, ext, fail }: KindProps) {
  const features = useLoaded(
    async () => {
      const { text } = await decode<{ text: string }>("text", await readAll(file, CAPS.track));
      const xml = new DOMParser().parseFromString(text, "application/xml");
      if (xml.querySelector("parsererror")) throw new Error("not XML");
      const tj = await import("@tmcw/togeojson");
      return (ext === "kml" ? tj.kml(xml) : tj.gpx(xml)).features as unknown as Feature[];
    },
    fail,
    [file.key],
  );
  const geo = useMemo(() => {
    if (!features) return null;
    const raw = { lines: [] as Pos[][], points: [] as Pos[] };
    const names: { p: Pos; name: string }[] = [];
    for (const f of features) {
      lines(f.geometry, raw);
      if (f.geometry?.type === "Point" && f.properties?.name) names.push({ p: f.geometry.coordinates as Pos, name: String(f.properties.name) });
    }
    const all = [...raw.points, ...raw.lines.flat()];
    if (!all.length) return { lines: [], points: [], names: [], bounds: null };
    const proj = projector(all.reduce((s, p) => s + p[1], 0) / all.length);
    const L = raw.lines.map((l) => l.map(proj));
    const P = raw.points.map(proj);
    const xs = [...P, ...L.flat()];
    const [x0, x1] = extent(xs.map((p) => p[0]))!;
    const [y0, y1] = extent(xs.map((p) => p[1]))!;
    const bounds: [number, number, number, number] = [x0, y0, x1, y1];
    return { lines: L, points: P, names: names.map((n) => ({ p: proj(n.p), name: n.name })), bounds };
  }, [features]);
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
        l.forEach(([x, y], i) => (i ? ctx.lineTo(X(x), Y(y)) : ctx.moveTo(X(x), Y(y))));
        ctx.stroke();
      }
      ctx.fillStyle = "#1f5fa8";
      for (const [x, y] of geo.points) {
        ctx.beginPath();
        ctx.arc(X(x), Y(y), 4, 0, Math.PI * 2);
        ctx.fill();
      }
      ctx.fillStyle = "#222";
      ctx.font = "12px system-ui, sans-serif";
      for (const n of geo.names) ctx.fillText(n.name, X(n.p[0]) + 6, Y(n.p[1]) - 6);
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
