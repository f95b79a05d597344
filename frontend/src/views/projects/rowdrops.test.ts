import { describe, expect, it } from "vitest";

import { pinsAfterDrop } from "./rowdrops";

describe("dropping projects on a project row", () => {
  it.each([
    ["before a pinned row", ["a", "b", "c"], ["c"], "a", false, ["c", "a", "b"]],
    ["after a pinned row", ["a", "b", "c"], ["a"], "b", true, ["b", "a", "c"]],
    ["on a row not pinned: pinned at the end", ["a"], ["x"], "y", false, ["a", "x"]],
    ["several, the row itself left out", ["a", "b"], ["c", "b"], "b", true, ["a", "b", "c"]],
  ])("%s", (_n, pins, ids, on, after, want) => {
    expect(pinsAfterDrop(pins as string[], ids as string[], on as string, after as boolean)).toEqual(want);
  });
});
