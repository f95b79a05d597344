// Mail writes against the mock Graph server: a draft is made once even when its answer was lost,
// sent only from Outlook's copy, and marks, moves and deletions reach the message.
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import type { NewOperation, Operation } from "../../sync/engine/queue";
import { memoryKv, runQueue } from "../../test/runQueue";
import { Queue } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { deriveOperations } from "../../sync/engine/capture";
import type { Mail } from "./records";
import { filedAttachmentBytes } from "../../sync/graph/mailview";
import "./executors";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;

const draft: Mail = { id: "m-d1", mailboxId: "mb1", folderId: "mb1:drafts", conversationId: "local", direction: "out", from: { name: "Anna", email: "anna@firma.test" }, to: [{ name: "Ben", email: "ben@firma.test" }], subject: "Pläne", body: "Hallo Ben", date: "2026-03-01T08:00:00Z", read: true, done: false, flagged: false, attachments: [], isDraft: true };

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }] });
  graph = mock.client("anna@firma.test");
  state = emptyState();
  state.mailboxes.push({ id: "mb1", kind: "personal", name: "Anna", address: "anna@firma.test" });
  state.mailFolders.push(...["inbox", "sent", "drafts", "archive", "trash"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })));
  state.mails.push(structuredClone(draft));
});

const run = (ops: NewOperation[], tweak: Partial<Operation> = {}) => runQueue(state, graph, ops, tweak, { sendDelayMs: 0 });
const drafts = async () => (await graph.request({ path: "/me/mailFolders/drafts/messages" })).body.value as any[];
const mail = () => state.mails[0] as unknown as Mail;

it("creates the draft once, also when a retry follows a lost answer", async () => {
  await run([{ kind: "mail.draft", ref: "m-d1" }]);
  const gid = mail().graph?.id;
  expect(gid).toBeTruthy();
  delete state.mails[0].graph;
  await run([{ kind: "mail.draft", ref: "m-d1" }], { unknown: true });
  expect((await drafts()).map((d) => d.id)).toEqual([gid]);
  expect(mail().graph?.id).toBe(gid);
  // a later change of the text updates the same draft
  state.mails[0].body = "Hallo Ben, neu";
  await run([{ kind: "mail.draft", ref: "m-d1" }]);
  expect((await drafts()).map((d) => d.body.content)).toEqual(["Hallo Ben, neu"]);
});

