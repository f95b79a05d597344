// A large body the caller gives up goes to the sending worker; one the worker could not send
// comes back and goes from the page, which sends every later one itself.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { invoke, setTransport } from "./bridge";

const fromPage: Uint8Array[] = [];
const toWorker: Uint8Array[] = [];
let workerSends = true;

class SendingWorker {
  private listeners = new Map<string, ((e: unknown) => void)[]>();
  constructor() {
    setTimeout(() => this.emit("message", { data: { ready: true } }));
  }
  addEventListener(type: string, fn: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  emit(type: string, e: unknown) {
    for (const fn of this.listeners.get(type) ?? []) fn(e);
  }
  postMessage(m: { id: number; body: Uint8Array }, transfer: ArrayBuffer[]) {
    // what a worker receives: the bytes moved, the page's view of them emptied
    const body = structuredClone(m.body, { transfer });
    toWorker.push(body);
    const bytes = new TextEncoder().encode('"gesichert"').buffer;
    const answer = workerSends ? { id: m.id, status: 200, type: "application/json", bytes } : { id: m.id, refused: true, body };
    setTimeout(() => this.emit("message", { data: answer }));
  }
}

beforeAll(() => {
  vi.stubGlobal("Worker", SendingWorker);
  vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
    fromPage.push(new Uint8Array(init.body as Uint8Array));
    return new Response('"von der Seite"', { headers: { "content-type": "application/json" } });
  });
  setTransport(null, () => ({ label: "main", origin: "tolvenar://localhost", ipc: "ipc://localhost/" }));
});
afterAll(() => vi.unstubAllGlobals());

const body = (n: number, b: number) => new Uint8Array(n).fill(b);
// bodies compared by length and digest: the matcher's walk over 2 MB took seconds per body
const digest = (b: Uint8Array) => ({ length: b.byteLength, sha256: createHash("sha256").update(b).digest("hex") });
const digests = (bodies: Uint8Array[]) => bodies.map(digest);

describe("large bodies", () => {
  it("are moved to the worker when given up, small ones and kept ones go from the page", async () => {
    const big = body(2 << 20, 1);
    expect(await invoke("state_save", big, { handOver: true })).toBe("gesichert");
    expect(big.byteLength).toBe(0);
    expect(digest(toWorker[0])).toEqual(digest(body(2 << 20, 1)));
    expect(await invoke("files_write", body(2 << 20, 2))).toBe("von der Seite");
    expect(await invoke("state_save", body(10, 3), { handOver: true })).toBe("von der Seite");
    expect(digests(fromPage)).toEqual(digests([body(2 << 20, 2), body(10, 3)]));
  });

  it("one the worker could not send goes again from the page, and so do all after it", async () => {
    workerSends = false;
    fromPage.length = 0;
    toWorker.length = 0;
    expect(await invoke("state_save", body(2 << 20, 4), { handOver: true })).toBe("von der Seite");
    expect(await invoke("state_save", body(2 << 20, 5), { handOver: true })).toBe("von der Seite");
    expect(toWorker).toHaveLength(1);
    expect(digests(fromPage)).toEqual(digests([body(2 << 20, 4), body(2 << 20, 5)]));
  });
});
