import { describe, expect, it } from "vitest";

import { getState, hydrate, whenHydrated } from "./store";

describe("hydration", () => {
  it("a failed load is kept apart from nothing stored and never saves", async () => {
    hydrate({ kind: "failed", error: "state_load: kaputt" });
    await whenHydrated();
    expect(getState()).toMatchObject({ mode: "failed", canSave: false, ready: true });
    hydrate({ kind: "none" });
    expect(getState()).toMatchObject({ mode: "empty", canSave: true });
  });
});
