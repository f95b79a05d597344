import { describe, expect, it } from "vitest";

import { rowsInSight } from "./rows";

describe("the rows in sight", () => {
  // 1,000 rows of 30 px in 480 px, 2 rows beyond the sight on each side
  it.each([
    ["at the top", 0, -1, { first: 0, last: 18, total: 30_000 }],
    ["scrolled to row 100", 3000, -1, { first: 98, last: 118, total: 30_000 }],
    ["past the end", 99_999, -1, { first: 982, last: 999, total: 30_000 }],
    ["row 50 taller, before it", 600, 50, { first: 18, last: 38, total: 30_044 }],
    ["row 50 taller, after it", 3044, 50, { first: 98, last: 118, total: 30_044 }],
    ["row 50 taller, inside it", 1530, 50, { first: 48, last: 67, total: 30_044 }],
  ])("%s", (_, scrolled, tall, want) => {
    const r = rowsInSight(1000, 30, 480, 2, scrolled, tall, 44);
    expect({ first: r.first, last: r.last, total: r.total }).toEqual(want);
  });

  it("places the rows after a taller one lower by its extra height", () => {
    const r = rowsInSight(1000, 30, 480, 2, 0, 50, 44);
    expect([49, 50, 51, 999].map((i) => [r.startOf(i), r.sizeOf(i)])).toEqual([
      [1470, 30],
      [1500, 74],
      [1574, 30],
      [30_014, 30],
    ]);
    expect(r.startOf(999) + r.sizeOf(999)).toBe(r.total);
  });

  it("has no rows of an empty list", () => {
    const r = rowsInSight(0, 30, 480, 2, 300);
    expect([r.first, r.last, r.total]).toEqual([0, -1, 0]);
  });
});