it("a reply whose answer was lost is made once: the draft the first try left is taken and marked", async () => {
  await mock.server.control("POST", "seed", { items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Frage", from: { emailAddress: { address: "ben@firma.test" } } }] } });
  const [msg] = (await graph.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  state.mails.push({ ...draft, id: "m-q", direction: "in", isDraft: undefined, folderId: "mb1:inbox", subject: "Frage", graph: { id: msg.id } } as any);
  Object.assign(state.mails[0], { origin: { mailId: "m-q", kind: "reply" }, subject: "AW: Frage" });
  await mock.server.control("POST", "script", { method: "POST", path: "*/createReply", cut: true });
  expect(await run([{ kind: "mail.draft", ref: "m-d1" }])).toMatchObject({ stopped: "offline" });
  expect(await run([{ kind: "mail.draft", ref: "m-d1" }], { unknown: true })).toMatchObject({ done: 1 });
  const left = await drafts();
  expect(left.map((d) => [d.id, d.subject])).toEqual([[mail().graph?.id, "AW: Frage"]]);
});

it("a reply in the shared mailbox whose request was lost never takes a colleague's reply draft of that conversation", async () => {
  await mock.server.control("POST", "seed", { users: [{ id: "u-box", displayName: "Büro", mail: "buero@firma.test" }], items: { "/users/u-box/mailFolders/inbox/messages": [{ subject: "Frage", from: { emailAddress: { address: "kunde@extern.test" } } }] } });
  const [msg] = (await graph.request({ path: "/users/buero@firma.test/mailFolders/inbox/messages" })).body.value as any[];
  state.mailboxes.push({ id: "mb2", kind: "shared", name: "Büro", address: "buero@firma.test" });
  state.mails.push({ ...draft, id: "m-q", mailboxId: "mb2", direction: "in", isDraft: undefined, folderId: "mb2:inbox", subject: "Frage", graph: { id: msg.id } } as any);
  Object.assign(state.mails[0], { mailboxId: "mb2", folderId: "mb2:drafts", origin: { mailId: "m-q", kind: "reply" }, subject: "AW: Frage", body: "Gern, Anna" });
  await mock.server.control("POST", "script", { method: "POST", path: "*/createReply", drop: true });
  expect(await run([{ kind: "mail.draft", ref: "m-d1" }])).toMatchObject({ stopped: "offline" });
  // Ben starts his own answer in the same mailbox meanwhile
  const ben = mock.client("ben@firma.test");
  const his = (await ben.request({ method: "POST", path: `/users/buero@firma.test/messages/${msg.id}/createReply`, body: {} })).body;
  await ben.request({ method: "PATCH", path: `/users/buero@firma.test/messages/${his.id}`, body: { body: { contentType: "text", content: "Ben schreibt" } } });
  expect(await run([{ kind: "mail.draft", ref: "m-d1" }], { unknown: true })).toMatchObject({ done: 1 });
  const left = (await graph.request({ path: "/users/buero@firma.test/mailFolders/drafts/messages" })).body.value as any[];
  expect(left.find((d) => d.id === his.id)?.body.content).toBe("Ben schreibt");
  expect(mail().graph?.id).not.toBe(his.id);
});

it("sends Outlook's copy with the last text, and the recipient gets it", async () => {
  await run([{ kind: "mail.draft", ref: "m-d1" }]);
  Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", subject: "Pläne EG" });
  await run([{ kind: "mail.send", ref: "m-d1" }]);
  const ben = mock.client("ben@firma.test");
  const inbox = (await ben.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  expect(inbox.map((m) => m.subject)).toEqual(["Pläne EG"]);
  expect(await drafts()).toEqual([]);
});

it("a mail drafted and sent within one capture still gets its draft, then goes out", async () => {
  Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", sendAt: draft.date });
  expect(await run([{ kind: "mail.draft", ref: "m-d1", data: { sending: true } }, { kind: "mail.send", ref: "m-d1" }])).toMatchObject({ done: 2 });
  const inbox = (await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  expect(inbox.map((m) => m.subject)).toEqual(["Pläne"]);
});

it("a send whose answer was lost after it went out is not sent again, also when its draft was made in the same try", async () => {
  Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", sendAt: draft.date });
  await mock.server.control("POST", "script", { method: "POST", path: "/me/messages/*/send", cut: true });
  expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ stopped: "offline" });
  expect(mail().graph?.id).toBeUndefined();
  expect(await run([{ kind: "mail.send", ref: "m-d1" }], { unknown: true })).toMatchObject({ done: 1 });
  const inbox = (await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  expect(inbox.map((m) => m.subject)).toEqual(["Pläne"]);
  expect(mail().graph?.id).toBeTruthy();
});

// Outlook's sent copy is a message of its own, with an id of its own.
describe("after the send", () => {
  const sentItems = async () => (await graph.request({ path: "/me/mailFolders/sentitems/messages" })).body.value as any[];
  it.each([
    ["answered", false],
    ["its answer lost, tried again unchecked", "cut"],
    ["its answer lost, tried again checked", "cut-unknown"],
  ] as const)("%s: the mail takes the sent copy's id, can't be taken back, and its marks reach it", async (_what, lost) => {
    await run([{ kind: "mail.draft", ref: "m-d1" }]);
    const draftId = mail().graph!.id;
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", sendAt: draft.date });
    if (lost) {
      await mock.server.control("POST", "script", { method: "POST", path: "/me/messages/*/send", cut: true });
      expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ stopped: "offline" });
    }
    expect(await run([{ kind: "mail.send", ref: "m-d1" }], lost === "cut-unknown" ? { unknown: true } : {})).toMatchObject({ done: 1, failed: 0 });
    const [copy] = await sentItems();
    expect(copy.id).not.toBe(draftId);
    expect([mail().graph?.id, mail().sendAt]).toEqual([copy.id, undefined]);
    state.mails[0].categories = ["Rot"];
    expect(await run([{ kind: "mail.patch", ref: "m-d1", fields: { categories: ["Rot"] } }])).toMatchObject({ done: 1 });
    expect((await sentItems()).map((m) => [m.id, m.categories])).toEqual([[copy.id, ["Rot"]]]);
    const inbox = (await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
    expect(inbox.map((m) => m.subject)).toEqual(["Pläne"]);
  });
});

it("carries read, flag and category marks, a move and a deletion to the message", async () => {
  await mock.server.control("POST", "seed", { items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Frage", isRead: false, from: { emailAddress: { address: "ben@firma.test" } } }] } });
  const [msg] = (await graph.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
  state.mails[0] = { ...draft, id: "m-in", direction: "in", isDraft: undefined, folderId: "mb1:archive", read: true, flagged: true, categories: ["Rot"], graph: { id: msg.id } } as any;
  await run([{ kind: "mail.patch", ref: "m-in", fields: { read: true, flagged: true, categories: ["Rot"] } }]);
  let now = (await graph.request({ path: `/me/messages/${msg.id}` })).body;
  expect([now.isRead, now.flag.flagStatus, now.categories]).toEqual([true, "flagged", ["Rot"]]);
  await run([{ kind: "mail.move", ref: "m-in", fields: { folderId: "mb1:archive" } }]);
  const moved = mail().graph!.id;
  now = (await graph.request({ path: `/me/mailFolders/archive/messages` })).body.value;
  expect(now.map((m: any) => m.id)).toEqual([moved]);
  await run([{ kind: "mail.delete", ref: "m-in", data: { graphId: moved, mailboxId: "mb1" } }]);
  expect((await graph.request({ path: `/me/messages/${moved}` })).status).toBe(404);
  // already gone is done
  expect(await run([{ kind: "mail.delete", ref: "m-in", data: { graphId: moved, mailboxId: "mb1" } }])).toMatchObject({ done: 1 });
});

it.each(["Europe/Berlin", "Pacific/Kiritimati", "America/New_York"])("a flag's due day set in %s is stored as that day's midnight there", async (zone) => {
  const was = process.env.TZ;
  process.env.TZ = zone;
  try {
    await mock.server.control("POST", "seed", { items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Frist", from: { emailAddress: { address: "ben@firma.test" } } }] } });
    const [msg] = (await graph.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
    state.mails[0] = { ...draft, id: "m-in", direction: "in", isDraft: undefined, folderId: "mb1:inbox", flagged: true, flagDue: "2026-12-31", graph: { id: msg.id } } as any;
    await run([{ kind: "mail.patch", ref: "m-in", fields: { flagged: true, flagDue: "2026-12-31" } }]);
    const due = (await graph.request({ path: `/me/messages/${msg.id}` })).body.flag.dueDateTime;
    expect(Date.parse(`${due.dateTime.slice(0, 19)}Z`)).toBe(new Date(2026, 11, 31).getTime());
  } finally {
    process.env.TZ = was;
  }
});

// The composer saves the draft 300 ms after the last key; a send soon after races the draft's
// own write. Each step is a capture of the state; the queue runs between them or not.
describe("a send right after the last edit", () => {
  const saved = () => ({ ...structuredClone(draft), graph: undefined });
  const sent = (m: Mail) => ({ ...m, isDraft: undefined, folderId: "mb1:sent", sendAt: "2026-03-01T08:00:01Z" });
  it.each([
    ["the draft's write not run yet", false],
    ["the draft's write done before the send", true],
  ])("%s: the mail reaches the recipient once", async (_name, runBetween) => {
    const q = new Queue(memoryKv(), { sendDelayMs: 0 });
    const runner = createRunner(q, { ctx: () => ({ state, graph, caps: null as never }), applyChange: (c) => c(state), syncLog: () => {}, mark: () => {} });
    const empty = { ...state, mails: [] };
    state.mails = [saved() as never];
    await q.enqueue(deriveOperations(empty as never, state));
    if (runBetween) await runner.run();
    const before = { ...state, mails: state.mails.map((m) => ({ ...m })) };
    state.mails = [sent(state.mails[0] as never) as never];
    await q.enqueue(deriveOperations(before as never, state));
    await runner.run();
    expect(q.ops).toEqual([]);
    const inbox = (await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
    expect(inbox.map((m) => m.subject)).toEqual(["Pläne"]);
    expect(mail().graph?.id).toBeTruthy();
    expect(await drafts()).toEqual([]);
  });

  it("a send whose draft was never queued makes the message itself", async () => {
    Object.assign(state.mails[0], sent(mail()));
    expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ done: 1 });
    const inbox = (await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
    expect(inbox.map((m) => m.subject)).toEqual(["Pläne"]);
  });
});

describe("attachments", () => {
  const bytes = (n: number) => Buffer.alloc(n, 7).toString("base64");
  it.each([
    ["small, in the request", 2000],
    ["large, by an upload session", 6 * 1024 * 1024 + 5],
  ])("%s: the recipient gets the file whole", async (_name, size) => {
    Object.assign(state.mails[0], { attachments: [{ id: "att1", name: "Plan EG.pdf", mime: "application/pdf", size, content: bytes(size) }] });
    await run([{ kind: "mail.draft", ref: "m-d1" }]);
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent" });
    // a retry after a lost answer uploads nothing twice
    await run([{ kind: "mail.send", ref: "m-d1" }]);
    const ben = mock.client("ben@firma.test");
    const [got] = (await ben.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
    expect(got.hasAttachments).toBe(true);
    const files = (await ben.request({ path: `/me/messages/${got.id}/attachments` })).body.value as any[];
    expect(files.map((f) => [f.name, Buffer.from(f.contentBytes, "base64").length])).toEqual([["Plan EG.pdf", size]]);
  });

  // Outlook reports each attachment larger than its bytes; its size names nothing.
  const writes = async (since: number) => ((await mock.server.control("GET", `log?since=${since}`)) as any[]).filter((r) => r.method !== "GET" && r.path.includes("/attachments")).map((r) => `${r.method} ${r.path.replace(/.*\/attachments/, "…/attachments")}`);
  const lastSeq = async () => (((await mock.server.control("GET", "log")) as any[]).at(-1)?.seq ?? 0) as number;
  const content = async (gid: string) => ((await graph.request({ path: `/me/messages/${gid}/attachments` })).body.value as any[]).map((f) => [f.name, f.contentBytes ? Buffer.from(f.contentBytes, "base64").toString() : null]);
  it.each([
    ["small, in the request", 1500],
    ["large, by an upload session", 3 * 1024 * 1024 + 1],
  ])("%s: a draft's later updates upload nothing again, a file swapped under the same name anew", async (_name, size) => {
    Object.assign(state.mails[0], { attachments: [{ id: "att1", name: "Plan EG.pdf", mime: "application/pdf", size, content: bytes(size) }, { id: "att2", name: "Liste.txt", mime: "text/plain", size: 5, content: Buffer.from("alt 1").toString("base64") }] });
    await run([{ kind: "mail.draft", ref: "m-d1" }]);
    for (const body of ["Hallo Ben, neu", "Hallo Ben, neuer"]) {
      const since = await lastSeq();
      state.mails[0].body = body;
      expect(await run([{ kind: "mail.draft", ref: "m-d1" }])).toMatchObject({ done: 1 });
      expect(await writes(since)).toEqual([]);
    }
    const since = await lastSeq();
    state.mails[0].attachments[1] = { id: "att3", name: "Liste.txt", mime: "text/plain", size: 5, content: Buffer.from("neu 2").toString("base64") };
    await run([{ kind: "mail.draft", ref: "m-d1" }]);
    expect((await writes(since)).map((w) => w.split(" ")[0])).toEqual(["DELETE", "POST"]);
    expect((await content(mail().graph!.id)).find((f) => f[0] === "Liste.txt")).toEqual(["Liste.txt", "neu 2"]);
    // sent with the files once each
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", sendAt: draft.date });
    const before = await lastSeq();
    expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ done: 1 });
    expect(await writes(before)).toEqual([]);
    expect((await content(mail().graph!.id)).map((f) => f[0]).sort()).toEqual(["Liste.txt", "Plan EG.pdf"]);
    // the sent copy's attachments have ids of their own, and the mail knows them
    expect(await Promise.all(mail().attachments.map(async (a) => (await filedAttachmentBytes(graph, state.mailboxes as never, { mail: mail(), attachment: a })) === a.content))).toEqual([true, true]);
  });

  it("an attachment whose bytes are gone is an error, not a mail sent without it", async () => {
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", attachments: [{ id: "att1", name: "a.pdf", mime: "application/pdf", size: 10 }] });
    expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ failed: 1 });
    expect((await mock.client("ben@firma.test").request({ path: "/me/mailFolders/inbox/messages" })).body.value).toEqual([]);
  });
});

describe("replies and forwards", () => {
  const IRT = "String 0x1042";
  async function original() {
    await mock.server.control("POST", "seed", {
      items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Frage", internetMessageId: "<q1@firma.test>", from: { emailAddress: { name: "Ben", address: "ben@firma.test" } }, toRecipients: [{ emailAddress: { address: "anna@firma.test" } }], attachments: [{ "@odata.type": "#microsoft.graph.fileAttachment", name: "plan.pdf", contentType: "application/pdf", size: 3, contentBytes: "AAAA" }] }] },
    });
    const [msg] = (await graph.request({ path: "/me/mailFolders/inbox/messages" })).body.value as any[];
    state.mails.push({ ...draft, id: "m-q", direction: "in", isDraft: undefined, folderId: "mb1:inbox", conversationId: msg.conversationId, internetMessageId: "<q1@firma.test>", graph: { id: msg.id } } as never);
    return msg;
  }
  const sentOf = async () => ((await graph.request({ path: `/me/mailFolders/sentitems/messages?$expand=singleValueExtendedProperties($filter=id eq '${IRT}')` })).body.value as any[])[0];

  it.each([["reply" as const], ["forward" as const]])("a %s stays in the original's conversation", async (kind) => {
    const msg = await original();
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", conversationId: msg.conversationId, references: ["<q1@firma.test>"], origin: { mailId: "m-q", kind } });
    expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ done: 1 });
    const out = await sentOf();
    expect([out.conversationId, out.subject, out.toRecipients.map((r: any) => r.emailAddress.address)]).toEqual([msg.conversationId, "Pläne", ["ben@firma.test"]]);
    expect(out.singleValueExtendedProperties?.[0]?.value).toBe("<q1@firma.test>");
    // a forward takes the original's attachments along
    expect(out.hasAttachments).toBe(kind === "forward");
  });

  it("a forward's attachments, which Outlook copies, go out once and can be filed from the sent mail", async () => {
    const msg = await original();
    const [orig] = (await graph.request({ path: `/me/messages/${msg.id}/attachments` })).body.value as any[];
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", sendAt: draft.date, conversationId: msg.conversationId, origin: { mailId: "m-q", kind: "forward" }, attachments: [{ id: "att-f", name: "plan.pdf", mime: "application/pdf", size: orig.size, graph: { id: orig.id } }] });
    expect(await run([{ kind: "mail.send", ref: "m-d1" }])).toMatchObject({ done: 1, failed: 0 });
    const out = await sentOf();
    expect(((await graph.request({ path: `/me/messages/${out.id}/attachments` })).body.value as any[]).map((a) => a.name)).toEqual(["plan.pdf"]);
    expect(await filedAttachmentBytes(graph, state.mailboxes as never, { mail: mail(), attachment: mail().attachments[0] })).toBe("AAAA");
  });

  it("a reply to a mail not in Outlook carries In-Reply-To and References", async () => {
    Object.assign(state.mails[0], { isDraft: undefined, folderId: "mb1:sent", references: ["<a@x>", "<b@x>"], origin: { mailId: "m-gone", kind: "reply" } });
    await run([{ kind: "mail.send", ref: "m-d1" }]);
    const out = (await graph.request({ path: `/me/mailFolders/sentitems/messages?$expand=singleValueExtendedProperties` })).body.value[0];
    expect(Object.fromEntries(out.singleValueExtendedProperties.map((p: any) => [p.id, p.value]))).toMatchObject({ [IRT]: "<b@x>", "String 0x1039": "<a@x> <b@x>" });
  });
});
