import { describe, expect, it } from "vitest";

import { mirrored, type DiskKv, type KvStorage } from "./mirror";

// A disk whose writes finish only when the test lets them.
function slowDisk() {
  const written: Array<[string, string | null]> = [];
  const waiting: Array<() => void> = [];
  const disk: DiskKv = {
    all: async () => Object.fromEntries(written.filter(([, v]) => v !== null) as Array<[string, string]>),
    put: (key, value) =>
      new Promise<void>((resolve) =>
        waiting.push(() => {
          written.push([key, value]);
          resolve();
        }),
      ),
  };
  const finishOne = async () => {
    waiting.shift()?.();
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { disk, written, waiting, finishOne };
}

const memory = (refuse = false): KvStorage & { m: Map<string, string> } => {
  const m = new Map<string, string>();
  return {
    m,
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => {
      if (refuse) throw new Error("quota");
      m.set(k, v);
    },
  };
};

describe("a mirrored key", () => {
  it("writes to the disk one at a time and only the newest value after the running one", async () => {
    const d = slowDisk();
    const s = mirrored(memory(), d.disk);
    s.setItem("k", "a");
    s.setItem("k", "b");
    s.setItem("k", "c");
    s.setItem("other", "x");
    // one write per key in flight
    expect(d.waiting).toHaveLength(2);
    let settled = false;
    void s.settled().then(() => (settled = true));
    await d.finishOne();
    await d.finishOne();
    await d.finishOne();
    expect(d.written).toEqual([["k", "a"], ["other", "x"], ["k", "c"]]);
    expect(settled).toBe(true);
    expect(await s.fromDisk("k")).toBe("c");
  });

  it("keeps what the page's storage refused, on the disk and for later reads", async () => {
    const d = slowDisk();
    const local = memory(true);
    const s = mirrored(local, d.disk);
    expect(() => s.setItem("k", "v")).toThrow("quota");
    expect(s.getItem("k")).toBe("v");
    await d.finishOne();
    expect(d.written).toEqual([["k", "v"]]);
  });

  it("is the page's storage alone without a disk", async () => {
    const local = memory();
    const s = mirrored(local, undefined);
    s.setItem("k", "v");
    expect(local.m.get("k")).toBe("v");
    expect(await s.fromDisk("k")).toBeNull();
    await s.settled();
  });
});
