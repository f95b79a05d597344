// DXF to a flat list of shapes for the canvas: lines, polylines, ellipses, splines, solids, faces and
// hatch boundaries as point lists, circles, arcs, texts and attribute values, each with its layer and
// colour; block references and dimensions (their drawn blocks) in place.
import DxfParser from "dxf-parser";
import ACI from "dxf-parser/dist/AutoCadColorIndex.js";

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
// Entities looked at, block contents counted each time a reference places them: references to
// blocks of references multiply without drawing anything.
const MAX_VISITS = 4 * MAX_SHAPES;
// Degrees of a spline beyond any drawing's: each point costs the square of it.
const MAX_DEGREE = 25;

/* eslint-disable @typescript-eslint/no-explicit-any */
export function readDxf(text: string): Drawing {
  const dxf: any = new DxfParser().parseSync(text);
  if (!dxf) throw new Error("no drawing");
  const layerTable: Record<string, any> = dxf.tables?.layer?.layers ?? {};
  const shapes: Shape[] = [];
  let visits = 0;
  const colorOf = (e: any) => (typeof e.color === "number" ? e.color : (layerTable[e.layer]?.color ?? 0));
  // what a block holds on layer "0" takes the layer of the reference that places it
  const walk = (entities: any[], m: (x: number, y: number) => [number, number], scale: number, depth: number, outer: string | null = null) => {
    for (const e of entities ?? []) {
      if (shapes.length >= MAX_SHAPES || ++visits > MAX_VISITS) return;
      const own = String(e.layer ?? "0");
      const layer = own === "0" && outer ? outer : own;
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
        case "ELLIPSE": {
          const pts = ellipse(e).flatMap(([x, y]) => m(x, y));
          if (pts.length >= 4) shapes.push({ t: "path", layer, color, pts, closed: false });
          break;
        }
        case "SPLINE": {
          const pts = spline(e).flatMap(([x, y]) => m(x, y));
          if (pts.length >= 4) shapes.push({ t: "path", layer, color, pts, closed: Boolean(e.closed) });
          break;
        }
        case "SOLID":
        case "3DFACE": {
          const v: any[] = e.points ?? e.vertices ?? [];
          // a solid's third and fourth corners are stored crosswise
          const order = e.type === "SOLID" ? [0, 1, 3, 2] : [0, 1, 2, 3];
          const pts = order.filter((i) => v[i]).flatMap((i) => m(v[i].x, v[i].y));
          if (pts.length >= 4) shapes.push({ t: "path", layer, color, pts, closed: true });
          break;
        }
        case "DIMENSION": {
          const block = dxf.blocks?.[e.block];
          if (block && depth <= 8) walk(block.entities, m, scale, depth + 1, layer);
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
          walk(block.entities, inner, scale * Math.abs(sx), depth + 1, layer);
          break;
        }
      }
    }
  };
  walk(dxf.entities, (x, y) => [x, y], 1, 0);
  // the parser passes hatches and attributes over: they come from the file's own groups
  const passed = entitiesOf(text, ["HATCH", "ATTRIB"]);
  // a colour index of the file's own groups as the parser's colours; 0 and 256 follow the layer
  const indexed = (layer: string, index: number | null) => (index !== null && index >= 1 && index <= 255 ? ACI[index] : (layerTable[layer]?.color ?? 0));
  for (const h of hatches(passed.get("HATCH")!)) if (shapes.length < MAX_SHAPES) shapes.push({ t: "path", layer: h.layer, color: indexed(h.layer, h.color), pts: h.pts, closed: true });
  for (const a of attributes(passed.get("ATTRIB")!)) if (shapes.length < MAX_SHAPES) shapes.push({ t: "text", ...a, color: indexed(a.layer, a.color) });
  let b: [number, number, number, number] | null = null;
  const grow = (x: number, y: number) => {
    if (!Number.isFinite(x) || !Number.isFinite(y)) return;
    if (!b) b = [x, y, x, y];
    else (b[0] = Math.min(b[0], x)), (b[1] = Math.min(b[1], y)), (b[2] = Math.max(b[2], x)), (b[3] = Math.max(b[3], y));
  };
  for (const s of shapes) {
    if (s.t === "path") for (let i = 0; i < s.pts.length; i += 2) grow(s.pts[i], s.pts[i + 1]);
    else if (s.t === "circle") grow(s.x - s.r, s.y - s.r), grow(s.x + s.r, s.y + s.r);
    // a text reaches about its height up and half its height per character to the right
    else grow(s.x, s.y), grow(s.x + s.h * 0.6 * s.text.length, s.y + s.h);
  }
  const used = new Set(shapes.map((s) => s.layer));
  const layers = [...used].sort().map((name) => ({ name, color: layerTable[name]?.color ?? 0 }));
  return { shapes, layers, bounds: b };
}

