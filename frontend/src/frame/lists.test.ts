import { describe, expect, it } from "vitest";
import { append, extent } from "./lists";

describe("lists of any size", () => {
  const many = Array.from({ length: 300_000 }, (_, i) => (i * 7919) % 300_001);
  it("appends and measures 300,000 items without overflowing the stack", () => {
    expect(append([1], many)).toHaveLength(300_001);
    expect(extent(many)).toEqual([0, 300_000]);
  });
  it("has no extent for no numbers", () => expect(extent([])).toBeNull());
});
