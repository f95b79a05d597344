// The road of one change against the mock Graph server: a local edit in the store reaches Planner,
// a colleague's edit reaches the store, and an edit not yet sent survives the pull.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { createStateStore, emptyState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import { mockTokenSource } from "../graph/boot";
import { capabilities } from "../graph/capabilities";
import { createGraphHttp, type GraphHttp } from "../graph/http";
import { localKv } from "../graph/mailbox";
import { graphGet } from "../graph/requests";
import { readMarkFromWindow } from "../../model/chat/readmarks";
import { startGraphSync } from "./sync";
import { hinweisStore } from "../../frame/notices/hinweise";
import { rebuildText } from "../../frame/notices/melden";
import { de as stepsDe, en as stepsEn } from "../../signin/microsoft/texts";
import { registerTexts } from "../../frame/texts/texte";

// the parts of the pull by the names the page shows them with
registerTexts(stepsDe, stepsEn);

const mock = useGraphMock();
let engine: Awaited<ReturnType<typeof startGraphSync>>;
let store: ReturnType<typeof createStateStore>;
let colleague: GraphHttp;
let taskId: string;
let events: EventTarget;
let clock: number;

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

afterEach(() => engine?.stop());

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"] }],
  });
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  colleague = mock.client("ben@firma.test");
  await graphGet(graph, "/me");
  const plan = await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
  const bucket = await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: plan.body.id, name: "Offen" } });
  const task = await graph.request({ method: "POST", path: "/planner/tasks", body: { planId: plan.body.id, bucketId: bucket.body.id, title: "Dach" } });
  taskId = task.body.id;
  const start = emptyState();
  (start as any).graph = { teamId: "g-team" };
  start.doraduza.push({ id: "p1", name: "Haus", memberIds: [], graph: { id: "f1", extra: { planId: plan.body.id } } });
  start.buckets.push({ id: "b1", projectId: "p1", name: "Offen", kind: "open", order: 0, graph: { id: bucket.body.id } });
  start.tasks.push({ id: "t1", projectId: "p1", bucketId: "b1", title: "Dach", notes: "", assigneeIds: [], checklist: [], order: 0, graph: { id: taskId, etag: task.body["@odata.etag"] } });
  store = createStateStore();
  store.startReal(start);
  const caps = capabilities(token.account()!);
  events = new EventTarget();
  clock = Date.now();
  engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(memoryStorage()), pullOptions: () => ({ teamId: "g-team" }), intervalMs: 3_600_000, events, now: () => clock });
});

const remoteTitle = async () => (await colleague.request({ path: `/planner/tasks/${taskId}` })).body.title;
const localTask = () => store.getState().tasks.find((t) => t.id === "t1")!;

it("a local edit reaches Planner and the task keeps its new eTag", async () => {
  store.mutate("title", (d) => void (d.tasks[0].title = "Dach decken"));
  expect(await engine.flush()).toMatchObject({ done: 1 });
  expect(await remoteTitle()).toBe("Dach decken");
  expect(engine.status().pending).toBe(0);
  // the executor's eTag update came back as an external change and is not sent again
  await new Promise((r) => setTimeout(r, 700));
  expect(engine.status().pending).toBe(0);
});

it("a colleague's edit arrives with the cycle", async () => {
  const now = await colleague.request({ path: `/planner/tasks/${taskId}` });
  await colleague.request({ method: "PATCH", path: `/planner/tasks/${taskId}`, headers: { "if-match": now.body["@odata.etag"] }, body: { title: "Dach reparieren" } });
  await engine.syncNow();
  expect(localTask().title).toBe("Dach reparieren");
  expect(engine.status()).toMatchObject({ syncing: false, error: null, pending: 0 });
  expect(engine.status().lastSync).not.toBeNull();
});

it("an edit still waiting to be sent survives the pull", async () => {
  await mock.server.control("POST", "script", { method: "PATCH", path: `/planner/tasks/${taskId}`, status: 503, times: -1 });
  store.mutate("title", (d) => void (d.tasks[0].title = "Dach decken"));
  await engine.syncNow();
  expect(localTask().title).toBe("Dach decken");
    expect(engine.queue.ops).toMatchObject([{ kind: "task.patch", attempts: 1, error: expect.stringMatching(/^PATCH \/planner\/tasks\/\S+: 503 /) }]);
  expect(await remoteTitle()).toBe("Dach");
});

