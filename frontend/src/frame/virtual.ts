// A virtual list's scroller size as the resize observer reports it once the browser has laid the
// scroller out, before that frame is painted. The list library's own way reads the size as the
// list mounts, which forces a layout of the whole new view in the middle of the commit; the list
// starts from its `initialRect` instead.
import type { Virtualizer } from "@tanstack/react-virtual";
import { useEffect, useState } from "react";

export interface Rect {
  width: number;
  height: number;
}

export function laidOutRect<E extends Element>(onRect?: (r: Rect) => void): (v: Virtualizer<E, Element>, cb: (r: Rect) => void) => (() => void) | undefined {
  return (v, cb) => {
    const el = v.scrollElement;
    if (!el || typeof ResizeObserver !== "function") return undefined;
    const ro = new ResizeObserver(() => {
      // read before the list renders at the new size, which leaves the layout to be done again
      const r = { width: el.clientWidth, height: el.clientHeight };
      cb(r);
      onRect?.(r);
    });
    ro.observe(el);
    return () => ro.disconnect();
  };
}

// True from the frame after the list's first paint. A list attached to its scroller then sets the
// scroller's offset and reads its height; doing so as the list mounts forces a layout of the whole
// new view in the middle of the commit.
export function usePainted(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let id = requestAnimationFrame(() => (id = requestAnimationFrame(() => setPainted(true))));
    return () => cancelAnimationFrame(id);
  }, []);
  return painted;
}
