// The Graph client, request functions and pull against the mock Graph server over HTTP.
import { produce } from "immer";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { startGraphMock, type MockServer } from "../../test/graphMock";
import { applySnapshot } from "../apply";
import { mockTokenSource } from "./boot";
import { capabilities } from "./capabilities";
import { readDoc, setupPath, writePersonalDoc } from "./docs";
import { createGraphHttp, type GraphHttp } from "./http";
import { encodePath, idFromGraph } from "./ids";
import { localKv, mailWindowOf, readMailbox } from "./mailbox";
import { pullAll } from "./pull";
import { graphBatch, graphDelta, graphGet, graphListAll } from "./requests";
import { listChildren, walkOnlineRoots } from "./storage";

let mock: MockServer;
let waits: number[];
let graph: GraphHttp;
let account: () => any;

const ANNA = "anna@firma.test";

function memoryStorage() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

function client(extra: Partial<Parameters<typeof createGraphHttp>[0]> = {}) {
  const token = mockTokenSource(mock.url, ANNA);
  account = token.account;
  return createGraphHttp({ baseUrl: `${mock.url}/v1.0`, token, sleep: async (ms) => void waits.push(ms), log: () => undefined, ...extra });
}

async function seedFirm() {
  await mock.control("POST", "reset");
  return mock.control("POST", "seed", {
    organization: { displayName: "Firma GmbH", verifiedDomains: [{ name: "firma.test", isDefault: true }] },
    users: [
      { id: "u-anna", displayName: "Anna Berg", mail: ANNA, tenantId: "t-firma" },
      { id: "u-ben", displayName: "Ben Kurz", mail: "ben@firma.test" },
    ],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], channels: [{ displayName: "Allgemein", primary: true }, { displayName: "Haus #3" }] }],
    files: [
      { drive: "me", in: "approot", path: "/einstellungen.json", content: { format: 2, "setup.theme": "dark" } },
      { drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, company: { name: "Firma GmbH" } } },
      { drive: "group:g-team", path: "/.tolvenar/verbunden/u-ben.json", content: { at: 1 } },
      { drive: "me", path: "/Projekte/Haus #3/.tolvenar/projekt.json", content: { format: 1, id: "p-haus", name: "Haus #3" } },
      { drive: "me", path: "/Projekte/Kaputt/.tolvenar/projekt.json", content: "{ nicht json" },
      { drive: "me", path: "/Projekte/Nur Ordner", folder: true },
    ],
    items: {
      "/me/mailFolders/inbox/messages": [
        { subject: "Angebot Dach", receivedDateTime: new Date(Date.now() - 86400_000).toISOString(), from: { emailAddress: { address: "kunde@extern.test" } } },
        { subject: "Alt", receivedDateTime: "2020-01-01T00:00:00Z" },
      ],
      "/me/todo/lists": [{ displayName: "Privat" }],
      "/me/onenote/notebooks": [{ displayName: "Notizen" }],
    },
  });
}

beforeAll(async () => {
  mock = await startGraphMock();
}, 20_000);
afterAll(() => mock.stop());
beforeEach(async () => {
  waits = [];
  await seedFirm();
  graph = client();
});

describe("paths", () => {
  it('"Haus #3" reaches its item through encoded segments', async () => {
    const d = await readDoc(graph, `/me/drive/root:/${encodePath("Projekte/Haus #3/.tolvenar/projekt.json")}`);
    expect(d.state).toBe("read");
    expect(d.doc.id).toBe("p-haus");
  });

  it("a damaged document is damaged, not absent", async () => {
    const d = await readDoc(graph, `/me/drive/root:/${encodePath("Projekte/Kaputt/.tolvenar/projekt.json")}`);
    expect([d.state, d.doc, typeof d.etag]).toEqual(["damaged", null, "string"]);
    const absent = await readDoc(graph, `/me/drive/root:/${encodePath("Projekte/Nur Ordner/.tolvenar/projekt.json")}`);
    expect(absent.state).toBe("absent");
  });

  it("an unchanged eTag downloads nothing", async () => {
    const first = await readDoc(graph, setupPath("team:g-team"));
    const since = (await mock.control<any[]>("GET", "log")).length;
    const again = await readDoc(graph, setupPath("team:g-team"), first.etag);
    expect(again.state).toBe("unchanged");
    const after = (await mock.control<any[]>("GET", "log")).slice(since);
    expect(after.map((l) => l.path)).toEqual(["/groups/g-team/drive/root:/.tolvenar/einrichtung.json"]);
  });
});

