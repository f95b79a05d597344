// Every executor, found by its registration, and how its write can end: a write whose answer never
// came must not be done twice nor take a colleague's item as its own, and one that never left the
// page is not checked at all. Each kind says how a repeat of it is told apart; the creates that
// take a found item run against the mock each way their write can end.
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import { memoryKv } from "../../test/runQueue";
import { createGraphHttp, type GraphHttp } from "../graph/http";
import { Queue } from "./queue";
import { createRunner, executors } from "./run";
import { markRecord, pushSyncEntry } from "./state";

// every module of the model and the sync that may register executors
import.meta.glob(["../../model/**/*.ts", "../../sync/**/*.ts", "!**/*.test.ts", "!**/*.tsx", "!**/e2e*.ts", "!**/*worker*.ts"], { eager: true });

// How a write of each kind that may have arrived is told apart from a colleague's or repeated
// harmlessly. A kind registered without an entry here fails the census until it is given one.
const REPEAT: Record<string, string> = {
  "message.post": "author and time (run below)",
  "task.create": "creator and time in Planner, time in the person's own To Do (run below)",
  "page.create": "the creation time the page names (run below)",
  "file.upload": "creator and time of the file of that name (run below)",
  "event.create": "its own id as extended property and transactionId (run below)",
  "contact.create": "its own id as extended property (run below)",
  "segment.create": "its own id as extended property",
  "workSegment.create": "its own id as extended property",
  "mail.draft": "its own id as extended property; a reply: an untagged draft of its conversation, in the own mailbox only",
  "mail.send": "sent before: the draft is gone or no longer a draft",
  "chat.create": "a chat of mine made since, with its members and topic; one-on-one is one chat",
  "channel.create": "a name is one channel in a team: taken over",
  "notebook.create": "a name is one notebook per owner: taken over",
  "section.create": "a name is one section per notebook: taken over",
  "bucket.create": "a status of the same name is the same status: taken over",
  "mailFolder.create": "a name is one folder per parent: taken over",
  "file.create": "a folder of that name in its parent: taken over",
  "project.folder": "a folder of that name in the storage: taken over",
  "project.plan": "a plan or list of the project's name: taken over",
  "mailShare.put": "a file by path, written over",
  "task.attachments": "references by address, found there",
  "project.doc": "a document by path, written over its eTag",
  "project.team": "a document by path, written over its eTag",
  "doc.setup": "a document by path, written over its eTag",
  "doc.personal": "a document by path, written over its eTag",
  "doc.time": "a document by path, written over its eTag",
  "doc.prefs": "a document by path, written over its eTag",
};
const patchLike = (kind: string) => /\.(patch|rename|move|respond|detach|react|edit|pin|read|set|restore)$/.test(kind);
const deleteLike = (kind: string) => /\.(delete|cancelOccurrence)$/.test(kind);

describe("the census of executors", () => {
  it("finds the executors by their registration", () => expect(executors.size).toBeGreaterThan(60));
  it("gives every kind a way to tell a repeat apart", () => {
    const missing = [...executors.keys()].filter((k) => !REPEAT[k] && !patchLike(k) && !deleteLike(k));
    expect(missing).toEqual([]);
  });
});

// ---- the creates that take a found item, each way their write can end ----------------------------

const mock = useGraphMock();
let ids: { channel: string; plan: string; bucket: string; section: string; todoList: string };

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  const seeded = await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"], team: true }],
  });
  const anna = mock.client("anna@firma.test");
  const post = async (path: string, body: unknown) => (await anna.request({ method: "POST", path, body })).body.id as string;
  const plan = await post("/planner/plans", { title: "Haus", container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
  const nb = await post("/groups/g-team/onenote/notebooks", { displayName: "Haus" });
  ids = {
    channel: seeded.items["/teams/g-team/channels"][0],
    plan,
    bucket: await post("/planner/buckets", { planId: plan, name: "Offen" }),
    section: await post(`/groups/g-team/onenote/notebooks/${nb}/sections`, { displayName: "Protokolle" }),
    todoList: await post("/me/todo/lists", { displayName: "Privat" }),
  };
});

interface Fixture {
  ref: string;
  add(s: AppState): void;
  // the items of this kind there now, with their author's id where the service names one
  there(g: GraphHttp): Promise<{ id: string; by?: string }[]>;
  // Ben makes the same thing meanwhile, where he can: the id of his
  colleague?(g: GraphHttp): Promise<string>;
  write: { method: string; path: string };
  linked(s: AppState): string | undefined;
}

