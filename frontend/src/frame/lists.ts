// List helpers for data of any size: spreading a long list into a call's arguments overflows the
// engine's stack (from about 125,000 items in Chromium), these loop instead.

// Appends `items` to `into` and returns `into`.
export function append<T>(into: T[], items: Iterable<T>): T[] {
  for (const x of items) into.push(x);
  return into;
}

// The smallest and largest of the numbers, or null for none.
export function extent(values: Iterable<number>): [number, number] | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of values) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return lo <= hi ? [lo, hi] : null;
}
