// The page side of the sync benchmark: the front end's pull, merge and push against the mock, and
// bare fetches of the same requests beside them.
import { produce } from "immer";

import { mergeInSlices } from "../../frontend/src/sync/engine/merge";
import { createStateStore } from "../../frontend/src/state/store";

import { Queue } from "../../frontend/src/sync/engine/queue";
import { createRunner } from "../../frontend/src/sync/engine/run";
import { mockTokenSource } from "../../frontend/src/sync/graph/boot";
import { localKv, mailWindowOf } from "../../frontend/src/sync/graph/mailbox";
import { capabilities } from "../../frontend/src/sync/graph/capabilities";
import { createGraphHttp, preferValue } from "../../frontend/src/sync/graph/http";
import { pullAll } from "../../frontend/src/sync/graph/pull";
import { emptyState, type AppState } from "../../frontend/src/state/store";
import "../../frontend/src/model/tasks/executors";
import { cursorKey, pumpAll, type MailSource, type Pending } from "../../frontend/src/automations/catchup";

// A request as the client sent it: kept as given, so the recording costs the client nothing
type Sent = { url: string; init: RequestInit | undefined };
const bodyOf = (r: Sent) => (typeof r.init?.body === "string" ? r.init.body : null);

const memoryKv = () => {
  const m = new Map<string, unknown>();
  return { get: async (k: string) => (m.has(k) ? structuredClone(m.get(k)) : null), set: async (k: string, v: unknown) => void m.set(k, structuredClone(v)) };
};

// Requests by the kind of data they read: the path's first part after the user or group it is of;
// a batch by the kinds it holds.
const kindOf = (path: string) => {
  const parts = path.split("?")[0].split("/").filter(Boolean);
  if (parts[0] === "v1.0") parts.shift();
  if (parts[0] === "me") parts.splice(0, 1);
  else if (parts[0] === "users" || parts[0] === "groups") parts.splice(0, 2);
  return parts[0] === "planner" ? `planner/${parts[1]}` : (parts[0] ?? "");
};
const byKind = (list: Sent[]) => {
  const out: Record<string, number> = {};
  for (const r of list) {
    let k = kindOf(new URL(r.url).pathname);
    if (k === "$batch" && bodyOf(r)) k += `(${[...new Set((JSON.parse(bodyOf(r)!).requests as { url: string }[]).map((x) => kindOf(x.url)))].sort().join("+")})`;
    out[k] = (out[k] ?? 0) + 1;
  }
  return out;
};

// The page's tasks over 50 ms, as the browser reports them, with the merge's changes that ran in
// them (the change's index, its part and its time).
const longTasks: number[] = [];
const inLong: string[] = [];
let marks: [number, number, string][] = [];
new PerformanceObserver((l) => {
  for (const e of l.getEntries()) {
    longTasks.push(e.duration);
    const within = marks.filter(([a, b]) => a >= e.startTime - 1 && b <= e.startTime + e.duration + 1);
    inLong.push(`${e.duration.toFixed(0)} ms: ${within.map(([a, b, what]) => `${what} ${(b - a).toFixed(0)}`).join(", ") || "no change of the merge"}`);
  }
}).observe({ type: "longtask", buffered: false });