it("a new status with a new task reaches the plan in order: bucket first, then the task in it", async () => {
  store.mutate("new", (d) => {
    d.buckets.push({ id: "b2", projectId: "p1", name: "Bestellt", kind: "waiting", order: 1 });
    d.tasks.push({ id: "t2", projectId: "p1", bucketId: "b2", title: "Ziegel", notes: "", assigneeIds: [], checklist: [], order: 1 });
  });
  expect(await engine.flush()).toMatchObject({ done: 2, failed: 0, conflicts: 0 });
  // the project's document waits for its folder, which this fixture's project lacks
  expect(engine.queue.ops.map((o) => o.kind)).toEqual(["project.doc"]);
  const s = store.getState();
  const bucket = s.buckets.find((b) => b.id === "b2")!;
  const made = (await colleague.request({ path: `/planner/tasks/${s.tasks.find((t) => t.id === "t2")!.graph.id}` })).body;
  expect([made.title, made.bucketId]).toEqual(["Ziegel", bucket.graph.id]);
});

it("a new project with a status and a task gets its folder, plan, bucket, task and document in one push", async () => {
  await mock.server.control("POST", "seed", { files: [{ drive: "me", path: "/Projekte", folder: true }] });
  store.mutate("new project", (d) => {
    d.doraduza.push({ id: "p9", name: "Neu #9", memberIds: [] });
    d.fileRoots.push({ id: "r9", kind: "project", projectId: "p9", label: "Neu #9", storage: { kind: "onedrive", site: "", library: "", path: "Projekte/Neu #9", url: "" } });
    d.buckets.push({ id: "b9", projectId: "p9", name: "Offen", kind: "open", order: 0 });
    d.tasks.push({ id: "t9", projectId: "p9", bucketId: "b9", title: "Anfangen", notes: "", assigneeIds: [], checklist: [], order: 0 });
  });
  expect(await engine.flush()).toMatchObject({ done: 5, deferred: 0, failed: 0, conflicts: 0 });
  const p = store.getState().doraduza.find((x) => x.id === "p9")!;
  const doc = await colleague.request({ path: `/drives/${p.graph.extra.driveId}/items/${p.graph.extra.folderId}:/.tolvenar/projekt.json:/content`, responseType: "text" });
  expect(JSON.parse(doc.body)).toMatchObject({ id: "p9", name: "Neu #9", m365: { planId: p.graph.extra.planId }, statuses: [{ name: "Offen", graphId: expect.any(String) }] });
  const tasks = (await colleague.request({ path: `/planner/plans/${p.graph.extra.planId}/tasks` })).body.value;
  expect(tasks.map((t: any) => t.title)).toEqual(["Anfangen"]);
});

it("focus starts a cycle only 30 s after the last one; the connection's return starts one at once", async () => {
  await engine.syncNow();
  const startsOn = async (name: string) => {
    events.dispatchEvent(new Event(name));
    const started = engine.status().syncing;
    await engine.syncNow(); // joins the cycle the event started, or runs one
    return started;
  };
  clock += 10_000;
  expect(await startsOn("focus")).toBe(false);
  clock += 31_000;
  expect(await startsOn("focus")).toBe(true);
  expect(await startsOn("online")).toBe(true);
});

