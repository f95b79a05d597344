import { beforeEach, describe, expect, it } from "vitest";

import { getHinweise, resetHinweise } from "../../frame/notices/hinweise";
import { emptyState } from "../../state/store";
import type { Kv } from "../graph/mailbox";
import { Queue, type NewOperation, type Operation } from "./queue";
import { createGraphHttp } from "../graph/http";
import { createRunner, outcomeOf, registerExecutors, type Outcome } from "./run";
import { markRecord, pushSyncEntry } from "./state";

function memKv(): Kv & { data: Map<string, unknown> } {
  const data = new Map<string, unknown>();
  return { data, get: async (k) => structuredClone(data.get(k) ?? null), set: async (k, v) => void (v === null ? data.delete(k) : data.set(k, structuredClone(v))) };
}

let clock = 1_000_000;
const now = () => clock;
const queue = (kv = memKv()) => new Queue(kv, { now });

describe("enqueueing", () => {
  const patch = (fields: Record<string, unknown>, base: Record<string, unknown>): NewOperation => ({ kind: "task.patch", ref: "t1", fields, base });
  it.each<[string, NewOperation[], Partial<Operation>[]]>([
    ["a patch under a queued create is dropped", [{ kind: "task.create", ref: "t1" }, patch({ title: "b" }, { title: "a" })], [{ key: "task.create:t1" }]],
    ["two patches merge: new fields over old, old base over new", [patch({ title: "b" }, { title: "a" }), patch({ title: "c", due: "x" }, { title: "b", due: null })], [{ fields: { title: "c", due: "x" }, base: { title: "a", due: null } }]],
    ["a change and its way back removes the operation", [patch({ title: "b" }, { title: "a" }), patch({ title: "a" }, { title: "b" })], []],
    ["a cancel removes the unstarted operation", [{ kind: "task.create", ref: "t1" }, { cancel: "task.create:t1" }], []],
    ["a project document without fields merges its data only", [{ kind: "project.doc", ref: "p1", data: { a: 1 } }, { kind: "project.doc", ref: "p1", data: { b: 2 } }], [{ key: "project.doc:p1", data: { a: 1, b: 2 } }]],
  ])("%s", async (_n, ops, want) => {
    const q = queue();
    await q.enqueue(ops);
    expect(q.ops).toMatchObject(want);
    expect(q.ops).toHaveLength(want.length);
  });

  it("a sent mail waits 10 s and a plan deletion 60 s; the queue persists and reloads running ones as unknown", async () => {
    const kv = memKv();
    const q = queue(kv);
    await q.enqueue([{ kind: "mail.send", ref: "m1" }, { kind: "plan.delete", ref: "p1" }, { kind: "task.patch", ref: "t1", fields: { a: 1 }, base: { a: 0 } }]);
    expect(q.ops.map((o) => o.nextAt - clock)).toEqual([10_000, 60_000, 0]);
    q.ops[2].started = true;
    await q.persist();
    const again = queue(kv);
    await again.load();
    expect(again.ops.map((o) => [o.key, !!o.started, !!o.unknown])).toEqual([
      ["mail.send:m1", false, false],
      ["plan.delete:p1", false, false],
      ["task.patch:t1", false, true],
    ]);
  });

  it("runs containers first, then the oldest", async () => {
    const q = queue();
    await q.enqueue([{ kind: "task.create", ref: "t2" }]);
    clock += 1;
    await q.enqueue([{ kind: "project.folder", ref: "p1" }, { kind: "task.create", ref: "t1" }, { kind: "bucket.create", ref: "b1" }]);
    const order: string[] = [];
    for (let op = q.next(new Set()); op; op = q.next(new Set())) order.push(op.key), q.remove(op);
    expect(order).toEqual(["project.folder:p1", "bucket.create:b1", "task.create:t2", "task.create:t1"]);
  });
});

