// Taking back a sent mail through the local interface, against the mock Graph server with the
// page's own synchronisation: the outbound queue decides, as it does for the composer's undo.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { mailById } from "../model/mail/records";
import { createStateStore, emptyState } from "../state/store";
import { capabilities } from "../sync/graph/capabilities";
import { mockTokenSource } from "../sync/graph/boot";
import { createGraphHttp } from "../sync/graph/http";
import { localKv } from "../sync/graph/mailbox";
import { graphGet } from "../sync/graph/requests";
import { startGraphSync } from "../sync/engine/sync";
import { useGraphMock } from "../test/graphMock";
import type { ApiContext } from "./catalogue";
import { handleRest } from "./rest";
import { writer } from "./testing";

const DELAY = 600;
const mock = useGraphMock();
let engine: Awaited<ReturnType<typeof startGraphSync>>;
let store: ReturnType<typeof createStateStore>;
let ctx: ApiContext;

const storage = () => {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
};

beforeEach(async () => {
  applyLanguage("en");
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }] });
  const token = mockTokenSource(mock.server.url, "anna@firma.test");
  const graph = createGraphHttp({ baseUrl: `${mock.server.url}/v1.0`, token, sleep: async () => undefined, log: () => undefined });
  await graphGet(graph, "/me");
  const start = emptyState();
  Object.assign(start, { signedIn: true, me: "u1" });
  start.people.push({ id: "u1", name: "Anna", email: "anna@firma.test" } as never);
  start.mailboxes.push({ id: "mb1", kind: "personal", name: "Anna", address: "anna@firma.test" });
  start.mailFolders.push(...["inbox", "sent", "drafts", "archive", "trash"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })));
  start.mails.push({ id: "m1", mailboxId: "mb1", folderId: "mb1:drafts", conversationId: "local-m1", direction: "out", from: { name: "Anna", email: "anna@firma.test" }, to: [{ name: "Ben", email: "ben@firma.test" }], subject: "Termin", body: "Morgen?", date: new Date().toISOString(), read: true, done: false, flagged: false, attachments: [], isDraft: true } as never);
  store = createStateStore();
  store.startReal(start);
  const caps = capabilities(token.account()!);
  engine = await startGraphSync(store, { graph, caps: () => caps, kv: localKv(storage()), intervalMs: 3_600_000, events: new EventTarget(), sendDelayMs: DELAY });
  ctx = { client: writer, state: store.getState, mutate: (l, r, o) => store.mutate(l, r as never, o), confirm: vi.fn(async () => true), changed: vi.fn(), now: () => new Date(), mode: () => "real" };
});
afterEach(() => engine?.stop());

// over the REST paths, as a paired program calls them
const post = async (path: string) => {
  const r = await handleRest(ctx, { method: "POST", path: `/api/v1${path}`, query: "", body: "" });
  return { status: r.status, json: JSON.parse(r.body ?? "{}") };
};
const bens = async () => ((await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[]).map((m) => m.subject);
const writesSince = async (seq: number) => ((await mock.server.control<any[]>("GET", `log?since=${seq}`)) ?? []).filter((l) => l.method !== "GET" && l.path.includes("/messages"));
const lastSeq = async () => ((await mock.server.control<any[]>("GET", "log")).at(-1)?.seq ?? 0) as number;
const mail = () => mailById(store.getState(), "m1")!;
const until = async (what: () => Promise<boolean>) => {
  const end = Date.now() + 8000;
  while (Date.now() < end && !(await what())) await new Promise((r) => setTimeout(r, 50));
};
const sendQueued = () => engine.queue.ops.some((o) => o.key === "mail.send:m1");

describe("mail_unsend", () => {
  it("within the send delay the mail is a draft again and nothing goes out", async () => {
    expect((await post("/mails/drafts/m1/send")).status).toBe(200);
    await until(async () => sendQueued());
    expect(await post("/mails/m1/unsend")).toMatchObject({ status: 200, json: { id: "m1" } });
    expect(mail()).toMatchObject({ isDraft: true, folderId: "mb1:drafts" });
    await new Promise((r) => setTimeout(r, DELAY * 2));
    await engine.flush();
    expect(await bens()).toEqual([]);
  });

  // delivered long ago, or the send on its way: the composer's answer, and nothing changes here
  // or in the service
  it.each([
    ["after delivery", false],
    ["while the send is on its way", true],
  ])("%s: refused as already sent, the mail stays sent", async (_when, inFlight) => {
    if (inFlight) await mock.server.control("POST", "script", { method: "POST", path: "/me/messages/*/send", delayMs: 1500 });
    expect((await post("/mails/drafts/m1/send")).status).toBe(200);
    if (inFlight) await until(async () => engine.queue.ops.some((o) => o.key === "mail.send:m1" && o.started));
    else await until(async () => (await bens()).length > 0 && !sendQueued());
    const seq = await lastSeq();
    expect(await post("/mails/m1/unsend")).toEqual({ status: 409, json: { error: expect.stringContaining("Already sent") } });
    expect(mail()).toMatchObject({ folderId: "mb1:sent" });
    expect(mail().isDraft).toBeFalsy();
    await until(async () => !sendQueued());
    await engine.flush();
    expect(await bens()).toEqual(["Termin"]);
    expect((await writesSince(seq)).map((l) => `${l.method} ${l.path}`).filter((w) => !w.endsWith("/send"))).toEqual([]);
  });
});