it("a read mark a project window hands over is written to Teams by this window's queue", async () => {
  const chat = (await colleague.request({ method: "POST", path: "/chats", body: { chatType: "oneOnOne", members: [] } })).body;
  store.applyExternal((d) => {
    d.people.push({ id: "u1", name: "Anna", email: "anna@firma.test", graph: { id: "u-anna" } }, { id: "u2", name: "Ben", email: "ben@firma.test", graph: { id: "u-ben" } });
    d.me = "u1";
    d.channels.push({ id: "c1", kind: "chat", name: "", memberIds: ["u1", "u2"], graph: { id: chat.id } });
    d.chat.push({ id: "m1", channelId: "c1", authorId: "u2", text: "Dach?", at: "2026-03-02T09:00:00.000Z", reactions: [], attachments: [], graph: { id: "gm1" } });
  });
  expect(readMarkFromWindow({ channelId: "c1", mark: "2026-03-02T09:00:00.000Z", before: "" })).toBe(true);
  await new Promise((r) => setTimeout(r, 0));
  expect(engine.status().pending).toBe(1);
  await engine.flush();
  const log = await mock.server.control<any[]>("GET", "log");
  expect(log.filter((l) => l.path === `/chats/${chat.id}/markChatReadForUser`).map((l) => [l.status, l.user])).toEqual([[204, "u-anna"]]);
});

it("a delayed send goes out when its delay ends, without waiting for the next cycle", async () => {
  engine.stop();
  store.mutate("setup", (d) => {
    d.mailboxes.push({ id: "mb1", kind: "personal", name: "Anna", address: "anna@firma.test" });
    d.mailFolders.push(...["inbox", "sent", "drafts"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })));
  });
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  await graphGet(graph, "/me");
  const caps = capabilities(token.account()!);
  engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(memoryStorage()), intervalMs: 3_600_000, events, sendDelayMs: 1500 });
  const mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:sent", conversationId: "local-m1", direction: "out", from: { name: "Anna", email: "anna@firma.test" }, to: [{ name: "Ben", email: "ben@firma.test" }], subject: "Termin", body: "Morgen?", date: new Date().toISOString(), sendAt: new Date().toISOString(), read: true, done: false, flagged: false, attachments: [] };
  store.mutate("send", (d) => void d.mails.push(mail as never));
  const inbox = async () => ((await colleague.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[]).map((m) => m.subject);
  const until = Date.now() + 5000;
  while (Date.now() < until && !(await inbox()).length) await new Promise((r) => setTimeout(r, 100));
  expect(await inbox()).toEqual(["Termin"]);
});

it("a project folder renamed outside renames the project, and its plan follows", async () => {
  engine.stop();
  const planOf = () => store.getState().doraduza.find((p) => p.id === "p1")!.graph.extra.planId;
  const seeded = await mock.server.control("POST", "seed", { files: [{ drive: "me", path: "/Projekte/Haus/.tolvenar/projekt.json", content: { format: 1, id: "p1", name: "Haus", m365: { planId: planOf() } } }] });
  const graph = mock.client("anna@firma.test");
  const drive = (await graph.request({ path: "/me/drive" })).body.id;
  const root = (await graph.request({ path: "/me/drive/root:/Projekte" })).body.id;
  const folder = (await graph.request({ path: "/me/drive/root:/Projekte/Haus" })).body;
  expect(seeded).toBeTruthy();
  const caps = capabilities({ tenantId: "t-firma", scopes: ["Files.ReadWrite.All", "Tasks.ReadWrite", "Team.ReadBasic.All"] });
  engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(memoryStorage()), pullOptions: () => ({ teamId: "g-team", storage: { kind: "onedrive", driveId: drive, itemId: root } }), intervalMs: 3_600_000, events, now: () => clock });
  await engine.syncNow();
  await graph.request({ method: "PATCH", path: `/drives/${drive}/items/${folder.id}`, headers: { "if-match": folder.eTag }, body: { name: "Haus am See" } });
  await engine.syncNow();
  expect(store.getState().doraduza.find((p) => p.id === "p1")?.name).toBe("Haus am See");
  await engine.flush();
  const planId = planOf();
  expect((await colleague.request({ path: `/planner/plans/${planId}` })).body.title).toBe("Haus am See");
});

