// A task whose library loads slowly keeps its worker: loaded ahead, used again for the next file,
// ended after a failure or a minute unused; other tasks end theirs with the answer.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { decode, decodeInParts, decodeOnce, KEEP_MS, NoPreview, openSession, OverBudget, TIME_BUDGET, warmDecoder } from "./budget";

const workers: FakeWorker[] = [];
class FakeWorker {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  tasks: string[] = [];
  ended = false;
  constructor() {
    workers.push(this);
  }
  postMessage(m: { task: string; args: Record<string, unknown>; id?: number }) {
    this.tasks.push(m.task);
    // loading ahead answers nothing, nor does a question told to hang
    if (m.task === "warm" || m.args.hang) return;
    setTimeout(() => this.onmessage?.({ data: m.args.fail ? { ok: false, error: "kaputt", id: m.id } : { ok: true, value: m.args.value ?? m.task, id: m.id } }));
  }
  terminate() {
    this.ended = true;
  }
}

beforeAll(() => vi.stubGlobal("Worker", FakeWorker));
afterAll(() => vi.unstubAllGlobals());

const none = new Uint8Array(0);

describe("decode workers", () => {
  it("keep a slow library's worker, loaded ahead, for the next file of its kind", async () => {
    warmDecoder("rtf");
    const first = workers.at(-1)!;
    expect(first.tasks).toEqual(["warm"]);
    expect(await decode("rtf", none)).toBe("rtf");
    expect(await decode("rtf", none)).toBe("rtf");
    expect(first.tasks).toEqual(["warm", "rtf", "rtf"]);
    expect(first.ended).toBe(false);
    warmDecoder("rtf");
    expect(workers.at(-1)).toBe(first);
  });

  it("end a kept worker after a failure, and any other task's worker with its answer", async () => {
    const kept = workers.at(-1)!;
    await expect(decode("rtf", none, { fail: true })).rejects.toThrow("kaputt");
    expect(kept.ended).toBe(true);
    expect(await decode("markdown", none)).toBe("markdown");
    expect(workers.at(-1)!.ended).toBe(true);
    await decode("rtf", none);
    expect(workers.at(-1)).not.toBe(kept);
  });

  it("end a kept worker once it stood unused for its time", async () => {
    vi.useFakeTimers();
    try {
      const p = decode("rtf", none);
      await vi.advanceTimersByTimeAsync(1);
      await p;
      const w = workers.at(-1)!;
      await vi.advanceTimersByTimeAsync(KEEP_MS - 10);
      expect(w.ended).toBe(false);
      await vi.advanceTimersByTimeAsync(20);
      expect(w.ended).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  // the view moved on: its worker ends at once, kept kind or not, and a task asked after it never starts
  it.each([
    ["markdown", (signal: AbortSignal) => decode("markdown", none, {}, TIME_BUDGET, undefined, signal)],
    ["rtf", (signal: AbortSignal) => decodeInParts("rtf", none, () => undefined, TIME_BUDGET, signal)],
    ["eml", (signal: AbortSignal) => decodeOnce("eml", none, {}, TIME_BUDGET, undefined, false, signal)],
  ])("end a %s worker when the view moves on", async (task, start) => {
    const moved = new AbortController();
    const p = start(moved.signal);
    const w = workers.find((x) => !x.ended && x.tasks.at(-1) === task)!;
    moved.abort();
    await expect(p).rejects.toBeInstanceOf(NoPreview);
    expect(w.ended).toBe(true);
    const count = workers.length;
    await expect(start(moved.signal)).rejects.toBeInstanceOf(NoPreview);
    expect(workers.length).toBe(count);
  });
});

describe("a worker kept for one file", () => {
  it("answers each question as asked, and ends when the file is left", async () => {
    const s = openSession("book", none, {});
    const w = workers.at(-1)!;
    expect(await s.ready).toBe("book");
    expect(await Promise.all([s.ask({ value: 1 }), s.ask({ value: 2 })])).toEqual([1, 2]);
    s.close();
    expect(w.ended).toBe(true);
    await expect(s.ask({ value: 3 })).rejects.toThrow();
  });

  it("fails every waiting question and ends once one outlasts the budget", async () => {
    vi.useFakeTimers();
    try {
      const s = openSession("book", none, {}, undefined, 1000);
      const w = workers.at(-1)!;
      await vi.advanceTimersByTimeAsync(1);
      await s.ready;
      const hung = s.ask({ hang: true });
      const other = s.ask({ hang: true });
      const both = Promise.allSettled([hung, other]);
      await vi.advanceTimersByTimeAsync(1001);
      expect((await both).map((r) => r.status === "rejected" && r.reason instanceof OverBudget)).toEqual([true, true]);
      expect(w.ended).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
