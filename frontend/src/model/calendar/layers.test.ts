import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { laneColumns, layerPeople, readLayers, readSide } from "./layers";

describe("layers", () => {
  it.each([
    ["nothing stored: the scope's defaults", null, "company", { events: true, work: false, acts: false, people: null, split: false }],
    ["a stored choice over the defaults", { split: true, people: ["u2"] }, "personal", { events: true, work: true, acts: true, people: ["u2"], split: true }],
    ["foreign values keep the defaults; an empty list means the default people", { events: "ja", people: [] }, "personal", { events: true, work: true, acts: true, people: ["u1"], split: false }],
    ["everyone chosen in the personal scope stays everyone", { people: null }, "personal", { events: true, work: true, acts: true, people: null, split: false }],
    ["no working time in a project", { work: true }, "project", { events: true, work: false, acts: true, people: null, split: false }],
  ] as const)("%s", (_, raw, scope, want) => expect(readLayers(raw, scope, "u1")).toEqual(want));

  const s: AppState = { ...emptyState(), me: "u2", people: [{ id: "u1", name: "Zora" }, { id: "u2", name: "Max" }, { id: "u3", name: "Anna" }, { id: "u4", name: "Gone", hidden: true }] };
  it("lists the viewer first, then by name, leaving out people no longer there", () => {
    expect(layerPeople(s, { ...readLayers(null, "company", "u2") })).toEqual(["u2", "u3", "u1"]);
    expect(layerPeople(s, { ...readLayers({ people: ["u1", "u4", "u9"] }, "company", "u2") })).toEqual(["u1"]);
  });

  it("splits each day into one lane per person, only for two or more", () => {
    expect(laneColumns(["d1", "d2"], ["a", "b"], true)).toEqual([
      { day: "d1", personId: "a" },
      { day: "d1", personId: "b" },
      { day: "d2", personId: "a" },
      { day: "d2", personId: "b" },
    ]);
    expect(laneColumns(["d1"], ["a"], true)).toEqual([{ day: "d1", personId: null }]);
    expect(laneColumns(["d1"], ["a", "b"], false)).toEqual([{ day: "d1", personId: null }]);
  });
});

describe("readSide", () => {
  it.each<[string, unknown, boolean, { open: boolean; width: number }]>([
    ["nothing stored: open at 248 on the desktop", null, false, { open: true, width: 248 }],
    ["nothing stored on a phone: closed", undefined, true, { open: false, width: 248 }],
    ["a stored choice", { open: false, width: 300 }, false, { open: false, width: 300 }],
    ["too narrow", { width: 120 }, false, { open: true, width: 208 }],
    ["too wide", { width: 900 }, false, { open: true, width: 360 }],
    ["not a number", { open: "yes", width: "wide" }, false, { open: true, width: 248 }],
  ])("%s", (_, raw, phone, want) => expect(readSide(raw, phone)).toEqual(want));
});