it("permissions withdrawn raise one notice; missing team scopes are asked for silently at most every 15 minutes", async () => {
  engine.stop();
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  await token(true);
  const refreshed: number[] = [];
  const adopted: string[][] = [];
  let caps = capabilities(token.account()!);
  engine = await startGraphSync(store, {
    graph,
    caps: () => caps,
    kv: localKv(memoryStorage()),
    pullOptions: () => ({ teamId: "g-team" }),
    intervalMs: 3_600_000,
    events,
    now: () => clock,
    account: async () => token.account(),
    refreshScopes: async () => (refreshed.push(clock), await token(true), token.account()),
    onAccount: (a) => void (adopted.push(a.scopes ?? []), (caps = capabilities(a))),
  });
  const revoked = () => hinweisStore.get().filter((h) => h.key === "sync.revoked");
  await engine.syncNow();
  expect([refreshed, revoked()]).toEqual([[], []]);
  // the administrator withdraws chats and channel messages; the next token tells
  const scopes = token.account()!.scopes.filter((x: string) => x !== "Chat.ReadWrite" && x !== "ChannelMessage.Read.All");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test", scopes }] });
  await token(true);
  await engine.syncNow();
  expect(revoked().map((h) => [h.was, h.anzahl])).toEqual([["Berechtigungen für Microsoft 365 entzogen: ChannelMessage.Read.All, Chat.ReadWrite", 1]]);
  expect(refreshed).toEqual([clock]);
  expect(adopted).toEqual([scopes]);
  expect(caps.chats).toBe(false);
  clock += 14 * 60_000;
  await engine.syncNow();
  expect([refreshed.length, revoked()[0].anzahl]).toEqual([1, 1]);
  clock += 60_000;
  await engine.syncNow();
  expect(refreshed).toHaveLength(2);
});

// A rebuild replaces the records that came from Microsoft 365 only after a whole read: a record the
// service no longer has goes then, and stays, with the saved cursors, when the read is cut short.
it.each([
  ["the service answers", null, { ok: true }, false],
  ["the account cannot be read", { method: "GET", path: "/me", status: 503, times: -1 }, { ok: false, stopped: "offline" }, true],
  ["the plan cannot be read", { method: "GET", path: "/groups/g-team/planner/plans", status: 503, times: -1 }, { ok: false, missing: ["planner"] }, true],
  ["the calendar cannot be read", { method: "GET", path: "*/calendarView", status: 503, times: -1 }, { ok: false, missing: ["calendar"] }, true],
  ["the contacts cannot be read", { method: "GET", path: "/me/contacts", status: 503, times: -1 }, { ok: false, missing: ["contacts"] }, true],
  ["the notebooks cannot be read", { method: "GET", path: "*/onenote/notebooks", status: 503, times: -1 }, { ok: false, missing: ["onenote", "onenote.team"] }, true],
  ["the chats cannot be read", { method: "GET", path: "/me/chats", status: 503, times: -1 }, { ok: false, missing: ["chats"] }, true],
  ["a section's pages cannot be read", { method: "GET", path: "*/onenote/sections/*/pages", status: 503, times: -1 }, { ok: false, missing: ["onenote"] }, true],
] as const)("rebuild when %s", async (_name, script, outcome, kept) => {
  engine.stop();
  const kv = localKv(memoryStorage());
  await kv.set("delta:x", { inbox: "link" });
  await kv.set("deltaKeys", ["delta:x"]);
  const keep = vi.fn(async () => "neuaufbau-1");
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  await graphGet(graph, "/me");
  const caps = capabilities(token.account()!);
  // a notebook with a section, whose pages are read in a batch
  const nb = await graph.request({ method: "POST", path: "/me/onenote/notebooks", body: { displayName: "Baustelle" } });
  await graph.request({ method: "POST", path: `/me/onenote/notebooks/${nb.body.id}/sections`, body: { displayName: "Protokolle" } });
  store.applyExternal((d) => {
    d.tasks.push({ id: "t-gone", projectId: "p1", bucketId: "b1", title: "Weg", notes: "", assigneeIds: [], checklist: [], order: 1, graph: { id: "gone-remotely" } } as never);
    d.tasks.push({ id: "t-here", projectId: "p1", bucketId: "b1", title: "Nur hier", notes: "", assigneeIds: [], checklist: [], order: 2 } as never);
  });
  engine = await startGraphSync({ ...store, keepBeforeReset: keep }, { graph, caps: () => caps, kv, pullOptions: () => ({ teamId: "g-team" }), intervalMs: 3_600_000, events, now: () => clock });
  // the local task is queued for creation and sent with the push
  if (script) await mock.server.control("POST", "script", script);
  const r = await engine.rebuild();
  await mock.server.control("DELETE", "script");
  expect(r).toMatchObject(outcome);
  const titles = store.getState().tasks.map((t) => t.title);
  expect(titles.includes("Weg")).toBe(kept);
  expect(titles).toEqual(expect.arrayContaining(["Dach", "Nur hier"]));
  expect(keep).toHaveBeenCalledTimes(kept ? 0 : 1);
  expect(await kv.get("delta:x")).toEqual(kept ? { inbox: "link" } : null);
});

