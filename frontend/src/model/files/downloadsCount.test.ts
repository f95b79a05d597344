// The count of open downloads by the person's choice.
import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { countedDownloads } from "./ops";

const state = (downloadsCount?: string): AppState =>
  ({
    ...emptyState(),
    me: "u1",
    personalSetup: { u1: { id: "u1", ...(downloadsCount ? { downloadsCount } : {}) } },
    downloads: [
      { id: "d1", name: "a.pdf", path: "/dl/a.pdf", savedAt: "2026-12-20T10:00:00.000Z" },
      { id: "d2", name: "b.pdf", path: "/dl/b.pdf", savedAt: "2026-12-24T10:00:00.000Z" },
      { id: "d3", name: "c.pdf", path: "/dl/c.pdf", savedAt: "2026-12-24T11:00:00.000Z", doneAt: "2026-12-24T12:00:00.000Z" },
    ],
  }) as unknown as AppState;

describe("counting downloads", () => {
  it.each<[string | undefined, string | undefined, number | null]>([
    [undefined, "2026-12-22T00:00:00.000Z", 1],
    ["since", undefined, 2],
    ["all", "2026-12-22T00:00:00.000Z", 2],
    ["off", "2026-12-22T00:00:00.000Z", null],
    ["nonsense", "2026-12-25T00:00:00.000Z", 0],
  ])("choice %j, last seen %j → %j", (choice, seenAt, want) => expect(countedDownloads(state(choice), seenAt)).toBe(want));
});