async function start(mock: string, user: string, planIds: string[]) {
  const token = mockTokenSource(mock, user);
  let sent: Sent[] = [];
  const recording: typeof fetch = (input, init) => {
    sent.push({ url: String(input), init });
    return fetch(input, init);
  };
  const graph = createGraphHttp({ baseUrl: `${mock}/v1.0`, token, fetch: recording, log: () => undefined });
  await token(false);
  const caps = capabilities(token.account()!);
  const kv = memoryKv();
  // the page's store, saving as the desktop does (journal lines between snapshots), and merging in
  // the page's slices
  const store = createStateStore({ saveDelay: 50 });
  let written = 0;
  // the desktop hands the snapshot over as its bytes, counted as such: summing a byte array's
  // elements one by one held the page for hundreds of milliseconds that are not the page's
  const sizeOf = (c: string[] | Uint8Array) => (c instanceof Uint8Array ? c.length : c.reduce((n, x) => n + x.length, 0));
  store.startWith({ kind: "none" }, { kind: "desktop", saveState: async (t) => void (written += t.length), journal: { load: async () => [], append: async (l) => void (written += l.join("\n").length), snapshot: async (c) => void (written += sizeOf(c)) } });
  store.startReal(
    produce(emptyState(), (d) => {
      (d as Record<string, unknown>).graph = { teamId: "g-team" };
      planIds.forEach((planId, i) => d.doraduza.push({ id: `p${i + 1}`, name: `Haus ${i + 1}`, memberIds: [], graph: { id: `f${i + 1}`, extra: { planId } } }));
    }),
  );
  const pull = async () => {
    sent = [];
    longTasks.length = 0;
    inLong.length = 0;
    marks = [];
    const t0 = performance.now();
    const state = store.getState();
    // what the page passes of the state: the tasks whose details are known
    const plannerKnown = Object.fromEntries(state.tasks.filter((t) => t.graph?.etag && t.graph.detailsEtag).map((t) => [t.graph!.id, t.graph!.etag!]));
    // the desktop's mail window, as the page passes it
    const snap = await pullAll(graph, kv, { caps, teamId: "g-team", ...mailWindowOf(false), plannerKnown });
    const t1 = performance.now();
    let k = 0;
    // each change with the time of its own work, the rest being the store's finishing of it
    const timed = (recipe: Parameters<typeof store.applyExternal>[0]) => {
      const a = performance.now();
      let own = 0;
      store.applyExternal((d) => {
        const r0 = performance.now();
        const out = recipe(d);
        own = performance.now() - r0;
        return out;
      });
      marks.push([a, performance.now(), `#${k++} (own ${own.toFixed(0)})`]);
    };
    await mergeInSlices({ applyExternal: timed, pending: async () => new Set() }, snap, {});
    const t2 = performance.now();
    await new Promise((r) => setTimeout(r, 100));
    await store.flush();
    const t3 = performance.now();
    // the observer hears of a task once it ended
    await new Promise((r) => setTimeout(r, 50));
    const s = store.getState();
    return { pullMs: t1 - t0, applyMs: t2 - t1, saveMs: t3 - t2, requests: sent.length, mails: s.mails.length, tasks: s.tasks.length, recorded: sent, longTasks: longTasks.length, longest: Math.max(0, ...longTasks), inLong: [...inLong], changes: k };
  };
  // the same requests, each a bare fetch and JSON.parse of its answer
  const replay = async (list: Sent[]) => {
    const t0 = performance.now();
    for (const r of list) {
      const res = await fetch(r.url, { method: r.init?.method ?? "GET", headers: r.init?.headers, body: bodyOf(r) ?? undefined });
      const text = await res.text();
      if (text) JSON.parse(text);
    }
    return performance.now() - t0;
  };
  // n title patches through the queue against the same requests sent bare, in rounds of 100: in
  // each, half of the round's requests bare before the queue's run (on the tasks it then patches,
  // their new eTags taken into the state it reads), the queue's run, then its own requests for the
  // other half sent again bare with the eTags its answers brought; so a machine's load that
  // changes meanwhile weighs on both alike
  const push = async (n: number) => {
    let state = store.getState();
    const all = state.tasks.filter((t) => t.graph?.id).slice(0, n);
    const auth = `Bearer ${await token(false)}`;
    const patchUrl = (gid: string) => `${mock}/v1.0/planner/tasks/${encodeURIComponent(gid)}`;
    let refused = 0;
    const bareSend = async (url: string, init: RequestInit) => {
      const res = await fetch(url, init);
      const text = await res.text();
      if (!res.ok) refused += 1;
      return text ? JSON.parse(text) : null;
    };
    // the queue persists where the page keeps it
    localStorage.clear();
    const queue = new Queue(localKv());
    let applyMs = 0;
    // the whole writes and the journal of started operations
    let persistMs = 0;
    let depth = 0;
    const timed = <A extends unknown[]>(f: (...a: A) => Promise<void>) => async (...a: A) => {
      const p0 = performance.now();
      depth += 1;
      await f(...a);
      if (--depth === 0) persistMs += performance.now() - p0;
    };
    const [persist, start] = [queue.persist.bind(queue), queue.start.bind(queue)];
    queue.persist = timed(persist);
    queue.start = timed(start);
    const runner = createRunner(queue, {
      ctx: () => ({ state, graph, caps, kv }),
      applyChange: (change) => {
        const a0 = performance.now();
        state = produce(state, (d) => void change(d as AppState));
        applyMs += performance.now() - a0;
      },
      syncLog: () => undefined,
      mark: () => undefined,
    });
    longTasks.length = 0;
    inLong.length = 0;
    marks = [];
    let bareMs = 0;
    let pushMs = 0;
    let bare = 0;
    let requests = 0;
    const counts = { done: 0 };
    for (let at = 0; at < all.length; at += 100) {
      const mine = all.slice(at, at + 100);
      const half = Math.floor(mine.length / 2);
      const etags = new Map<string, string>();
      const b0 = performance.now();
      for (const t of mine.slice(0, half)) {
        const body = await bareSend(patchUrl(t.graph!.id), { method: "PATCH", headers: { accept: "application/json", authorization: auth, "if-match": t.graph!.etag!, prefer: preferValue("return=representation"), "content-type": "application/json" }, body: JSON.stringify({ title: `${t.title} b` }) });
        etags.set(t.id, body["@odata.etag"]);
      }
      bareMs += performance.now() - b0;
      state = produce(state, (d) => {
        for (const t of d.tasks) if (etags.has(t.id)) t.graph!.etag = etags.get(t.id)!;
      });
      await queue.enqueue(mine.map((t) => ({ kind: "task.patch", ref: t.id, fields: { title: `${t.title} q` }, base: { title: t.title } })));
      const ids = new Set(mine.map((t) => t.id));
      state = produce(state, (d) => {
        for (const t of d.tasks) if (ids.has(t.id)) t.title = `${t.title} q`;
      });
      sent = [];
      const q0 = performance.now();
      counts.done += (await runner.run()).done;
      pushMs += performance.now() - q0;
      requests += sent.length;
      const queued = sent.filter((r) => r.init?.method === "PATCH");
      const etagOf = new Map(state.tasks.map((t) => [t.graph?.id ? patchUrl(t.graph.id) : "", t.graph?.etag]));
      const b1 = performance.now();
      for (const r of queued.slice(half)) await bareSend(r.url, { method: r.init!.method, body: r.init!.body, headers: { ...(r.init!.headers as Record<string, string>), "if-match": etagOf.get(r.url)! } });
      bareMs += performance.now() - b1;
      bare += half + queued.slice(half).length;
    }
    await new Promise((r) => setTimeout(r, 50));
    return { bareMs, pushMs, done: counts.done, left: queue.ops.length, requests, bare, refused, applyMs, persistMs, longTasks: longTasks.length, longest: Math.max(0, ...longTasks), inLong: [], changes: 0 };
  };
  // A mail automation's catch-up over n pending mails the pulled state holds, and as many it does
  // not hold yet (read from the source, here in memory): on mails given a project, which none of
  // them is, so nothing runs and only the catch-up's own work per mail is timed.
  const catchUp = async (n: number) => {
    const s = store.getState();
    const box = s.mailboxes[0] as unknown as { id: string };
    const id = `bench-catchup-${n}`;
    const since = "2000-01-01T00:00:00.000Z";
    const mails = s.mails.filter((m) => m.graph?.id);
    const step = Math.max(1, Math.floor(mails.length / n));
    const held: Pending[] = [];
    // a second apart, as mails arrive
    const at = (i: number) => new Date(Date.parse(since) + i * 1000).toISOString();
    for (let i = 0; held.length < n && i < mails.length; i += step) held.push({ id: mails[i].graph!.id, receivedAt: at(held.length), subject: mails[i].subject });
    const missing: Pending[] = held.map((m, i) => ({ id: `bench-new-${n}-${i}`, receivedAt: at(held.length + i), subject: m.subject }));
    const template = mails[0];
    const source: MailSource = {
      pending: async () => [...held, ...missing],
      claim: async () => "finished",
      finish: async () => undefined,
      record: async (_b, m) => ({ ...template, id: `m-${m.id}`, graph: { id: m.id } }),
    };
    store.mutate("bench", (d) => {
      d.signedIn = true;
      const all = ((d.personalSetup as Record<string, Record<string, unknown>> | undefined) ??= {});
      all[d.me] = { id: d.me, automations: [{ id, code: "", enabled: true, createdBy: d.me, createdAt: since, updatedAt: since, manifest: { id, name: "Bench", trigger: { event: "mail.assigned" }, permissions: ["mail.read"] } }] };
      // the catch-up of this many mails was allowed
      const cursors = ((d.automationCursors as Record<string, unknown> | undefined) ??= {});
      cursors[cursorKey(id, box.id)] = { automationId: id, mailboxId: box.id, since, boundary: [], status: "idle", decisions: [], allowedUntil: "9999-12-31T00:00:00.000Z", updatedAt: since };
    }, { undoable: false });
    // the automations' first look at their manifests is not the catch-up's
    await pumpAll({ on: store, source: { ...source, pending: async () => [] }, device: "bench" });
    longTasks.length = 0;
    inLong.length = 0;
    marks = [];
    const t0 = performance.now();
    await pumpAll({ on: store, source, device: "bench", sleep: async () => undefined });
    const ms = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 50));
    const added = store.getState().mails.length - s.mails.length;
    return { ms, pending: held.length + missing.length, added, longTasks: longTasks.length, longest: Math.max(0, ...longTasks) };
  };
  // counted outside the traced phases: it is the benchmark's work, not the page's
  return { pull, replay, push, catchUp, byKind };
}