const hex = (c: number) => `#${(c & 0xffffff).toString(16).padStart(6, "0")}`;
export const colorOf = (c: number) => (c ? hex(c) : "#e8e8e8");

/** Where world x/y (y up) lie on the canvas: pixels per unit, the world's left and top edge. */
export interface DrawView {
  s: number;
  x: number;
  y: number;
}

/** Draws the drawing's shapes, the layers in `hidden` left out. */
export function drawShapes(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, drawing: Drawing, v: DrawView, w: number, h: number, hidden: Set<string>): void {
  ctx.fillStyle = "#1b1d22";
  ctx.fillRect(0, 0, w, h);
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
}

type P = [number, number];

// An ellipse (or its arc) as points: centre, major axis end relative to it, ratio, start and end
// parameters.
function ellipse(e: any): P[] {
  const cx = e.center?.x ?? 0;
  const cy = e.center?.y ?? 0;
  const ax = e.majorAxisEndPoint?.x ?? 0;
  const ay = e.majorAxisEndPoint?.y ?? 0;
  const r = e.axisRatio ?? 1;
  const t0 = e.startAngle ?? 0;
  let t1 = e.endAngle ?? Math.PI * 2;
  if (t1 <= t0) t1 += Math.PI * 2;
  // no arc of an ellipse goes round more than once
  if (!(t1 - t0 <= Math.PI * 2)) t1 = t0 + Math.PI * 2;
  const steps = Math.max(8, Math.ceil(((t1 - t0) / (Math.PI * 2)) * 96));
  const out: P[] = [];
  for (let i = 0; i <= steps; i++) {
    const t = t0 + ((t1 - t0) * i) / steps;
    const c = Math.cos(t);
    const s = Math.sin(t) * r;
    out.push([cx + ax * c - ay * s, cy + ay * c + ax * s]);
  }
  return out;
}

// A B-spline by de Boor's algorithm over its knots (weights left out); without usable knots its fit
// points or its control polygon.
function spline(e: any): P[] {
  const ctrl: P[] = (e.controlPoints ?? []).map((p: any) => [p.x, p.y]);
  const k: number[] = e.knotValues ?? [];
  const d: number = e.degreeOfSplineCurve ?? 3;
  if (ctrl.length <= d || k.length !== ctrl.length + d + 1 || !(d >= 1 && d <= MAX_DEGREE)) {
    const fit: P[] = (e.fitPoints ?? []).map((p: any) => [p.x, p.y]);
    return fit.length >= 2 ? through(fit) : ctrl;
  }
  const lo = k[d];
  const hi = k[ctrl.length];
  const steps = Math.min(4000, ctrl.length * 16);
  const out: P[] = [];
  for (let i = 0; i <= steps; i++) {
    const u = lo + ((hi - lo) * i) / steps;
    let s = d;
    while (s < ctrl.length - 1 && u >= k[s + 1]) s++;
    const q = ctrl.slice(s - d, s + 1).map((p) => [...p] as P);
    for (let r = 1; r <= d; r++)
      for (let j = d; j >= r; j--) {
        const den = k[j + s - d + 1 + d - r] - k[j + s - d];
        const a = den === 0 ? 0 : (u - k[j + s - d]) / den;
        q[j] = [(1 - a) * q[j - 1][0] + a * q[j][0], (1 - a) * q[j - 1][1] + a * q[j][1]];
      }
    out.push(q[d]);
  }
  return out;
}

// A smooth curve through the points (Catmull-Rom), for a spline given by its fit points only.
function through(pts: P[]): P[] {
  if (pts.length < 3) return pts;
  const out: P[] = [];
  for (let i = 0; i + 1 < pts.length; i++) {
    const [p0, p1, p2, p3] = [pts[Math.max(0, i - 1)], pts[i], pts[i + 1], pts[Math.min(pts.length - 1, i + 2)]];
    for (let k = 0; k < 16; k++) {
      const t = k / 16;
      const t2 = t * t;
      const t3 = t2 * t;
      const c = (a: number, b: number, d: number, e: number) => 0.5 * (2 * b + (d - a) * t + (2 * a - 5 * b + 4 * d - e) * t2 + (3 * b - a - 3 * d + e) * t3);
      out.push([c(p0[0], p1[0], p2[0], p3[0]), c(p0[1], p1[1], p2[1], p3[1])]);
    }
  }
  out.push(pts[pts.length - 1]);
  return out;
}

