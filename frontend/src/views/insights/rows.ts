// The rows in sight of a scroller of a known height over rows of a fixed height (one row may be
// taller: a line being edited). Nothing is measured: finding the rows costs neither a layout nor a
// pass over every row, which a list of 100,000 lines paid on each drawing.
import { useState, type UIEvent } from "react";

export interface RowsInSight {
  total: number;
  first: number;
  last: number;
  startOf: (i: number) => number;
  sizeOf: (i: number) => number;
  onScroll: (e: UIEvent<HTMLElement>) => void;
}

export function rowsInSight(count: number, row: number, height: number, overscan: number, scrolled: number, tall = -1, extra = 0): Omit<RowsInSight, "onScroll"> {
  const more = tall >= 0 && tall < count ? extra : 0;
  const startOf = (i: number) => i * row + (more && i > tall ? more : 0);
  const indexAt = (y: number) => {
    const i = Math.floor(y / row);
    return more && i > tall ? Math.max(tall, Math.floor((y - more) / row)) : i;
  };
  const total = count * row + more;
  // a list that became shorter than where it was scrolled to shows its end
  const top = Math.max(0, Math.min(scrolled, total - height));
  return {
    total,
    first: Math.max(0, indexAt(top) - overscan),
    last: Math.min(count - 1, indexAt(top + height) + overscan),
    startOf,
    sizeOf: (i) => row + (i === tall ? more : 0),
  };
}

export function useRowsInSight(count: number, row: number, height: number, overscan: number, tall = -1, extra = 0): RowsInSight {
  // kept in whole rows, so a scroll within a row draws nothing anew
  const [scrolled, setScrolled] = useState(0);
  return { ...rowsInSight(count, row, height, overscan, scrolled, tall, extra), onScroll: (e) => setScrolled(Math.floor(e.currentTarget.scrollTop / row) * row) };
}