// One first pull of a tenant with its project storage, from a fresh key-value store: how long until
// its mails, tasks and projects are read, and what was read.
async function firstPull(mock: string, user: string, storagePath: string) {
  const token = mockTokenSource(mock, user);
  let requests = 0;
  const counting: typeof fetch = (input, init) => (requests++, fetch(input, init));
  const graph = createGraphHttp({ baseUrl: `${mock}/v1.0`, token, fetch: counting, log: () => undefined });
  await token(false);
  const caps = capabilities(token.account()!);
  const t0 = performance.now();
  const snap = await pullAll(graph, memoryKv(), { caps, teamId: "g-team", ...mailWindowOf(false), storage: { kind: "onedrive", path: storagePath } });
  const ms = performance.now() - t0;
  const mails = snap.mailboxes.reduce((n, b) => n + Object.values(b.messages).reduce((k, d) => k + d.items.length, 0), 0);
  const plans = snap.planner?.plans ?? [];
  return {
    ms,
    requests,
    mails,
    tasks: plans.reduce((n, p) => n + p.tasks.length, 0),
    details: plans.reduce((n, p) => n + Object.keys(p.details).length, 0),
    projects: (snap.projects ?? []).reduce((n, s) => n + s.folders.filter((f) => f.project).length, 0),
    limited: snap.limited.map((l) => l.step),
  };
}

(window as unknown as { bench: unknown }).bench = { start, firstPull };