const now = () => new Date().toISOString();
const byRef = (list: string, ref: string) => (s: AppState) => ((s as unknown as Record<string, Rec[]>)[list].find((r) => r.id === ref)?.graph?.id as string | undefined);
const FIXTURES: Record<string, Fixture> = {
  "message.post (channel)": {
    ref: "m1",
    add: (s) => void s.chat.push({ id: "m1", channelId: "c1", authorId: "p-anna", text: "Danke", at: now() }),
    there: async (g) => ((await g.request({ path: `/teams/g-team/channels/${ids.channel}/messages` })).body.value as Rec[]).filter((m) => m.body.content === "Danke").map((m) => ({ id: m.id, by: m.from.user.id })),
    colleague: async (g) => (await g.request({ method: "POST", path: `/teams/g-team/channels/${ids.channel}/messages`, body: { body: { contentType: "text", content: "Danke" } } })).body.id,
    write: { method: "POST", path: "*/channels/*/messages" },
    linked: byRef("chat", "m1"),
  },
  "task.create (Planner)": {
    ref: "t1",
    add: (s) => void s.tasks.push({ id: "t1", projectId: "p1", bucketId: "b1", title: "Angebot" }),
    there: async (g) => ((await g.request({ path: `/planner/buckets/${ids.bucket}/tasks` })).body.value as Rec[]).filter((t) => t.title === "Angebot").map((t) => ({ id: t.id, by: t.createdBy.user.id })),
    colleague: async (g) => (await g.request({ method: "POST", path: "/planner/tasks", body: { planId: ids.plan, bucketId: ids.bucket, title: "Angebot" } })).body.id,
    write: { method: "POST", path: "/planner/tasks" },
    linked: byRef("tasks", "t1"),
  },
  "task.create (To Do)": {
    ref: "t2",
    add: (s) => {
      s.doraduza.push({ id: "p2", name: "Privat", graph: { extra: { listId: ids.todoList } } });
      s.tasks.push({ id: "t2", projectId: "p2", bucketId: "b2", title: "Steuer" });
    },
    there: async (g) => ((await g.request({ path: `/me/todo/lists/${ids.todoList}/tasks` })).body.value as Rec[]).filter((t) => t.title === "Steuer").map((t) => ({ id: t.id })),
    write: { method: "POST", path: "*/todo/lists/*/tasks" },
    linked: byRef("tasks", "t2"),
  },
  "page.create": {
    ref: "pg1",
    add: (s) => {
      s.notebooks.push({ id: "nb1", name: "Haus", scope: "company", graph: { id: "x", extra: { owner: "group" } } });
      s.sections.push({ id: "sec1", notebookId: "nb1", name: "Protokolle", order: 0, graph: { id: ids.section } });
      s.pages.push({ id: "pg1", sectionId: "sec1", title: "Begehung", blocks: [] });
    },
    there: async (g) => ((await g.request({ path: `/groups/g-team/onenote/sections/${ids.section}/pages` })).body.value as Rec[]).filter((p) => p.title === "Begehung").map((p) => ({ id: p.id })),
    colleague: async (g) => (await g.request({ method: "POST", path: `/groups/g-team/onenote/sections/${ids.section}/pages`, bodyText: "<html><head><title>Begehung</title></head><body></body></html>", contentType: "text/html" })).body.id,
    write: { method: "POST", path: "*/pages" },
    linked: byRef("pages", "pg1"),
  },
  "event.create": {
    ref: "ev1",
    add: (s) => void s.events.push({ id: "ev1", ownerId: "p-anna", title: "Abnahme", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T09:00:00.000Z" }),
    there: async (g) => ((await g.request({ path: "/me/events" })).body.value as Rec[]).filter((e) => e.subject === "Abnahme").map((e) => ({ id: e.id })),
    write: { method: "POST", path: "/me/events" },
    linked: byRef("events", "ev1"),
  },
  "contact.create": {
    ref: "c9",
    add: (s) => void s.contacts.push({ id: "c9", ownerId: "p-anna", name: "Eva Nord", emails: ["eva@nord.example"], phones: [], status: "confirmed", projectIds: [], source: "manual", createdAt: "" }),
    there: async (g) => ((await g.request({ path: "/me/contacts" })).body.value as Rec[]).filter((c) => c.displayName === "Eva Nord").map((c) => ({ id: c.id })),
    write: { method: "POST", path: "/me/contacts" },
    linked: byRef("contacts", "c9"),
  },
};

function startState(): AppState {
  const s = emptyState();
  s.me = "p-anna";
  s.people.push({ id: "p-anna", name: "Anna", email: "anna@firma.test", graph: { id: "u-anna" } }, { id: "p-ben", name: "Ben", email: "ben@firma.test", graph: { id: "u-ben" } });
  (s as unknown as Rec).graph = { teamId: "g-team" };
  s.channels.push({ id: "c1", kind: "channel", name: "General", memberIds: ["p-anna", "p-ben"], graph: { id: ids.channel, extra: { teamId: "g-team" } } });
  s.doraduza.push({ id: "p1", name: "Haus", graph: { id: "f1", extra: { planId: ids.plan } } });
  s.buckets.push({ id: "b1", projectId: "p1", name: "Offen", graph: { id: ids.bucket } });
  return s;
}

type Way = "not sent" | "sent and lost" | "applied, answer cut" | "throttled (503)" | "a colleague made the same meanwhile";
const WAYS: Way[] = ["not sent", "sent and lost", "applied, answer cut", "throttled (503)", "a colleague made the same meanwhile"];
const CASES = Object.entries(FIXTURES).flatMap(([kind, f]) => WAYS.filter((w) => w !== "a colleague made the same meanwhile" || f.colleague).map((w) => [kind, w] as const));

describe("a create", () => {
  it.each(CASES)("%s whose write was %s is made once, by Anna, and linked to hers", async (kind, way) => {
    const f = FIXTURES[kind];
    let state = startState();
    f.add(state);
    const anna = mock.client("anna@firma.test");
    const noToken = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token: () => Promise.reject(new Error("Schlüsselbund antwortet nicht")), sleep: async () => undefined, log: () => undefined });
    let graph = way === "not sent" ? noToken : anna;
    const q = new Queue(memoryKv());
    await q.enqueue([{ kind: kind.split(" ")[0], ref: f.ref }]);
    // first sent a few seconds before the colleague's, not within the same second
    q.ops[0].sentAt = Date.now() - 5000;
    const runner = createRunner(q, {
      ctx: () => ({ state, graph, caps: { kind: "work", tasks: "planner", onenote: true } as never }),
      applyChange: (c) => {
        state = structuredClone(state);
        c(state);
      },
      syncLog: (o, t) => pushSyncEntry(state, o, t, Date.now()),
      mark: (o, t) => markRecord(state, o, t, Date.now()),
    });
    const script = { "sent and lost": { drop: true }, "applied, answer cut": { cut: true, status: 201 }, "throttled (503)": { status: 503, times: 5 }, "a colleague made the same meanwhile": { drop: true } }[way as Exclude<Way, "not sent">];
    if (script) await mock.server.control("POST", "script", { ...f.write, ...script });
    const logged = (await mock.server.control<any[]>("GET", "log")).length;
    const first = await runner.run();
    await mock.server.control("DELETE", "script");
    expect(first.done).toBe(0);
    // only a write that may have reached the service is checked before it goes again
    expect(!!q.ops[0]?.unknown).toBe(way === "sent and lost" || way === "applied, answer cut" || way === "a colleague made the same meanwhile");
    if (way === "not sent") expect((await mock.server.control<any[]>("GET", "log")).slice(logged)).toEqual([]);
    const his = way === "a colleague made the same meanwhile" ? await f.colleague!(mock.client("ben@firma.test")) : null;
    graph = anna;
    for (const o of q.ops) Object.assign(o, { nextAt: 0, paused: undefined });
    expect(await runner.run()).toMatchObject({ done: 1, failed: 0, conflicts: 0 });
    const there = await f.there(anna);
    const bens = there.filter((x) => x.by === "u-ben" || x.id === his);
    expect(there.length - bens.length).toBe(1);
    const mine = f.linked(state);
    expect(there.some((x) => x.id === mine) && !bens.some((x) => x.id === mine)).toBe(true);
    expect(((state as unknown as Record<string, Rec[]>).sync ?? []).filter((e) => /Konflikt|Conflict/.test(e.text))).toEqual([]);
  });
});
