import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { hinweisStore } from "../../frame/notices/hinweise";
import { emptyState, type AppState } from "../../state/store";
import { openPrerequisites, startPrerequisiteWatcher, type Prerequisite } from "./prerequisites";
import type { AccessRow } from "./road";

describe("open prerequisites", () => {
  const signedIn = (extra: Record<string, unknown> = {}) => ({ ...emptyState(), signedIn: true, ...extra }) as AppState;
  const rows = (states: Record<string, AccessRow["state"]>) => Object.entries(states).map(([id, state]) => ({ id, state }) as AccessRow);
  it.each([
    ["nothing outside the real mode", signedIn(), false, rows({ mail: "admin" }), []],
    ["a missing approval", signedIn(), true, rows({ mail: "admin", teams: "ok" }), ["vor.access", "vor.sync.waitTeam"]],
    ["a damaged setup", signedIn({ graph: { teamId: "t", docs: { setup: { unreadable: true } } } }), true, [], ["vor.setupUnreadable"]],
    ["a setup without storage", signedIn({ setup: { completedAt: "x" } }), true, [], ["vor.noStorage"]],
    ["all there", signedIn({ setup: { completedAt: "x", teamId: "t", doraduzaStorage: { driveId: "d" } } }), true, rows({ mail: "ok", teams: "ok" }), []],
  ])("%s", (_n, s, real, access, keys) => expect(openPrerequisites(s, real, access).map((p) => p.key)).toEqual(keys));
});

describe("the watcher", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    hinweisStore.set([]);
  });
  afterEach(() => vi.useRealTimers());
  const p = (key: string, anzahl = 1): Prerequisite => ({ key, was: key, wer: "it", schwere: "warnung", anzahl, aktionen: [] });

  it("reports new and changed prerequisites 400 ms after a change and fixes the ones gone", () => {
    let list = [p("vor.a")];
    let changed = () => undefined as void;
    const stop = startPrerequisiteWatcher({ list: () => list, onChange: (cb) => ((changed = cb), () => undefined) });
    vi.advanceTimersByTime(0);
    expect(hinweisStore.get().map((h) => [h.key, h.anzahl])).toEqual([["vor.a", 1]]);
    list = [p("vor.a"), p("vor.b")];
    changed();
    vi.advanceTimersByTime(399);
    expect(hinweisStore.get()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    // an unchanged one is not reported again
    expect(hinweisStore.get().map((h) => [h.key, h.anzahl]).sort()).toEqual([["vor.a", 1], ["vor.b", 1]]);
    list = [p("vor.b", 3)];
    changed();
    vi.advanceTimersByTime(400);
    expect(hinweisStore.get().map((h) => [h.key, h.anzahl])).toEqual([["vor.b", 2]]);
    stop();
  });
});

describe("the account banner", async () => {
  const { bannerOf } = await import("./AccountBanner");
  it.each([
    [null, 0, null],
    [{ paused: null, pending: 3 }, 0, null],
    [{ paused: "offline", pending: 0 }, 0, null],
    [{ paused: "offline", pending: 2 }, 0, "offline"],
    [{ paused: "auth", pending: 0 }, 0, "auth"],
    [{ paused: null, pending: 0 }, 1, "notices"],
  ] as const)("%j with %i notices → %s", (status, notices, want) => expect(bannerOf(status as never, notices)).toBe(want));
});