describe("delta, batches, lists", () => {
  it("a 410 on a saved link reads the folder again in full", async () => {
    const start = "/me/mailFolders/inbox/messages/delta?$select=subject";
    const first = await graphDelta(graph, start, null);
    expect([first.full, first.items.length]).toEqual([true, 2]);
    await mock.control("POST", "delta/expire");
    const again = await graphDelta(graph, start, first.deltaLink);
    expect([again.full, again.items.length]).toEqual([true, 2]);
    const quiet = await graphDelta(graph, start, again.deltaLink);
    expect([quiet.full, quiet.items.length, quiet.removed.length]).toEqual([false, 0, 0]);
  });

  it("one 429 in a batch repeats alone, after its wait", async () => {
    await mock.control("POST", "script", { method: "GET", path: "/users/ben@firma.test", status: 429, retryAfter: 1 });
    const problems: any[] = [];
    const bodies = await graphBatch<any>(graph, ["/me?$select=id", "/users/ben@firma.test", "/users/nobody@firma.test", "/groups/g-team"], undefined, problems);
    expect(bodies.map((b) => b?.id ?? null)).toEqual(["u-anna", "u-ben", null, "g-team"]);
    expect(problems).toEqual([]);
    expect(waits).toEqual([1000]);
    const log = await mock.control<any[]>("GET", "log");
    const count = (p: string) => log.filter((l) => l.path === p).length;
    expect([count("/users/ben@firma.test"), count("/me"), count("/groups/g-team")]).toEqual([2, 1, 1]);
  });

  it("5,001 items come over next links, the listing complete", async () => {
    const big = await mock.control("POST", "big", { drive: "me", folder: "/Viele", count: 5001 });
    const list = await listChildren(graph, big.driveId, big.folderId);
    expect([list.items.length, list.complete]).toEqual([5001, true]);
    expect(new Set(list.items.map((i: any) => i.id)).size).toBe(5001);
  });

  it("a follow-up page that is no JSON fails a list instead of ending it", async () => {
    const big = await mock.control("POST", "big", { drive: "me", folder: "/Seiten", count: 250 });
    await mock.control("POST", "hostile", { seed: 3, brokenPages: 1 });
    await expect(graphListAll(graph, `/drives/${big.driveId}/items/${big.folderId}/children?$top=100`)).rejects.toMatchObject({ code: "badPage" });
    await mock.control("POST", "hostile", {});
  });

  it("a follow-up page that is no JSON ends a delta as broken off there, never as its end", async () => {
    await mock.control("POST", "big", { path: "/me/mailFolders/inbox/messages", count: 150, template: { subject: "Mail {i}", receivedDateTime: new Date().toISOString() } });
    const path = "/me/mailFolders/inbox/messages/delta?$select=subject";
    await mock.control("POST", "hostile", { seed: 3, brokenPages: 1 });
    const cut = await graphDelta(graph, path, null, { prefer: "odata.maxpagesize=100" });
    await mock.control("POST", "hostile", {});
    expect([cut.items.length, cut.full, cut.broken]).toEqual([100, false, true]);
    expect(cut.deltaLink).toContain("skiptoken");
    // the next read goes on from that page
    const rest = await graphDelta(graph, path, cut.deltaLink, { prefer: "odata.maxpagesize=100" });
    const whole = await graphDelta(graph, path, null, { prefer: "odata.maxpagesize=100" });
    expect([rest.full, rest.broken, /deltatoken/.test(rest.deltaLink)]).toEqual([false, undefined, true]);
    const ids = [...cut.items, ...rest.items].map((m) => m.id);
    expect([new Set(ids).size, ids.length]).toEqual([whole.items.length, whole.items.length]);
  });

  it("a Planner plan whose second page of tasks breaks keeps all its tasks", async () => {
    await graphGet(graph, "/me");
    const caps = capabilities(account());
    const plan = await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
    const bucket = await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: plan.body.id, name: "Offen" } });
    await mock.control("POST", "big", { path: "/planner/tasks", count: 150, template: { planId: plan.body.id, bucketId: bucket.body.id, title: "Aufgabe {i}" } });
    const opts = { caps: { ...caps, mail: false, onenote: false, chats: false, onedrive: false }, teamId: "g-team" };
    const whole = await pullAll(graph, localKv(memoryStorage()), opts);
    let state = emptyState();
    state.doraduza.push({ id: "p1", name: "Haus", graph: { id: "f1", extra: { planId: plan.body.id } } } as never);
    state = produce(state, (d) => void applySnapshot(d, whole, { pending: new Set() }));
    const live = (s: AppState) => s.tasks.filter((t) => !t.deleted).length;
    expect(live(state)).toBe(150);
    await mock.control("POST", "hostile", { seed: 3, brokenPages: 1 });
    const cut = await pullAll(graph, localKv(memoryStorage()), opts);
    await mock.control("POST", "hostile", {});
    expect(cut.limited.map((l) => l.step)).toContain("planner");
    state = produce(state, (d) => void applySnapshot(d, cut, { pending: new Set() }));
    expect(live(state)).toBe(150);
  });

  it("a vanished project folder is its root's outcome alone; a folder gone between two listings only cuts its root short", async () => {
    const a = await mock.control("POST", "big", { drive: "me", folder: "/Projekte/Alt", count: 2 });
    const b = await mock.control("POST", "big", { drive: "me", folder: "/Projekte/Neu", count: 3 });
    const c = await mock.control("POST", "big", { drive: "me", folder: "/Projekte/Tief/Unter", count: 2 });
    const tief = (await mock.control("GET", `file?path=${encodeURIComponent("/Projekte/Tief")}`)).id;
    await mock.control("POST", "big", { drive: "me", folder: "/Projekte/Tief", count: 1, prefix: "oben" });
    await graph.request({ method: "DELETE", path: `/drives/${a.driveId}/items/${a.folderId}` });
    await mock.control("POST", "hostile", { vanish: { after: `/drives/${c.driveId}/items/${tief}/children`, drive: "me", path: "/Projekte/Tief/Unter" } });
    const roots = [
      { id: "r-alt", driveId: a.driveId, itemId: a.folderId },
      { id: "r-tief", driveId: c.driveId, itemId: tief },
      { id: "r-neu", driveId: b.driveId, itemId: b.folderId },
    ];
    const out = await walkOnlineRoots(graph, roots);
    await mock.control("POST", "hostile", {});
    expect(out.map((l) => [l.rootId, l.items.length, l.complete, !!l.missing])).toEqual([
      ["r-alt", 0, false, true],
      ["r-tief", 2, false, false],
      ["r-neu", 3, true, false],
    ]);
  });

  it("a root of 3,001 items is read as incomplete", async () => {
    const big = await mock.control("POST", "big", { drive: "me", folder: "/Ablage", count: 3001 });
    const [root] = await walkOnlineRoots(graph, [{ id: "r1", driveId: big.driveId, itemId: big.folderId }]);
    expect([root.items.length, root.complete]).toEqual([3000, false]);
  });
});

