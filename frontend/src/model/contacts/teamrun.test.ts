import { describe, expect, it } from "vitest";

import { ensureDeviceKey, teamStep } from "./teamrun";

const memory = () => {
  const m = new Map<string, unknown>();
  return { m, kv: { get: async (k: string) => m.get(k) ?? null, set: async (k: string, v: unknown) => void m.set(k, v) } };
};

describe("the team pass after a pull", () => {
  it("makes the device key once and keeps it; a damaged one is made anew", async () => {
    const { m, kv } = memory();
    const first = await ensureDeviceKey(kv, 1_700_000_000_000, () => 0.5);
    expect(first).toMatch(/^g-[0-9a-z]{12}$/);
    expect(await ensureDeviceKey(kv, 1_800_000_000_000, () => 0.1)).toBe(first);
    m.set("personen.device", "kaputt");
    expect(await ensureDeviceKey(kv)).not.toBe("kaputt");
  });

  it.each([
    ["no setup anchor", { team: { id: "t", displayName: "T" } }],
    ["no team", { setup: { anchor: "team:g" } }],
  ])("skips with %s, touching nothing", async (_, snap) => {
    const { m, kv } = memory();
    const state = { me: "u1", people: [{ id: "u1", name: "A", graph: { id: "00000000-0000-0000-0000-000000000001" } }] };
    const graph = { request: async () => Promise.reject(new Error("no request expected")) };
    expect(await teamStep({ graph: graph as never, kv, state: state as never, snap: snap as never })).toBe(false);
    expect(m.size).toBe(0);
  });
});
