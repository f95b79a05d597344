// A small workspace for model tests: a store, two people, and helpers to run operations on it.
import { afterEach, beforeEach, vi } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { createStateStore, emptyState, type AppState } from "../state/store";
import { runOp, type Op, type OpResult } from "../state/op";

export function workspace(extra: Partial<AppState> = {}) {
  const store = createStateStore();
  const state: AppState = {
    ...emptyState(),
    me: "u1",
    company: { id: "co", name: "Berg Bau", domain: "berg.example", sharedMailboxId: "", teamName: "" },
    people: [
      { id: "u1", name: "Anna Berg", email: "anna@berg.example", msRoles: ["team-member"] },
      { id: "u2", name: "Ben Wolf", email: "ben@berg.example", msRoles: ["team-member"] },
    ],
    ...extra,
  };
  store.startReal(state);
  const run = <I, R extends OpResult>(op: Op<I, R>, input: I): R => runOp(op, input, store);
  return { store, run, get: () => store.getState() };
}

// Fake timers at a fixed local time, German texts, for every test of the file.
export function useFixedDate(date: Date): void {
  beforeEach(async () => {
    vi.useFakeTimers();
    vi.setSystemTime(date);
    await applyLanguage("de");
  });
  afterEach(() => vi.useRealTimers());
}