// Mail is a part like the others: a rebuild whose inbox pages break off after the first keeps
// every mail it had, forgets no cursor and says that mail was not read.
it("a rebuild whose follow-up inbox pages fail drops no mail and does not say done", async () => {
  await mock.server.control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count: 250, template: { subject: "Mail {i}", isDraft: false, from: { emailAddress: { address: "ben@firma.test", name: "Ben" } } } });
  await engine.syncNow();
  const had = store.getState().mails.length;
  expect(had).toBe(250);
  await mock.server.control("POST", "script", { method: "GET", path: "*/messages/delta*", query: "skiptoken", status: 500, times: -1 });
  const r = await engine.rebuild();
  await mock.server.control("DELETE", "script");
  expect(r).toMatchObject({ ok: false, missing: ["mail"] });
  expect(store.getState().mails.length).toBe(had);
  expect(rebuildText(r as never)).toBe("Microsoft 365 hat nicht alles geliefert (Mails) – nichts verworfen, später erneut versuchen");
});

it("signing out through the engine sends what it can, keeps a backup and parks the rest for the account; a wipe leaves nothing", async () => {
  for (const wipe of [false, true]) {
    engine.stop();
    const storage = memoryStorage();
    const kv = localKv(storage);
    const keep = vi.fn(async () => "abmeldung-1");
    const logout = vi.fn(async () => undefined);
    const token = mockTokenSource(mock.server.url, "anna@firma.test");
    const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
    await graphGet(graph, "/me");
    const caps = capabilities(token.account()!);
    engine = await startGraphSync({ ...store, keepBeforeReset: keep }, { graph, caps: () => caps, kv, intervalMs: 3_600_000, events, auth: { email: "anna@firma.test", userId: "u-anna", logout } });
    // a rename that Planner refuses for now stays in the queue
    await mock.server.control("POST", "script", { method: "PATCH", path: `/planner/tasks/${taskId}`, status: 503, times: -1 });
    store.mutate("title", (d) => void (d.tasks.find((t) => t.id === "t1")!.title = `Dach ${wipe}`));
    await engine.logout({ wipe });
    await mock.server.control("DELETE", "script");
    const index = (await kv.get("queue:parked")) ?? [];
    expect([keep.mock.calls.length, logout.mock.calls.length, await kv.get("queue")]).toEqual([wipe ? 0 : 1, 1, null]);
    expect(index.map((e: any) => [e.account, e.email, e.count, e.key.startsWith("queue:parked:u-anna:")])).toEqual(wipe ? [] : [["u-anna", "anna@firma.test", 1, true]]);
    if (!wipe) expect((await kv.get(index[0].key)).map((op: any) => op.kind)).toEqual(["task.patch"]);
  }
});

it("on phones a cycle waits while the page is hidden", async () => {
  engine.stop();
  const doc = Object.assign(new EventTarget(), { visibilityState: "hidden" });
  (globalThis as any).document = doc;
  try {
    const token = mockTokenSource(mock.server.url, "anna@firma.test");
    const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
    await graphGet(graph, "/me");
    const caps = capabilities(token.account()!);
    engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(memoryStorage()), pullOptions: () => ({ teamId: "g-team" }), intervalMs: 30, foregroundOnly: true });
    await new Promise((r) => setTimeout(r, 200));
    expect(engine.status().lastSync).toBeNull();
    doc.visibilityState = "visible";
    await vi.waitFor(() => expect(engine.status().lastSync).not.toBeNull(), { timeout: 5000 });
  } finally {
    delete (globalThis as any).document;
  }
});