describe("time-outs, tokens, uploads", () => {
  it("a stalled body times out without a retry", async () => {
    graph = client({ stallMs: 200 });
    await mock.control("POST", "script", { method: "GET", path: "/me", stallMs: 5000 });
    const res = await graph.request({ path: "/me" });
    expect([res.status, res.body.error.code]).toEqual([0, "timeout"]);
    const log = await mock.control<any[]>("GET", "log");
    expect(log.filter((l) => l.path === "/me").length).toBe(1);
  });

  it("an expired token is replaced once and the request answered", async () => {
    await graphGet(graph, "/me");
    await mock.control("POST", "tokens/expire");
    expect((await graphGet(graph, "/me")).id).toBe("u-anna");
    const log = await mock.control<any[]>("GET", "log");
    expect(log.filter((l) => l.path === "/me").map((l) => l.status)).toEqual([200, 401, 200]);
  });

  it("upload chunks carry no token and assemble the file", async () => {
    const s = await graph.request({ method: "POST", path: `/me/drive/root:/${encodePath("Projekte/Haus #3/plan.pdf")}:/createUploadSession`, body: { item: { "@microsoft.graph.conflictBehavior": "replace" } } });
    const url = s.body.uploadUrl;
    const enc = new TextEncoder();
    expect((await graph.uploadChunk(url, enc.encode("%PDF-"), { "content-range": "bytes 0-4/9", authorization: "Bearer leak" })).status).toBe(202);
    expect((await graph.uploadChunk(url, enc.encode("1.7\n"), { "content-range": "bytes 5-8/9" })).status).toBe(201);
    const log = await mock.control<any[]>("GET", "log");
    const chunks = log.filter((l) => l.path.startsWith("/_upload/"));
    expect(chunks.map((l) => [l.authorization, l.status])).toEqual([["absent", 202], ["absent", 201]]);
    const file = await mock.control("GET", `file?path=${encodeURIComponent("/Projekte/Haus #3/plan.pdf")}`);
    expect(file.content).toBe("%PDF-1.7\n");
  });
});

