import { describe, expect, it } from "vitest";

import { swipeMove, swipeOffset } from "./swipe";

describe("swipeOffset", () => {
  it.each<[number, number, number, boolean]>([
    [10, 400, 0, false],
    [12, 400, 0, false],
    [60, 400, 60, false],
    [-60, 400, -60, false],
    [120, 400, 120, true],
    [220, 400, 120 + 100 * 0.35, true],
    // a narrow row: 32 % of 300 pixels
    [96, 300, 96, true],
    [196, 300, 96 + 35, true],
  ])("%d px on a %d px row", (dx, width, offset, crossed) => {
    const r = swipeOffset(dx, width);
    expect(r.offset).toBeCloseTo(offset);
    expect(r.crossed).toBe(crossed);
  });
});

describe("swipeMove", () => {
  const start = { x: 100, y: 100, mode: "undecided" as const, crossed: false };
  it("leaves the row alone when the finger moves vertically first", () => {
    const a = swipeMove(start, 105, 120, 400, () => undefined);
    expect(a.state.mode).toBe("scroll");
    expect(swipeMove(a.state, 300, 120, 400, () => undefined).offset).toBe(0);
  });
  it("vibrates once on crossing the threshold", () => {
    let buzz = 0;
    let s = swipeMove(start, 130, 102, 400, () => buzz++).state;
    for (const x of [240, 260, 280]) s = swipeMove(s, x, 102, 400, () => buzz++).state;
    expect([s.mode, s.crossed, buzz]).toEqual(["swipe", true, 1]);
  });
});