describe("Graph answers", () => {
  const res = (status: number, headers: Record<string, string> = {}) => ({ status, headers, body: { error: { code: `C${status}`, message: "m" } } });
  it.each<[string, string, number, Record<string, string>, Partial<Outcome>]>([
    ["no connection", "PATCH", 0, {}, { result: "offline", unknown: true }],
    ["401", "PATCH", 401, {}, { result: "auth" }],
    ["403 on Planner", "PATCH", 403, {}, { result: "member" }],
    ["409", "PATCH", 409, {}, { result: "conflict", text: "PATCH /x: 409 C409 m" }],
    ["412", "PATCH", 412, {}, { result: "conflict" }],
    ["423", "PUT", 423, {}, { result: "retry", waitMs: 60_000, error: "Datei ist gerade geöffnet, nächster Versuch in einer Minute" }],
    ["429 with a wait", "POST", 429, { "retry-after": "7" }, { result: "retry", waitMs: 7000, unknown: false }],
    ["502 of a write may have reached the server", "POST", 502, {}, { result: "retry", unknown: true }],
    ["503 did not", "POST", 503, {}, { result: "retry", unknown: false }],
    ["400", "PATCH", 400, {}, { result: "failed", text: "PATCH /x: 400 C400 m" }],
  ])("%s", (_n, method, status, headers, want) => {
    const path = want.result === "member" ? "/planner/tasks/1?x=1" : "/x?$select=a";
    expect(outcomeOf(method, path, res(status, headers))).toMatchObject(want);
  });
  it.each<[string, () => Promise<string>, (u: string, i: RequestInit) => Promise<Response>, boolean]>([
    ["no token: the write never left the page", () => Promise.reject(new Error("keyring: timeout")), () => Promise.reject(new Error("never called")), false],
    ["the connection broke: the write may have arrived", async () => "t", () => Promise.reject(new TypeError("Load failed")), true],
  ])("%s", async (_n, token, fetch, unknown) => {
    const graph = createGraphHttp({ baseUrl: "https://graph.test/v1.0", token, fetch, sleep: async () => undefined, log: () => undefined });
    const r = await graph.request({ method: "POST", path: "/me/events", body: {} });
    expect(outcomeOf("POST", "/me/events", r)).toMatchObject({ result: "offline", unknown });
  });
  it("403 elsewhere is no permission", () => {
    expect(outcomeOf("DELETE", "/me/events/1", res(403))).toEqual({ result: "failed", text: "Keine Berechtigung (DELETE /me/events/1: 403 C403 m)" });
  });
});