// The group pairs of each entity of the given types in the file's entity section, for the kinds the
// parser passes over.
type Groups = [number, string][];
function entitiesOf(text: string, types: string[]): Map<string, Groups[]> {
  const out = new Map<string, Groups[]>(types.map((t) => [t, []]));
  const at = text.search(/\n\s*ENTITIES\s*\r?\n/);
  const rest = at < 0 ? "" : text.slice(at);
  if (!types.some((t) => new RegExp(`\\n\\s*${t}\\s*\\r?\\n`).test(rest))) return out;
  const lines = rest.split(/\r?\n/);
  for (let i = 0; i + 1 < lines.length; i += 2) {
    const list = lines[i].trim() === "0" ? out.get(lines[i + 1].trim()) : undefined;
    if (!list) continue;
    const groups: Groups = [];
    for (i += 2; i + 1 < lines.length && lines[i].trim() !== "0"; i += 2) groups.push([Number(lines[i]), lines[i + 1].trim()]);
    list.push(groups);
    i -= 2;
  }
  return out;
}

const ARC_STEPS = 24;

// The boundaries of the hatches: polyline paths by their vertices, edge paths by their line and arc
// edges.
function hatches(list: Groups[]): { layer: string; color: number | null; pts: number[] }[] {
  const out: { layer: string; color: number | null; pts: number[] }[] = [];
  for (const groups of list) {
    let layer = "0";
    let color: number | null = null;
    let path: number[] | null = null;
    let edge = 0;
    let x = 0;
    let arc: { x: number; y: number; r: number; a0: number } | null = null;
    const close = () => {
      if (path && path.length >= 6) out.push({ layer, color, pts: path });
      path = null;
    };
    for (const [code, v] of groups) {
      if (code === 8) layer = v;
      else if (code === 62) color = Number(v);
      else if (code === 92) close(), (path = []);
      else if (code === 72 && path) edge = Number(v);
      else if (code === 10) x = Number(v);
      else if (code === 20 && path) {
        if (edge === 2) arc = { x, y: Number(v), r: 0, a0: 0 };
        else path.push(x, Number(v));
      } else if (code === 40 && arc) arc.r = Number(v);
      else if (code === 50 && arc) arc.a0 = Number(v);
      else if (code === 51 && arc && path) {
        const a1 = Number(v) < arc.a0 ? Number(v) + 360 : Number(v);
        // by count, not by a step added to the angle: far from zero the step adds nothing
        const span = Math.min(360, a1 - arc.a0);
        for (let k = 0; k <= ARC_STEPS && span >= 0; k++) {
          const t = ((arc.a0 + (span * k) / ARC_STEPS) * Math.PI) / 180;
          path.push(arc.x + arc.r * Math.cos(t), arc.y + arc.r * Math.sin(t));
        }
        arc = null;
      } else if (code === 75 || code === 97) close();
    }
    close();
  }
  return out;
}

// The attribute values of block references (a point's number, a room's name), where the file placed
// them; invisible ones left out. Justified text stands at its alignment point.
function attributes(list: Groups[]): { layer: string; color: number | null; x: number; y: number; h: number; text: string }[] {
  const out: { layer: string; color: number | null; x: number; y: number; h: number; text: string }[] = [];
  for (const groups of list) {
    const g = new Map<number, string>();
    for (const [code, v] of groups) if (!g.has(code)) g.set(code, v);
    const value = g.get(1) ?? "";
    if (!value || Number(g.get(70) ?? 0) & 1) continue;
    const aligned = Number(g.get(72) ?? 0) !== 0 || Number(g.get(74) ?? 0) !== 0;
    const x = Number(g.get(aligned && g.has(11) ? 11 : 10));
    const y = Number(g.get(aligned && g.has(21) ? 21 : 20));
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    out.push({ layer: g.get(8) ?? "0", color: g.has(62) ? Number(g.get(62)) : null, x, y, h: Number(g.get(40) ?? 1) || 1, text: value });
  }
  return out;
}
