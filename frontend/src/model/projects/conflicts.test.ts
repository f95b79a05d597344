// A change made elsewhere at the same time that lost against the earlier version: kept or taken over.
import { describe, expect, it } from "vitest";

import { performOp } from "../../state/op";
import { emptyState, type AppState } from "../../state/store";
import { settleConflictOp } from "./ops";
import type { Project } from "./records";

const NOW = new Date("2026-12-25T10:00:00Z");
const start = (): AppState =>
  ({
    ...emptyState(),
    me: "u1",
    doraduza: [
      {
        id: "p1",
        name: "Halle",
        ownerId: "u1",
        memberIds: ["u1"],
        roles: [{ key: "bauherr", label: "Bauherr", contactIds: [], personIds: [] }],
        conflicts: { ownerId: { u2: { value: "u3", by: "u2", byName: "Ben Kurz" } }, "roles.bauherr": { u2: { value: ["c1"], by: "u2", byName: "Ben Kurz" } } },
      },
    ],
  }) as unknown as AppState;
const settle = (field: string, choice: "keep" | "adopt") => performOp(start(), settleConflictOp, { id: "p1", field, who: "u2", choice }, { now: NOW, me: "u1", uid: () => "x" });
const project = (s: AppState) => s.doraduza[0] as Project;

describe("settling a concurrent change", () => {
  it.each<[string, string, "keep" | "adopt", Partial<Project> | null]>([
    ["taking over the other lead makes them lead and member", "ownerId", "adopt", { ownerId: "u3", memberIds: ["u3", "u1"] }],
    ["keeping the lead stamps it as chosen now", "ownerId", "keep", { ownerId: "u1", stamps: { ownerId: { at: NOW.toISOString(), by: "u1" } } }],
    ["keeping a role leaves it as it is", "roles.bauherr", "keep", { ownerId: "u1", roles: start().doraduza[0].roles }],
    ["a role cannot be taken over from the notice", "roles.bauherr", "adopt", null],
  ])("%s", (_n, field, choice, want) => {
    const { state, result } = settle(field, choice);
    expect(result.ok).toBe(want !== null);
    if (!want) return;
    expect(project(state)).toMatchObject(want);
    // the notice is gone; the other field's stays
    expect(Object.keys(project(state).conflicts ?? {})).toEqual(["ownerId", "roles.bauherr"].filter((f) => f !== field));
  });

  it("the last one settled removes the record of conflicts", () => {
    let s = start();
    for (const field of ["ownerId", "roles.bauherr"]) s = performOp(s, settleConflictOp, { id: "p1", field, who: "u2", choice: "keep" }).state;
    expect(project(s).conflicts).toBeUndefined();
  });
});
