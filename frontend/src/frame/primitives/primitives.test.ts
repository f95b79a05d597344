import { describe, expect, it } from "vitest";

import { clampBox, fittingTabs, letterIndex, nextIndex, nextPaneWidth, placePopover, placeTip, towardsSubmenu, visibleRange, type MenuItem } from "./primitives";

const items: MenuItem[] = [{ label: "Öffnen" }, { divider: true }, { label: "Kopieren", disabled: true }, { label: "Umbenennen" }, { label: "Löschen" }];

describe("menus", () => {
  it.each([
    [0, 1, 3],
    [4, 1, 0], // wraps, skips the divider and the disabled item
    [0, -1, 4],
    [3, -1, 0],
  ])("from %i in direction %i → %i", (from, dir, want) => {
    expect(nextIndex(items, from, dir as 1 | -1)).toBe(want);
  });
  it.each([
    [0, "u", 3],
    [3, "l", 4],
    [4, "ö", 0],
    [0, "k", 0], // only a disabled item starts with k
  ])("from %i letter %s → %i", (from, l, want) => {
    expect(letterIndex(items, from, l)).toBe(want);
  });
  it("kept 8 pixels inside", () => {
    expect(clampBox(990, 590, 200, 100, 1000, 600)).toEqual([792, 492]);
    expect(clampBox(-5, 3, 200, 100, 1000, 600)).toEqual([8, 8]);
  });
});

describe("placement", () => {
  it.each([
    [{ left: 10, width: 20, top: 30, bottom: 50 }, { x: 150, y: 56, below: true }],
    [{ left: 500, width: 100, top: 300, bottom: 320 }, { x: 550, y: 294, below: false }],
    [{ left: 980, width: 20, top: 300, bottom: 320 }, { x: 850, y: 294, below: false }],
  ])("tip for %j", (r, want) => {
    expect(placeTip(r, 1000)).toEqual(want);
  });
  it("a popover flips above when there is no room below", () => {
    const anchor = { left: 100, top: 550, bottom: 570, right: 200, width: 100, height: 20 } as DOMRect;
    expect(placePopover(anchor, 200, 120, 1000, 600)).toEqual([100, 426]);
    const high = { ...anchor, top: 100, bottom: 120 } as DOMRect;
    expect(placePopover(high, 200, 120, 1000, 600)).toEqual([100, 124]);
  });
});

describe("pane dividers and virtual lists", () => {
  it.each([
    ["ArrowLeft", false, 270],
    ["ArrowRight", true, 320],
    ["Home", false, 220],
    ["End", false, 440],
    ["ArrowLeft", true, 240],
    ["a", false, null],
  ])("%s shift %s", (key, shift, want) => {
    expect(nextPaneWidth(key, shift, 280, 220, 440)).toBe(want);
  });
  it.each([
    [120, 0, [0, 120]],
    [121, 0, [0, 24]],
    [1000, 4600, [90, 124]],
    [1000, 46000, [990, 1000]],
  ])("%i rows at %i", (count, top, want) => {
    expect(visibleRange(count, top, 600, 46)).toEqual(want);
  });
});

describe("submenu aim", () => {
  const sub = { left: 300, right: 500, top: 100, bottom: 300 };
  it.each([
    [{ x: 250, y: 150 }, true],
    [{ x: 290, y: 99 }, true], // above the submenu, inside the widened corner
    [{ x: 250, y: 60 }, false],
    [{ x: 180, y: 150 }, false], // moved away, back past the start
  ])("%j", (p, want) => {
    expect(towardsSubmenu({ x: 200, y: 150 }, p, sub)).toBe(want);
  });
});

describe("tabs that fit", () => {
  it.each([
    [[80, 80, 80], 240, 3],
    [[80, 80, 80], 239, 1], // room for one beside the more button
    [[80, 80, 80, 80], 300, 2],
    [[80], 10, 0],
  ])("%j in %i", (widths, available, want) => {
    expect(fittingTabs(widths, available, 90)).toBe(want);
  });
});
