// DXF to a flat list of shapes for the canvas: lines and polylines as point lists, circles, arcs
// and texts, each with its layer and colour; block references drawn in place.
import DxfParser from "dxf-parser";

export type Shape =
  | { t: "path"; layer: string; color: number; pts: number[]; closed: boolean }
  | { t: "circle"; layer: string; color: number; x: number; y: number; r: number; a0: number; a1: number }
  | { t: "text"; layer: string; color: number; x: number; y: number; h: number; text: string };

export interface Drawing {
  shapes: Shape[];
  layers: { name: string; color: number }[];
  bounds: [number, number, number, number] | null;
}

const MAX_SHAPES = 400_000;

/* eslint-disable @typescript-eslint/no-explicit-any */
export function readDxf(text: string): Drawing {
  const dxf: any = new DxfParser().parseSync(text);
  if (!dxf) throw new Error("no drawing");
  const layerTable: Record<string, any> = dxf.tables?.layer?.layers ?? {};
  const shapes: Shape[] = [];
  const colorOf = (e: any) => (typeof e.color === "number" ? e.color : (layerTable[e.layer]?.color ?? 0));
  const walk = (entities: any[], m: (x: number, y: number) => [number, number], scale: number, depth: number) => {
    for (const e of entities ?? []) {
      if (shapes.length >= MAX_SHAPES) return;
      const layer = String(e.layer ?? "0");
      const color = colorOf(e);
      switch (e.type) {
        case "LINE":
        case "LWPOLYLINE":
        case "POLYLINE": {
          const pts: number[] = [];
          for (const v of e.vertices ?? []) pts.push(...m(v.x, v.y));
          if (pts.length >= 4) shapes.push({ t: "path", layer, color, pts, closed: Boolean(e.shape || e.closed) });
          break;
        }
        case "CIRCLE":
        case "ARC": {
          const [x, y] = m(e.center.x, e.center.y);
          shapes.push({ t: "circle", layer, color, x, y, r: e.radius * scale, a0: e.type === "ARC" ? e.startAngle : 0, a1: e.type === "ARC" ? e.endAngle : Math.PI * 2 });
          break;
        }
        case "POINT": {
          const [x, y] = m(e.position.x, e.position.y);
          shapes.push({ t: "circle", layer, color, x, y, r: 0, a0: 0, a1: Math.PI * 2 });
          break;
        }
        case "TEXT":
        case "MTEXT": {
          const p = e.startPoint ?? e.position;
          if (!p) break;
          const [x, y] = m(p.x, p.y);
          const raw = String(e.text ?? "").replace(/\\P/g, " ").replace(/\\[A-Za-z][^;]*;/g, "").replace(/[{}]/g, "");
          shapes.push({ t: "text", layer, color, x, y, h: (e.textHeight ?? e.height ?? 1) * scale, text: raw });
          break;
        }
        case "INSERT": {
          const block = dxf.blocks?.[e.name];
          if (!block || depth > 8) break;
          const sx = e.xScale ?? 1;
          const sy = e.yScale ?? 1;
          const rot = ((e.rotation ?? 0) * Math.PI) / 180;
          const bx = block.position?.x ?? 0;
          const by = block.position?.y ?? 0;
          const [px, py] = [e.position.x, e.position.y];
          const inner = (x: number, y: number) => {
            const dx = (x - bx) * sx;
            const dy = (y - by) * sy;
            return m(px + dx * Math.cos(rot) - dy * Math.sin(rot), py + dx * Math.sin(rot) + dy * Math.cos(rot));
          };
          walk(block.entities, inner, scale * Math.abs(sx), depth + 1);
          break;
        }
      }
    }
  };
  walk(dxf.entities, (x, y) => [x, y], 1, 0);
  let b: [number, number, number, number] | null = null;
  const grow = (x: number, y: number) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (!b) b = [x, y, x, y];
    else (b[0] = Math.min(b[0], x)), (b[1] = Math.min(b[1], y)), (b[2] = Math.max(b[2], x)), (b[3] = Math.max(b[3], y));
  };
  for (const s of shapes) {
    if (s.t === "path") for (let i = 0; i < s.pts.length; i += 2) grow(s.pts[i], s.pts[i + 1]);
    else if (s.t === "circle") grow(s.x - s.r, s.y - s.r), grow(s.x + s.r, s.y + s.r);
    else grow(s.x, s.y);
  }
  const used = new Set(shapes.map((s) => s.layer));
  const layers = [...used].sort().map((name) => ({ name, color: layerTable[name]?.color ?? 0 }));
  return { shapes, layers, bounds: b };
}
