// Taking a record back compares what someone chose, not what was found on disk since.
import { describe, expect, it } from "vitest";
import { applyPatches, carryGuards, diffStates, foundMembers, guardPatches, type Patch } from "./patch";

foundMembers("nodes", ["size", "onDisk"]);

describe("an undo of an inserted record", () => {
  const before = { nodes: [{ id: "k", name: "keep" }], other: [] as { id: string; name: string }[] };
  const after = { nodes: [...before.nodes, { id: "a", name: "Plan.txt" }], other: [{ id: "a", name: "Plan.txt" }] };
  const back = guardPatches(diffStates(after, before), after);
  it.each([
    // what changed since, where; then the records left in the list and how many patches were kept
    ["found members stamped since", "nodes", { size: 4, onDisk: true }, 1, 0],
    ["a chosen member changed since", "nodes", { name: "Umbenannt.txt" }, 2, 1],
    ["both", "nodes", { size: 4, name: "Umbenannt.txt" }, 2, 1],
    ["a list without found members", "other", { size: 4 }, 1, 1],
  ] as const)("%s", (_, list, later, left, keptCount) => {
    const now = { ...after, [list]: after[list].map((r) => (r.id === "a" ? { ...r, ...later } : r)) };
    const kept: Patch[] = [];
    const undone = applyPatches(now, back, undefined, kept);
    expect(undone[list].length).toBe(left);
    expect(kept.length).toBe(keptCount);
  });
});

describe("a change that finishes the person's own", () => {
  const before = { nodes: [] as { id: string; name: string }[] };
  const after = { nodes: [{ id: "a", name: "Plan.txt" }] };
  const back = guardPatches(diffStates(after, before), after);
  const savedAs = { nodes: [{ id: "a", name: "Plan (2).txt" }] };
  it.each([
    ["carried over: the undo still takes the record", true, 0, 0],
    ["not carried: a later rename is kept", false, 1, 1],
  ] as const)("%s", (_, carried, left, keptCount) => {
    const kept: Patch[] = [];
    const undone = applyPatches(savedAs, carried ? carryGuards(back, after, savedAs) : back, undefined, kept);
    expect([undone.nodes.length, kept.length]).toEqual([left, keptCount]);
  });
});
