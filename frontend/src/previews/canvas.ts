// Pan and zoom of a world drawn on a canvas: the view maps world x/y (y up) to pixels.
import { useEffect, useRef, useState } from "react";

export interface View {
  s: number; // pixels per world unit
  x: number; // world x at the left edge
  y: number; // world y at the top edge
}

export function fit(b: [number, number, number, number] | null, w: number, h: number, margin = 16): View {
  if (!b) return { s: 1, x: 0, y: 0 };
  const [x0, y0, x1, y1] = b;
  const s = Math.min((w - 2 * margin) / Math.max(x1 - x0, 1e-9), (h - 2 * margin) / Math.max(y1 - y0, 1e-9));
  return { s, x: (x0 + x1) / 2 - w / 2 / s, y: (y0 + y1) / 2 + h / 2 / s };
}

// Drag pans, the wheel zooms about the pointer; `draw` runs on every change and on resizing. A
// canvas whose drawing was handed to a worker is drawn by `remote` instead, given the view, its
// size and the pixel ratio.
export function usePanZoom(
  bounds: [number, number, number, number] | null,
  draw: (ctx: CanvasRenderingContext2D, v: View, w: number, h: number) => void,
  deps: unknown[],
  remote?: (v: View, w: number, h: number, dpr: number) => void,
) {
  const [c, ref] = useState<HTMLCanvasElement | null>(null);
  const [view, setView] = useState<View | null>(null);
  const [size, setSize] = useState<[number, number]>([0, 0]);
  const drag = useRef<{ x: number; y: number; v: View } | null>(null);
  useEffect(() => {
    if (!c) return;
    const ro = new ResizeObserver(() => setSize([c.clientWidth, c.clientHeight]));
    ro.observe(c);
    return () => ro.disconnect();
  }, [c]);
  useEffect(() => {
    if (size[0] && !view) setView(fit(bounds, size[0], size[1]));
  }, [size, bounds, view]);
  useEffect(() => {
    if (!c || !view || !size[0]) return;
    const dpr = window.devicePixelRatio || 1;
    if (remote) return remote(view, size[0], size[1], dpr);
    c.width = Math.round(size[0] * dpr);
    c.height = Math.round(size[1] * dpr);
    const ctx = c.getContext("2d")!;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    draw(ctx, view, size[0], size[1]);
  }, [c, view, size, ...deps]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!c) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      setView((v) => {
        if (!v) return v;
        const r = c.getBoundingClientRect();
        const px = e.clientX - r.left;
        const py = e.clientY - r.top;
        const k = Math.exp(-e.deltaY * 0.0015);
        const wx = v.x + px / v.s;
        const wy = v.y - py / v.s;
        const s = v.s * k;
        return { s, x: wx - px / s, y: wy + py / s };
      });
    };
    c.addEventListener("wheel", wheel, { passive: false });
    return () => c.removeEventListener("wheel", wheel);
  }, [c]);
  const handlers = {
    ref,
    onPointerDown: (e: React.PointerEvent) => {
      if (!view) return;
      (e.target as Element).setPointerCapture(e.pointerId);
      drag.current = { x: e.clientX, y: e.clientY, v: view };
    },
    onPointerMove: (e: React.PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      setView({ ...d.v, x: d.v.x - (e.clientX - d.x) / d.v.s, y: d.v.y + (e.clientY - d.y) / d.v.s });
    },
    onPointerUp: () => void (drag.current = null),
  };
  return { canvas: c, view, handlers, refit: () => size[0] && setView(fit(bounds, size[0], size[1])), zoom: (k: number) => setView((v) => v && size[0] ? { s: v.s * k, x: v.x + (size[0] / 2 / v.s) * (1 - 1 / k), y: v.y - (size[1] / 2 / v.s) * (1 - 1 / k) } : v) };
}
