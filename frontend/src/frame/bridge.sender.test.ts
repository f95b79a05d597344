// The sending worker is ended once it stood unused; the next large body starts another.
import { afterAll, beforeAll, expect, it, vi } from "vitest";

import { invoke, SENDER_IDLE_MS, setTransport } from "./bridge";

const life: string[] = [];
class SendingWorker {
  private listeners = new Map<string, ((e: unknown) => void)[]>();
  constructor() {
    life.push("started");
    setTimeout(() => this.emit("message", { data: { ready: true } }));
  }
  addEventListener(type: string, fn: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  emit(type: string, e: unknown) {
    for (const fn of this.listeners.get(type) ?? []) fn(e);
  }
  postMessage(m: { id: number }) {
    const bytes = new TextEncoder().encode('"gesichert"').buffer;
    setTimeout(() => this.emit("message", { data: { id: m.id, status: 200, type: "application/json", bytes } }), 100);
  }
  terminate() {
    life.push("ended");
  }
}

beforeAll(() => {
  vi.useFakeTimers();
  vi.stubGlobal("Worker", SendingWorker);
  setTransport(null, () => ({ label: "main", origin: "tolvenar://localhost", ipc: "ipc://localhost/" }));
});
afterAll(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const save = async () => {
  const done = invoke("state_save", new Uint8Array(2 << 20), { handOver: true });
  await vi.advanceTimersByTimeAsync(200);
  return done;
};

it("is kept while bodies come, ended once unused, and started again for the next", async () => {
  expect(await save()).toBe("gesichert");
  await vi.advanceTimersByTimeAsync(SENDER_IDLE_MS - 500);
  // two at once: the first one's end does not end the worker the second one waits on
  const [a, b] = await Promise.all([save(), save()]);
  expect([a, b, life]).toEqual(["gesichert", "gesichert", ["started"]]);
  await vi.advanceTimersByTimeAsync(SENDER_IDLE_MS);
  expect(life).toEqual(["started", "ended"]);
  expect(await save()).toBe("gesichert");
  expect(life).toEqual(["started", "ended", "started"]);
});
