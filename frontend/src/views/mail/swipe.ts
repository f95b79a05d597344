// Swiping a list row on touch screens: a dead zone, then the row follows the finger up to the
// threshold and beyond it with resistance; vertical movement first leaves the list scrolling.
export const DEAD_ZONE = 12;
const RESISTANCE = 0.35;

export const thresholdOf = (width: number) => Math.min(120, 0.32 * width);

export function swipeOffset(dx: number, width: number): { offset: number; crossed: boolean } {
  const d = Math.abs(dx);
  if (d <= DEAD_ZONE) return { offset: 0, crossed: false };
  const th = thresholdOf(width);
  const off = d <= th ? d : th + (d - th) * RESISTANCE;
  return { offset: Math.sign(dx) * off, crossed: d >= th };
}

export type SwipeState = { x: number; y: number; mode: "undecided" | "swipe" | "scroll"; crossed: boolean };

// The gesture's next state for a move to (x, y); `vibrate` once when the threshold is crossed.
export function swipeMove(s: SwipeState, x: number, y: number, width: number, vibrate: () => void): { state: SwipeState; offset: number } {
  const dx = x - s.x;
  const dy = y - s.y;
  let mode = s.mode;
  if (mode === "undecided" && Math.max(Math.abs(dx), Math.abs(dy)) > DEAD_ZONE) mode = Math.abs(dy) > Math.abs(dx) ? "scroll" : "swipe";
  if (mode !== "swipe") return { state: { ...s, mode }, offset: 0 };
  const r = swipeOffset(dx, width);
  if (r.crossed && !s.crossed) vibrate();
  return { state: { ...s, mode, crossed: r.crossed }, offset: r.offset };
}