describe("pull", () => {
  it("a seeded tenant pulls into one snapshot", async () => {
    await graphGet(graph, "/me");
    const caps = capabilities(account());
    const kv = localKv(memoryStorage());
    const plan = await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus #3", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
    const bucket = await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: plan.body.id, name: "Offen" } });
    await graph.request({ method: "POST", path: "/planner/tasks", body: { planId: plan.body.id, bucketId: bucket.body.id, title: "Dach decken" } });
    const storage = await mock.control("GET", `file?path=${encodeURIComponent("/Projekte")}`);
    const drive = await graphGet(graph, "/me/drive");
    const snap = await pullAll(graph, kv, { caps, storage: { kind: "onedrive", driveId: drive.id, itemId: storage.id }, teamId: "g-team", mailWindowDays: 30 });
    expect(snap.limited).toEqual([]);
    expect(snap.me.id).toBe("u-anna");
    expect(snap.organization.displayName).toBe("Firma GmbH");
    expect(snap.team?.id).toBe("g-team");
    expect(snap.personal?.doc["setup.theme"]).toBe("dark");
    expect(snap.setup?.anchor).toBe("team:g-team");
    expect(snap.setup?.joined).toEqual(["u-ben"]);
    const inbox = snap.mailboxes[0];
    const inboxId = inbox.folders.find((f) => f.wellKnown === "inbox")!.id;
    expect(inbox.messages[inboxId].items.map((m: any) => m.subject)).toEqual(["Angebot Dach"]);
    expect(inbox.folders.find((f) => f.wellKnown === "junkemail")?.skipped).toBe(true);
    expect(snap.channels?.[0].channels.map((c: any) => c.displayName).sort()).toEqual(["Allgemein", "Haus #3"]);
    expect(snap.planner?.read).toBe("ok");
    expect(snap.planner?.plans[0].tasks.map((t: any) => t.title)).toEqual(["Dach decken"]);
    expect(Object.keys(snap.planner?.plans[0].details ?? {})).toHaveLength(1);
    expect(snap.todo).toBeUndefined();
    expect(snap.onenote?.[0].notebooks.map((n: any) => n.displayName)).toEqual(["Notizen"]);
    const projects = snap.projects?.[0];
    expect(projects?.complete).toBe(true);
    const by = Object.fromEntries((projects?.folders ?? []).map((p) => [p.folder.name, [p.project?.state ?? null, p.unread]]));
    expect(by).toEqual({ "Haus #3": ["read", false], Kaputt: ["damaged", false], "Nur Ordner": [null, false] });
    // into the state: projects of the folders, the plan's bucket and task
    const state = produce(emptyState(), (d) => void applySnapshot(d as AppState, snap, { appVersion: "1.0.0" }));
    expect(state.me).toBe(idFromGraph("u", "u-anna"));
    expect(state.doraduza.map((p) => [p.id, p.name, !!p.folderOnly]).sort()).toEqual([
      [idFromGraph("pf", projects!.folders.find((f) => f.folder.name === "Nur Ordner")!.folder.id), "Nur Ordner", true],
      ["p-haus", "Haus #3", false],
    ].sort());
    expect(state.tasks.map((t) => [t.title, t.projectId])).toEqual([["Dach decken", "p-haus"]]);
    expect(state.buckets.map((b) => b.projectId)).toEqual(["p-haus"]);
    // the second pull resumes from the saved delta links
    const again = await pullAll(graph, kv, { caps, teamId: "g-team", mailWindowDays: 30 });
    expect(again.mailboxes[0].messages[inboxId]).toMatchObject({ full: false, items: [] });
  });

  it("Planner details: again only for new and changed tasks, all of them after a while", async () => {
    await graphGet(graph, "/me");
    const caps = capabilities(account());
    const kv = localKv(memoryStorage());
    const plan = await graph.request({ method: "POST", path: "/planner/plans", body: { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } } });
    const bucket = await graph.request({ method: "POST", path: "/planner/buckets", body: { planId: plan.body.id, name: "Offen" } });
    const add = async (title: string) => (await graph.request({ method: "POST", path: "/planner/tasks", body: { planId: plan.body.id, bucketId: bucket.body.id, title } })).body;
    const [a, b] = [await add("Dach"), await add("Keller")];
    let at = Date.UTC(2026, 11, 17, 9);
    const pull = async () => {
      const snap = await pullAll(graph, kv, { caps: { ...caps, mail: false, onenote: false, chats: false }, teamId: "g-team", plannerKnown: known, now: () => at });
      return Object.keys(snap.planner!.plans[0].details).sort();
    };
    let known: Record<string, string> = {};
    expect(await pull()).toEqual([a.id, b.id].sort());
    const tasks = async () => (await graphGet(graph, `/planner/plans/${plan.body.id}/tasks`)).value as any[];
    known = Object.fromEntries((await tasks()).map((t) => [t.id, t["@odata.etag"]]));
    expect(await pull()).toEqual([]);
    // a changed task, a new one, and one whose details the state never got
    await graph.request({ method: "PATCH", path: `/planner/tasks/${a.id}`, body: { title: "Dach neu" }, headers: { "if-match": known[a.id] } });
    const c = await add("Garten");
    at += 60_000;
    expect(await pull()).toEqual([a.id, c.id].sort());
    delete known[b.id];
    expect(await pull()).toEqual([a.id, b.id, c.id].sort());
    // a description changed alone keeps the task's eTag: the full read after a while finds it
    known = Object.fromEntries((await tasks()).map((t) => [t.id, t["@odata.etag"]]));
    expect(await pull()).toEqual([]);
    at += 15 * 60_000;
    expect(await pull()).toEqual([a.id, b.id, c.id].sort());
    expect(await kv.get("deltaKeys")).toContain(`plannerDetails:${plan.body.id}`);
  });

  it("the steward's pull brings the waiting proposals into the state; a file not read leaves them", async () => {
    await graphGet(graph, "/me");
    const caps = { ...capabilities(account()), mail: false, onenote: false, chats: false, calendar: false, contacts: false };
    const kv = localKv(memoryStorage());
    const entry = { by: { id: "u-ben", email: "ben@firma.test", name: "Ben Kurz" }, at: "2026-12-15T09:00:00Z", values: { "setup.currency": "CHF" } };
    await graph.request({ method: "PUT", path: `${setupPath("team:g-team", "vorschlaege.json")}:/content`, bodyText: JSON.stringify({ format: 1, proposals: { "ben@firma.test": entry, kaputt: { at: 1 } } }), contentType: "application/json" });
    const pull = (lookForProposals: boolean) => pullAll(graph, kv, { caps, teamId: "g-team", lookForProposals });
    const first = await pull(true);
    let state = produce(emptyState(), (d) => void applySnapshot(d as AppState, first));
    expect((state.graph as any).proposals).toEqual({ "ben@firma.test": entry });
    const quiet = await pull(false);
    expect(quiet.setup?.proposals).toBeUndefined();
    state = produce(state, (d) => void applySnapshot(d as AppState, quiet));
    expect(Object.keys((state.graph as any).proposals)).toEqual(["ben@firma.test"]);
    // settled elsewhere: the file is gone, and so are they
    await graph.request({ method: "DELETE", path: setupPath("team:g-team", "vorschlaege.json") });
    const gone = await pull(true);
    state = produce(state, (d) => void applySnapshot(d as AppState, gone));
    expect((state.graph as any).proposals).toEqual({});
  });

  it.each([
    ["a main storage that is gone", "gone", null],
    ["a main storage whose listing fails", "", { status: 503, times: -1 }],
  ])("%s is told above the project list, until a reading succeeds", async (_n, gone, fault) => {
    await graphGet(graph, "/me");
    const caps = capabilities(account());
    const storage = await mock.control("GET", `file?path=${encodeURIComponent("/Projekte")}`);
    const drive = await graphGet(graph, "/me/drive");
    const itemId = gone || storage.id;
    if (fault) await mock.control("POST", "script", { method: "GET", path: `/drives/${drive.id}/items/${storage.id}/children`, ...fault });
    const pull = () => pullAll(graph, localKv(memoryStorage()), { caps, storage: { kind: "onedrive", driveId: drive.id, itemId } });
    try {
      const bad = await pull();
      const first = produce(emptyState(), (d) => void applySnapshot(d as AppState, bad, { appVersion: "1.0.0" }));
      expect(first.mainStorageUnread).toBe(true);
      await mock.control("DELETE", "script");
      const good = await pullAll(graph, localKv(memoryStorage()), { caps, storage: { kind: "onedrive", driveId: drive.id, itemId: storage.id } });
      const after = produce(first, (d) => void applySnapshot(d as AppState, good, { appVersion: "1.0.0" }));
      expect(after.mainStorageUnread).toBeUndefined();
    } finally {
      await mock.control("DELETE", "script");
    }
  });

  it("a 401 ends the pull; a failing step only limits it", async () => {
    await graphGet(graph, "/me");
    const caps = capabilities(account());
    await mock.control("POST", "script", [
      { method: "GET", path: "/me/chats", status: 503, times: -1 },
      { method: "GET", path: "/organization", status: 403 },
    ]);
    const snap = await pullAll(graph, localKv(memoryStorage()), { caps, teamId: "g-team" });
    expect(snap.limited).toEqual([
      { step: "organization", text: "organization" },
      { step: "chats", text: "sync.temporary" },
    ]);
    expect(snap.chats).toBeUndefined();
    await mock.control("DELETE", "script");
    await mock.control("POST", "script", { method: "GET", path: "/me/mailFolders", status: 401, times: -1 });
    await expect(pullAll(graph, localKv(memoryStorage()), { caps })).rejects.toMatchObject({ status: 401 });
  });

  // the service's refusals in hostile mode: each is read around or limits its own step
  it.each<[string, Record<string, unknown>, (s: Awaited<ReturnType<typeof pullAll>>) => unknown, unknown]>([
    ["Planner 403 (not a member): the plans are denied, nothing else is limited", { plannerForbidden: true }, (s) => [s.planner?.read, s.limited], ["denied", []]],
    ["To Do 400 on linked resources: the tasks come without them", { todoLinks400: true }, (s) => s.todo?.lists.filter((l) => l.list.displayName === "Privat").map((l) => [l.linksRead, l.tasks.map((t) => t.title)]), [[false, ["Zahnarzt"]]]],
    ["OneNote 400 on nested section groups: the notebook's sections come without them", { onenoteExpand400: true }, (s) => s.onenote?.[0].notebooks.map((n: any) => [n.displayName, n.sections?.length ?? 0]), [["Notizen", 1]]],
  ])("%s", async (_n, hostile, read, want) => {
    await graphGet(graph, "/me");
    const caps = capabilities(account());
    const list = (await graphGet(graph, "/me/todo/lists")).value.find((l: any) => l.displayName === "Privat");
    await graph.request({ method: "POST", path: `/me/todo/lists/${list.id}/tasks`, body: { title: "Zahnarzt" } });
    const book = (await graphGet(graph, "/me/onenote/notebooks")).value[0];
    await graph.request({ method: "POST", path: `/me/onenote/notebooks/${book.id}/sections`, body: { displayName: "Baustelle" } });
    await mock.control("POST", "hostile", hostile);
    try {
      const snap = await pullAll(graph, localKv(memoryStorage()), { caps, teamId: "g-team", personalTaskBases: true } as Parameters<typeof pullAll>[2]);
      expect(read(snap)).toEqual(want);
    } finally {
      await mock.control("POST", "hostile", {});
    }
  });

  it("the mailbox keeps a mail in the window and drops one moved away on the next read", async () => {
    const kv = localKv(memoryStorage());
    const box = { base: "/me", kind: "personal" as const, address: ANNA };
    const first = await readMailbox(graph, kv, box, { mailWindowDays: 30 });
    const inboxId = first.folders.find((f) => f.wellKnown === "inbox")!.id;
    const mail = first.messages[inboxId].items[0];
    await graph.request({ method: "POST", path: `/me/messages/${encodePath(mail.id)}/move`, body: { destinationId: "archive" } });
    const second = await readMailbox(graph, kv, box, { mailWindowDays: 30 });
    expect(second.messages[inboxId].removed.map((r: any) => r.id)).toEqual([mail.id]);
    const archive = second.folders.find((f) => f.wellKnown === "archive")!.id;
    expect(second.messages[archive].items.map((m: any) => m.id)).toEqual([mail.id]);
  });
});