it("a conversation given to a project on one device reaches the other device of the account through Outlook", async () => {
  engine.stop();
  await mock.server.control("POST", "seed", { as: "u-anna", items: { "/me/mailFolders/inbox/messages": [{ subject: "Angebot", conversationId: "conv-1", receivedDateTime: new Date(Date.now() - 3600_000).toISOString(), from: { emailAddress: { address: "kunde@extern.test" } } }] } });
  const device = async () => {
    const s = createStateStore();
    s.startReal(structuredClone(store.getState()));
    const token = mockTokenSource(mock.server.url, "anna@firma.test");
    const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
    await graphGet(graph, "/me");
    const caps = capabilities(token.account()!);
    const e = await startGraphSync(s, { graph, caps: () => caps, kv: localKv(memoryStorage()), pullOptions: () => ({ teamId: "g-team" }), intervalMs: 3_600_000, events: new EventTarget() });
    await e.syncNow();
    return { s, e };
  };
  const a = await device();
  const b = await device();
  try {
    const conv = a.s.getState().mails.find((m) => m.subject === "Angebot")!.conversationId;
    a.s.mutate("assign", (d) => void (d.conversations[conv] = "p1"));
    await vi.waitFor(async () => expect((await a.e.flush())?.done ?? 0).toBeGreaterThan(0));
    await b.e.syncNow();
    expect(b.s.getState().conversations[conv]).toBe("p1");
  } finally {
    a.e.stop();
    b.e.stop();
  }
});

it("adopting this engine's account again wakes what waited for a sign-in; another account goes to the switch", async () => {
  engine.stop();
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  await graphGet(graph, "/me");
  const caps = capabilities(token.account()!);
  const switchTo = vi.fn(async () => undefined);
  const onAccount = vi.fn();
  engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(memoryStorage()), pullOptions: () => ({ teamId: "g-team" }), intervalMs: 3_600_000, events, now: () => clock, onAccount, auth: { email: "anna@firma.test", userId: "u-anna", switchTo } });
  await engine.queue.enqueue([{ kind: "task.patch", ref: "t1", fields: { title: "Dach neu" }, base: { title: "Dach" } }]);
  Object.assign(engine.queue.ops[0], { paused: "auth", nextAt: clock + 60_000 });
  expect(await engine.adopt({ email: "ben@firma.test", userId: "u-ben", scopes: [] })).toBe("switched");
  expect([switchTo.mock.calls.length, onAccount.mock.calls.length]).toEqual([1, 0]);
  // the same person signed in under another name of hers
  expect(await engine.adopt({ email: "anna.mueller@firma.test", userId: "u-anna", scopes: token.account()!.scopes })).toBe("adopted");
  expect(onAccount).toHaveBeenCalledTimes(1);
  await vi.waitFor(async () => expect(await remoteTitle()).toBe("Dach neu"));
});

it("reading one project anew reads its plan's task details, which an ordinary cycle takes as known", async () => {
  engine.stop();
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  await graphGet(graph, "/me");
  const caps = capabilities(token.account()!);
  const plannerKnown = (s: ReturnType<typeof store.getState>) => Object.fromEntries(s.tasks.filter((t) => t.graph?.etag && t.graph?.detailsEtag).map((t) => [t.graph!.id, t.graph!.etag!]));
  engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(memoryStorage()), pullOptions: (s) => ({ teamId: "g-team", plannerKnown: plannerKnown(s) }), intervalMs: 3_600_000, events, now: () => clock });
  await engine.syncNow();
  const details = async () => (await mock.server.control("GET", "log")).filter((l: any) => l.path === `/planner/tasks/${taskId}/details`).length;
  await mock.server.control("DELETE", "log");
  await engine.syncNow();
  expect(await details()).toBe(0);
  expect(await engine.refreshProject("p1")).toMatchObject({ ok: true });
  expect(await details()).toBe(1);
});