describe("running", () => {
  let answers: Outcome[];
  let ran: string[];
  let state: ReturnType<typeof emptyState>;
  beforeEach(() => {
    resetHinweise();
    answers = [];
    ran = [];
    state = emptyState();
    state.tasks.push({ id: "t1", graph: { id: "g1" } });
    registerExecutors({ "task.patch": async (op) => (ran.push(op.key), answers.shift() ?? { result: "done" }), "task.create": async (op) => (ran.push(op.key), answers.shift() ?? { result: "done" }) });
  });
  const runner = (q: Queue) =>
    createRunner(q, {
      now,
      ctx: () => ({ state, graph: null as never, caps: null as never }),
      applyChange: (c) => c(state),
      syncLog: (op, text) => pushSyncEntry(state, op, text, clock),
      mark: (op, text) => markRecord(state, op, text, clock),
    });
  const patch = { kind: "task.patch", ref: "t1", fields: { title: "b" }, base: { title: "a" } };

  it("an operation no executor serves stays queued, with one notice and one log line instead of a silent wait", async () => {
    const q = queue();
    await q.enqueue([{ kind: "file.unknownKind", ref: "f1" }]);
    const r = runner(q);
    await r.run();
    await r.run();
    expect(q.ops.map((o) => o.kind)).toEqual(["file.unknownKind"]);
    expect(getHinweise().filter((h) => h.key.startsWith("sync.noExecutor")).map((h) => [h.was, h.warum])).toEqual([["Datei nicht gespeichert", "Diese Fassung kann file.unknownKind noch nicht zu Microsoft 365 übertragen; die Änderung bleibt gespeichert und wartet"]]);
  });

  it("retries wait 2 s × 2^(n−1), or the server's wait; eight raise one notice, success removes it", async () => {
    const q = queue();
    await q.enqueue([patch]);
    const r = runner(q);
    const waits: number[] = [];
    for (let i = 0; i < 9; i++) {
      answers.push(i === 3 ? { result: "retry", error: "e", waitMs: 5000 } : { result: "retry", error: "e" });
      const before = clock;
      await r.run();
      waits.push(q.ops[0].nextAt - before);
      clock = q.ops[0].nextAt;
    }
    expect(waits).toEqual([2000, 4000, 8000, 5000, 32000, 64000, 128000, 256000, 512000]);
    expect(getHinweise().filter((h) => h.key.startsWith("sync.stillTrying")).map((h) => h.was)).toEqual(["Wartet auf Microsoft 365, wird weiter versucht"]);
    expect(state.sync.map((e) => e.text)).toEqual(["Noch nicht übertragen – Tolvenar versucht es weiter (e)"]);
    await r.run();
    expect(q.ops).toEqual([]);
    expect(getHinweise().filter((h) => h.key.startsWith("sync.stillTrying"))).toEqual([]);
  });

  it("a conflict removes the operation, marks the record and logs it; a later success clears the mark", async () => {
    const q = queue();
    await q.enqueue([patch]);
    answers.push({ result: "conflict", text: "PATCH /planner/tasks/g1: 412" });
    expect(await runner(q).run()).toMatchObject({ conflicts: 1 });
    expect(q.ops).toEqual([]);
    expect(state.tasks[0].graph.conflict.text).toBe("Konflikt: PATCH /planner/tasks/g1: 412");
    expect(state.sync.at(-1)?.text).toBe("Konflikt: PATCH /planner/tasks/g1: 412");
    await q.enqueue([{ ...patch, fields: { title: "c" } }]);
    await runner(q).run();
    expect(state.tasks[0].graph.conflict).toBeUndefined();
  });

  it("offline stops the run and pauses; auth waits 60 s", async () => {
    const q = queue();
    await q.enqueue([patch, { kind: "task.create", ref: "t9" }]);
    answers.push({ result: "offline" });
    const c = await runner(q).run();
    expect([c.stopped, ran]).toEqual(["offline", ["task.create:t9"]]);
    expect(q.ops.map((o) => [o.kind, o.paused ?? null, o.nextAt - clock])).toEqual([["task.patch", null, 0], ["task.create", "offline", 5000]]);
    answers.push({ result: "auth" });
    clock += 5000;
    expect((await runner(q).run()).stopped).toBe("auth");
  });

  it("a deferred operation waits longer each time and is dropped after 200 waits", async () => {
    const q = queue();
    await q.enqueue([patch]);
    const r = runner(q);
    for (let i = 0; i < 201; i++) {
      answers.push({ result: "defer", reason: "Der Ordner wird noch angelegt" });
      await r.run();
      if (i < 3) expect(q.ops[0].nextAt - clock).toBe(500 * (i + 1));
      clock = q.ops[0]?.nextAt ?? clock;
    }
    expect(q.ops).toEqual([]);
    expect(state.sync.at(-1)?.text).toBe("Nicht übertragen: Der Ordner wird noch angelegt");
  });

  it("a kind without executor stays queued and untouched while the others run", async () => {
    const q = queue();
    await q.enqueue([{ kind: "project.folder", ref: "p1" }, patch]);
    expect(await runner(q).run()).toMatchObject({ done: 1, deferred: 0, failed: 0 });
    expect(q.ops).toMatchObject([{ kind: "project.folder", attempts: 0, waits: 0 }]);
    expect(q.ops[0].started).toBeFalsy();
    expect(state.sync).toEqual([]);
  });

  it("a second run request joins the running one", async () => {
    const q = queue();
    await q.enqueue([patch]);
    const r = runner(q);
    const [a, b] = [r.run(), r.run()];
    expect(a).toBe(b);
    expect(await a).toMatchObject({ done: 1 });
    expect(ran).toEqual(["task.patch:t1"]);
  });

  it("a crash at any step loses nothing: operations run since the last whole write come back to be checked", async () => {
    const kv = memKv();
    const q = queue(kv);
    await q.enqueue(Array.from({ length: 40 }, (_, i) => ({ kind: "task.create", ref: `t${i}` })));
    let writes = 0;
    const set = kv.set;
    kv.set = async (k, v) => ((writes += k === "queue" ? 1 : 0), set(k, v));
    const crashes: Map<string, unknown>[] = [];
    registerExecutors({ "task.create": async (op) => (crashes.push(new Map([...kv.data].map(([k, v]) => [k, structuredClone(v)]))), ran.push(op.ref), clock++, { result: "done" }) });
    expect(await runner(q).run()).toMatchObject({ done: 40 });
    expect(writes).toBeLessThan(5);
    for (const [at, data] of crashes.entries()) {
      const again = queue(Object.assign(memKv(), { get: async (k: string) => structuredClone(data.get(k) ?? null) }));
      await again.load();
      const left = new Map(again.ops.map((o) => [o.ref, o]));
      // every operation not yet done is there; the running one and those done since are to be checked
      for (let i = at; i < 40; i++) expect(left.has(`t${i}`)).toBe(true);
      expect(left.get(`t${at}`)?.unknown).toBe(true);
      for (const o of again.ops) expect(!!o.unknown).toBe(Number(o.ref.slice(1)) <= at);
    }
  });

  it("changes of own records merge at once; another kind of operation sees them merged", async () => {
    state.tasks.push({ id: "t2", graph: { id: "g2" } });
    let merges = 0;
    const seen: unknown[] = [];
    const own = (etag: string) => (d: typeof state) => void Object.assign(d.tasks.find((t) => t.id === etag.slice(0, 2))!.graph!, { etag });
    registerExecutors({
      "task.patch": async (op) => ({ result: "done", change: own(`${op.ref}-e`), ownRecord: true }),
      "task.delete": async () => (seen.push(state.tasks.map((t) => t.graph?.etag)), { result: "done" }),
    });
    const q = queue();
    await q.enqueue([patch, { ...patch, ref: "t2" }]);
    clock += 1;
    await q.enqueue([{ kind: "task.delete", ref: "t3" }]);
    const r = createRunner(q, { now, ctx: () => ({ state, graph: null as never, caps: null as never }), applyChange: (c) => (merges++, c(state)), syncLog: () => undefined, mark: () => undefined });
    await r.run();
    expect([merges, seen]).toEqual([1, [["t1-e", "t2-e"]]]);
    // the loop's end merges what is left
    await q.enqueue([patch]);
    await r.run();
    expect([merges, state.tasks[0].graph?.etag]).toEqual([2, "t1-e"]);
  });
});