it("the very first read takes 30 days, the next the whole 120 once, then only changes", async () => {
  const day = 86400_000;
  await mock.control("POST", "seed", { items: { "/me/mailFolders/inbox/messages": [10, 60, 200].map((d) => ({ subject: `vor ${d} Tagen`, receivedDateTime: new Date(Date.now() - d * day).toISOString() })) } });
  const kv = localKv(memoryStorage());
  const box = { base: "/me", kind: "personal" as const, address: ANNA };
  const win = mailWindowOf(false);
  const read = async () => {
    const r = await readMailbox(graph, kv, box, win);
    const inbox = r.messages[r.folders.find((f) => f.wellKnown === "inbox")!.id];
    return [r.windowDays, inbox.full, inbox.items.map((m: any) => m.subject).filter((t: string) => t.startsWith("vor ")).sort()];
  };
  expect(await read()).toEqual([30, true, ["vor 10 Tagen"]]);
  expect(await read()).toEqual([120, true, ["vor 10 Tagen", "vor 60 Tagen"]]);
  expect(await read()).toEqual([120, false, []]);
  expect(mailWindowOf(true).mailWindowDays).toBe(30);
});

describe("personal documents", () => {
  const file = async (name: string) => JSON.parse((await mock.control("GET", `file?path=${encodeURIComponent(`/Apps/tolvenar Doraduza/${name}`)}`)).content);

  it("merge with the stored entries by time and put with if-match", async () => {
    await mock.control("POST", "seed", { files: [{ drive: "me", in: "approot", path: "/ansichten.json", content: { a: { v: 1, at: 5 }, b: { v: 1, at: 1 } } }] });
    const r = await writePersonalDoc(graph, "ansichten.json", { b: { v: 2, at: 2 } });
    expect(r.result).toBe("ok");
    expect(await file("ansichten.json")).toEqual({ a: { v: 1, at: 5 }, b: { v: 2, at: 2 } });
    const put = (await mock.control<any[]>("GET", "log")).find((l) => l.method === "PUT");
    expect(put.ifMatch).toMatch(/^"\{/);
  });

  it("412 and 409 start the next attempt; after four the result is busy", async () => {
    await mock.control("POST", "script", { method: "PUT", path: "/me/drive/special/approot:/chat.json:/content", status: 412, times: 3 });
    expect((await writePersonalDoc(graph, "chat.json", { x: { at: 1 } })).result).toBe("ok");
    await mock.control("POST", "script", { method: "PUT", path: "/me/drive/special/approot:/chat.json:/content", status: 409, times: 4 });
    expect((await writePersonalDoc(graph, "chat.json", { y: { at: 1 } })).result).toBe("busy");
    expect(await file("chat.json")).toEqual({ x: { at: 1 } });
  });

  it("the app folder's 400 switches to the path below the root without costing an attempt", async () => {
    await mock.control("POST", "script", { path: "/me/drive/special/approot*", status: 400, times: -1 });
    await mock.control("POST", "script", { method: "PUT", path: "/me/drive/root:/Apps/*", status: 412, times: 3 });
    expect((await writePersonalDoc(graph, "zeiten.json", { w: { at: 1 } })).result).toBe("ok");
    expect(await file("zeiten.json")).toEqual({ w: { at: 1 } });
  });

  it("a stored document that does not parse is unreadable and not written over", async () => {
    await mock.control("POST", "seed", { files: [{ drive: "me", in: "approot", path: "/ansichten.json", content: "{ kaputt" }] });
    expect((await writePersonalDoc(graph, "ansichten.json", { k: { at: 3 } })).result).toBe("unreadable");
    const log = await mock.control<any[]>("GET", "log");
    expect(log.filter((l) => l.method === "PUT")).toEqual([]);
  });
});
