import { produce } from "immer";
import { describe, expect, it } from "vitest";

import { emptyState, type AppState, type Rec } from "../../state/store";
import type { Capabilities } from "../graph/capabilities";
import { idFromGraph } from "../graph/ids";
import type { MailboxRead } from "../graph/mailbox";
import type { Snapshot } from "../graph/pull";
import { applySnapshot } from "./index";

type Obj = Record<string, any>;
import { projectFolderOf } from "./mailboxes";

const AT = Date.parse("2026-12-17T10:00:00Z");
const snapOf = (extra: Partial<Snapshot> = {}): Snapshot => ({
  at: AT,
  caps: { kind: "work" } as Capabilities,
  me: { id: "e-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
  mailboxes: [],
  limited: [],
  ...extra,
});
function apply(state: AppState, snap: Snapshot, pending: string[] = []) {
  let result!: ReturnType<typeof applySnapshot>;
  const next = produce(state, (d) => {
    result = applySnapshot(d as AppState, snap, { pending: new Set(pending), appVersion: "1.0.0" });
  });
  return { state: next, result };
}
type Case = [name: string, second: Partial<Snapshot>, pending: string[], check: (s: AppState, first: AppState) => void];

describe("mailboxes", () => {
  const mb = idFromGraph("mb", "anna@firma.test");
  const msg = (id: string, over: Obj = {}) => ({ id, conversationId: `c-${id}`, subject: `S ${id}`, from: { emailAddress: { address: "kunde@x.test" } }, receivedDateTime: "2026-12-10T08:00:00Z", body: { contentType: "text", content: "Hallo" }, ...over });
  const folders = [
    { id: "g-inbox", displayName: "Posteingang", parentFolderId: "root", wellKnown: "inbox" },
    { id: "g-proj", displayName: "Projekte", parentFolderId: "root" },
    { id: "g-haus", displayName: "Haus", parentFolderId: "g-proj" },
    { id: "g-misc", displayName: "Verschiedenes", parentFolderId: "root" },
  ];
  const box = (messages: Record<string, Partial<MailboxRead["messages"][string]>>, list = folders): MailboxRead => ({
    base: "/me",
    kind: "personal",
    address: "Anna@Firma.test",
    folders: list,
    messages: Object.fromEntries(Object.entries(messages).map(([k, v]) => [k, { items: [], removed: [], deltaLink: "", full: false, ...v }])),
    windowStart: "2026-11-17T00:00:00Z",
    windowDays: 30,
    categories: [{ displayName: "Rot", color: "preset0" }],
    workingHours: null,
  });
  const first = apply(emptyState(), snapOf({ mailboxes: [box({ "g-inbox": { items: [msg("g1"), msg("g2"), msg("g-old", { receivedDateTime: "2026-10-01T00:00:00Z" })], full: true }, "g-haus": { items: [msg("g3")], full: true } })] }));

  it("the first pull makes the mailbox, folders of their kinds with their ids, and the mails", () => {
    const s = first.state;
    expect(s.mailboxes).toEqual([expect.objectContaining({ id: mb, kind: "personal", address: "anna@firma.test", ownerId: s.me, categories: [{ displayName: "Rot", color: "preset0" }] })]);
    expect(s.mailFolders.map((f) => [f.id, f.kind, f.parentId])).toEqual([
      [`${mb}:inbox`, "inbox", null],
      [`${mb}:doraduza`, "doraduza", null],
      [projectFolderOf(mb, "g-haus"), "project", `${mb}:doraduza`],
      [`${mb}:${idFromGraph("f", "g-misc")}`, "custom", null],
    ]);
    expect(s.mails.map((m) => [m.id, m.folderId, m.direction])).toEqual([
      [idFromGraph("m", "g1"), `${mb}:inbox`, "in"],
      [idFromGraph("m", "g2"), `${mb}:inbox`, "in"],
      [idFromGraph("m", "g-old"), `${mb}:inbox`, "in"],
      [idFromGraph("m", "g3"), projectFolderOf(mb, "g-haus"), "in"],
    ]);
    expect(first.result.newInbox).toEqual(["c-g1", "c-g2", "c-g-old"]);
  });

  const ids = (s: AppState) => s.mails.map((m) => m.graph?.id);
  const subject = (s: AppState, g: string) => s.mails.find((m) => m.graph?.id === g)?.subject;
  it.each<Case>([
    ["a new mail is added", { mailboxes: [box({ "g-inbox": { items: [msg("g4")] } })] }, [], (s) => expect(ids(s)).toContain("g4")],
    ["a changed mail is updated", { mailboxes: [box({ "g-inbox": { items: [msg("g1", { subject: "Neu" })] } })] }, [], (s) => expect(subject(s, "g1")).toBe("Neu")],
    ["a removed mail goes", { mailboxes: [box({ "g-inbox": { removed: [{ id: "g2", "@removed": {} }] } })] }, [], (s) => expect(ids(s)).not.toContain("g2")],
    ["a full read drops what it lacks inside the window only", { mailboxes: [box({ "g-inbox": { items: [msg("g1")], full: true } })] }, [], (s) => expect(ids(s)).toEqual(["g1", "g-old", "g3"])],
    [
      "a pending mail is neither updated nor removed",
      { mailboxes: [box({ "g-inbox": { items: [msg("g1", { subject: "Neu" })], removed: [{ id: "g2" }] } })] },
      [idFromGraph("m", "g1"), idFromGraph("m", "g2")],
      (s, f) => expect(s.mails).toEqual(f.mails),
    ],
    ["a mail moved to another folder follows it", { mailboxes: [box({ "g-inbox": { removed: [{ id: "g1" }] }, "g-misc": { items: [msg("g1")] } })] }, [], (s) => expect(s.mails.find((m) => m.graph?.id === "g1")?.folderId).toBe(`${mb}:${idFromGraph("f", "g-misc")}`)],
    [
      "a renamed folder keeps its id; one moved under Projekte becomes a project folder with its mails",
      { mailboxes: [box({}, [{ ...folders[0], displayName: "Eingang" }, folders[1], folders[2], { ...folders[3], parentFolderId: "g-proj" }])] },
      [],
      (s) => {
        expect(s.mailFolders.find((f) => f.graph?.id === "g-inbox")).toMatchObject({ id: `${mb}:inbox`, name: "Eingang" });
        expect(s.mailFolders.find((f) => f.graph?.id === "g-misc")).toMatchObject({ id: projectFolderOf(mb, "g-misc"), kind: "project", parentId: `${mb}:doraduza` });
      },
    ],
    [
      "an inbox read under a new Outlook id stays the one inbox and keeps its mails",
      { mailboxes: [box({ "g-inbox2": { items: [msg("g1"), msg("g2")], full: true } }, [{ ...folders[0], id: "g-inbox2" }, ...folders.slice(1)])] },
      [],
      (s, f) => {
        expect(s.mailFolders.filter((x) => x.id === `${mb}:inbox`).map((x) => x.graph?.id)).toEqual(["g-inbox2"]);
        expect(s.mails.filter((m) => m.folderId === `${mb}:inbox`).map((m) => m.id)).toEqual(f.mails.filter((m) => m.folderId === `${mb}:inbox`).map((m) => m.id));
      },
    ],
    ["a folder gone from Outlook goes with its mails", { mailboxes: [box({}, folders.slice(0, 2))] }, [], (s) => expect([s.mailFolders.length, ids(s)]).toEqual([2, ["g1", "g2", "g-old"]])],
    ["parts not read change nothing", {}, [], (s, f) => expect([s.mailboxes, s.mailFolders, s.mails]).toEqual([f.mailboxes, f.mailFolders, f.mails])],
  ])("%s", (_n, second, pending, check) => check(apply(first.state, snapOf(second), pending).state, first.state));

  it("a project naming a folder owns it and its conversations; references and the item mark come from the properties", () => {
    const s0 = { ...first.state, doraduza: [{ id: "p1", name: "Verschiedenes", outlookFolderIds: [], graph: { extra: { "outlook:anna@firma.test": "g-misc" } } }] };
    const props = [
      { id: "String {6f1c2b7e-8a4d-4f1e-9c3a-2b5d7e9f1a10} Name TolvenarItem", value: "own" },
      { id: "String 0x1042", value: "<a@x>" },
      { id: "String 0x1039", value: "<root@x> <a@x> <self@x>" },
    ];
    const { state } = apply(s0, snapOf({ mailboxes: [box({ "g-misc": { items: [msg("g5", { internetMessageId: "<self@x>", singleValueExtendedProperties: props }), msg("g6", { isDraft: true })] } })] }));
    expect(state.doraduza[0].outlookFolderIds).toEqual([projectFolderOf(mb, "g-misc")]);
    expect(state.conversations).toEqual({ "c-g5": "p1" });
    expect(state.mails.find((m) => m.graph?.id === "g5")).toMatchObject({ item: "own", references: ["<a@x>", "<root@x>"] });
  });
});

describe("channels and chats", () => {
  const team = { id: "t1", displayName: "Firma" };
  const html = (content: string) => ({ contentType: "html", content });
  const cmsg = (id: string, over: Obj = {}) => ({ id, messageType: "message", createdDateTime: "2026-12-16T09:00:00Z", from: { user: { id: "e-ben", displayName: "Ben" } }, body: html("<p>Hallo</p>"), reactions: [], attachments: [], ...over });
  const channels = (messages: Record<string, any[]>, list = [{ id: "19:a", displayName: "Allgemein" }, { id: "19:b", displayName: "Haus" }]): Partial<Snapshot> => ({ teams: [team], team, channels: [{ teamId: "t1", channels: list, primaryId: "19:a", messages }] });
  const first = apply(
    emptyState(),
    snapOf({
      ...channels({ "19:a": [cmsg("m1", { replies: [cmsg("m2", { replyToId: "m1" })] }), cmsg("m3"), cmsg("sys", { messageType: "systemEventMessage", eventDetail: { "@odata.type": "#microsoft.graph.membersAddedEventMessageDetail" } })] }),
      chats: {
        chats: [
          { id: "c-1", chatType: "oneOnOne", members: [{ userId: "e-anna", displayName: "Anna Berg" }, { userId: "e-ben", displayName: "Ben" }] },
          { id: "c-meet", chatType: "meeting", topic: "Abstimmung" },
        ],
        messages: { "c-1": [cmsg("cm1")], "c-meet": [cmsg("call", { messageType: "systemEventMessage", eventDetail: { "@odata.type": "#microsoft.graph.callEndedEventMessageDetail" } })] },
        pinned: { "c-1": [{ id: "pin", message: { id: "cm1", createdDateTime: "2026-12-16T09:00:00Z" } }] },
      },
    }),
  );
  const msgOf = (s: AppState, g: string) => s.chat.find((m) => m.graph?.id === g);

  it("the first pull makes channels, the chat (not the meeting of system events) and their messages, replies flattened", () => {
    const s = first.state;
    expect(s.channels.map((c) => [c.id, c.kind, c.name, c.graph?.extra])).toEqual([
      [idFromGraph("ch", "19:a"), "channel", "Allgemein", { teamId: "t1", primary: "1" }],
      [idFromGraph("ch", "19:b"), "channel", "Haus", { teamId: "t1" }],
      [idFromGraph("chat", "c-1"), "chat", "Ben", {}],
    ]);
    expect(s.chat.map((m) => m.graph?.id)).toEqual(["m1", "m2", "m3", "cm1"]);
    expect(msgOf(s, "m2")).toMatchObject({ parentId: idFromGraph("msg", "m1"), text: "Hallo", authorId: s.people.find((p) => p.name === "Ben")?.id });
    expect(msgOf(s, "cm1")?.pinned).toEqual({ by: s.me, at: "2026-12-16T09:00:00Z" });
  });

  it("Teams markup becomes text, inline images, files, reactions and cards", () => {
    const body = html('<p>Schau <emoji id="like" alt="👍"></emoji><attachment id="a1"></attachment></p><img alt="Plan" src="https://graph.microsoft.com/v1.0/chats/c/messages/1/hostedContents/x/$value"><img onerror="alert(1)" src="x"><p>https://www.beispiel.test/seite und https://teams.microsoft.com/l/meetup-join/abc</p>');
    const g = cmsg("rich", { body, reactions: [{ reactionType: "like", user: { user: { id: "e-ben" } } }, { reactionType: "🎉", user: { user: { id: "e-anna" } } }], attachments: [{ id: "a1", contentType: "reference", contentUrl: "https://x.test/Plan%20A.pdf" }, { contentType: "application/vnd.microsoft.card.hero", content: JSON.stringify({ title: "Karte", text: "Text", buttons: [{ title: "Öffnen", value: "https://x.test/k" }, { title: "Böse", value: "javascript:alert(1)" }] }) }] });
    const { state } = apply(first.state, snapOf(channels({ "19:b": [g] })));
    const m = msgOf(state, "rich")!;
    expect(m.text).toBe("Schau 👍\nhttps://www.beispiel.test/seite und https://teams.microsoft.com/l/meetup-join/abc");
    expect(m.attachments.map((a: Rec) => [a.name, !!a.inline])).toEqual([["Plan", true], ["Plan A.pdf", false]]);
    expect(m.reactions.map((r: Rec) => r.emoji)).toEqual(["👍", "🎉"]);
    expect(m.cards).toEqual([
      { kind: "card", title: "Karte", text: "Text", actions: [{ title: "Öffnen", url: "https://x.test/k" }] },
      { kind: "meeting", url: "https://teams.microsoft.com/l/meetup-join/abc" },
      { kind: "link", title: "beispiel.test", url: "https://www.beispiel.test/seite" },
    ]);
  });

  it.each<Case>([
    ["a new message is added", channels({ "19:a": [cmsg("m4")] }), [], (s) => expect(msgOf(s, "m4")).toBeTruthy()],
    ["an edited message takes its new text", channels({ "19:a": [cmsg("m3", { body: html("Neu"), lastEditedDateTime: "x" })] }), [], (s) => expect(msgOf(s, "m3")).toMatchObject({ text: "Neu", edited: true })],
    ["a message deleted in Teams stays, deleted and empty", channels({ "19:a": [cmsg("m3", { deletedDateTime: "x" })] }), [], (s) => expect(msgOf(s, "m3")).toMatchObject({ deleted: true, text: "", attachments: [] })],
    ["a pending message keeps its local text", channels({ "19:a": [cmsg("m3", { body: html("Neu") })] }), [idFromGraph("msg", "m3")], (s) => expect(msgOf(s, "m3")?.text).toBe("Hallo")],
    ["a channel gone from its team goes with its messages", channels({}, [{ id: "19:b", displayName: "Haus" }]), [], (s) => expect([s.channels.map((c) => c.graph?.id), msgOf(s, "m1")]).toEqual([["19:b", "c-1"], undefined])],
    ["a pending channel stays", channels({}, []), [idFromGraph("ch", "19:a")], (s) => expect(s.channels.map((c) => c.graph?.id)).toEqual(["19:a", "c-1"])],
    ["a chat no longer listed goes", { chats: { chats: [], messages: {}, pinned: {} } }, [], (s) => expect(s.channels.filter((c) => c.kind === "chat")).toEqual([])],
    ["an unread part changes nothing", {}, [], (s, f) => expect([s.channels, s.chat]).toEqual([f.channels, f.chat])],
  ])("%s", (_n, second, pending, check) => check(apply(first.state, snapOf(second), pending).state, first.state));
});

describe("OneNote", () => {
  const nb = { id: "n1", displayName: "Notizen", links: { oneNoteWebUrl: { href: "https://one.test/n1" }, oneNoteClientUrl: { href: "onenote:n1" } } };
  const sec = (id: string, name: string) => ({ id, displayName: name, notebookId: "n1" });
  const page = (id: string, sectionId: string, over: Obj = {}) => ({ id, sectionId, title: `Seite ${id}`, createdDateTime: "2026-12-01T00:00:00Z", lastModifiedDateTime: "2026-12-02T00:00:00Z", order: 0, ...over });
  const note = (pages: any[], contents: Record<string, string> = {}, sections = [sec("s1", "Eins"), sec("s2", "Gruppe › Zwei")], pagesRead?: string[]): Partial<Snapshot> => ({ onenote: [{ owner: "me", notebooks: [nb], sections, pages, contents, ...(pagesRead ? { pagesRead } : {}) }] });
  const first = apply(emptyState(), snapOf(note([page("p1", "s1"), page("p2", "s2", { title: "" })], { p1: "<html><body><h1>Titel</h1><p data-tag=\"to-do\">Machen</p></body></html>" })));
  const pg = (s: AppState, g: string) => s.pages.find((p) => p.graph?.id === g);

  it("the first pull makes the notebook, sections in order and pages; a fetched page gets its blocks", () => {
    const s = first.state;
    expect(s.notebooks).toEqual([expect.objectContaining({ id: idFromGraph("nb", "n1"), scope: "personal", ownerId: s.me, graph: expect.objectContaining({ webUrl: "https://one.test/n1", clientUrl: "onenote:n1", extra: { owner: "me" } }) })]);
    expect(s.sections.map((x) => [x.name, x.order])).toEqual([["Eins", 0], ["Gruppe › Zwei", 1]]);
    expect(pg(s, "p1")).toMatchObject({ sectionId: idFromGraph("sec", "s1"), updatedAt: "2026-12-02T00:00:00Z", blocks: [{ type: "h1", text: "Titel" }, { type: "todo", text: "Machen", checked: false }] });
    expect(pg(s, "p2")).toMatchObject({ title: "Unbenannte Seite", blocks: [] });
  });

  it.each<Case>([
    ["a new page is added", note([page("p1", "s1"), page("p2", "s2"), page("p3", "s1")]), [], (s) => expect(pg(s, "p3")).toBeTruthy()],
    ["a renamed page without fetched content keeps its blocks", note([page("p1", "s1", { title: "Neu" }), page("p2", "s2")]), [], (s, f) => expect(pg(s, "p1")).toMatchObject({ title: "Neu", blocks: pg(f, "p1")!.blocks })],
    ["a page gone from its section goes", note([page("p1", "s1")]), [], (s) => expect(pg(s, "p2")).toBeUndefined()],
    ["a section whose pages were not read keeps them", note([page("p1", "s1")], {}, undefined, ["s1"]), [], (s) => expect(pg(s, "p2")).toBeTruthy()],
    ["a pending page stays", note([page("p1", "s1")]), [idFromGraph("pg", "p2")], (s) => expect(pg(s, "p2")).toBeTruthy()],
    ["a notebook gone takes its sections and pages", { onenote: [{ owner: "me", notebooks: [], sections: [], pages: [], contents: {} }] }, [], (s) => expect([s.notebooks, s.sections, s.pages]).toEqual([[], [], []])],
    ["another owner's reading leaves mine", { onenote: [{ owner: "team", notebooks: [], sections: [], pages: [], contents: {} }] }, [], (s, f) => expect(s.pages).toEqual(f.pages)],
  ])("%s", (_n, second, pending, check) => check(apply(first.state, snapOf(second), pending).state, first.state));
});

describe("online file roots", () => {
  const item = (id: string, over: Obj = {}) => ({ id, name: `${id}.txt`, eTag: `"{${id}},1"`, size: 3, file: { mimeType: "text/plain" }, parentReference: { id: "root-item" }, createdDateTime: "2026-12-01T00:00:00Z", lastModifiedDateTime: "2026-12-01T00:00:00Z", ...over });
  const roots = (items: any[], complete = true): Partial<Snapshot> => ({ onlineRoots: [{ rootId: "root:p1", driveId: "d1", itemId: "root-item", items, complete }] });
  const s0 = apply(emptyState(), snapOf(roots([item("dir", { folder: {}, file: undefined, name: "Pläne" }), item("a", { parentReference: { id: "dir" } }), item("b")]))).state;
  const first = { ...s0, files: s0.files.map((f) => ({ ...f, content: { type: "text", text: "abc" } })) };
  const file = (s: AppState, g: string) => s.files.find((f) => f.graph?.id === g);

  it("items become nodes of their root with parents, kinds and Graph facts", () => {
    expect(file(s0, "a")).toMatchObject({ id: idFromGraph("f", "a"), rootId: "root:p1", parentId: idFromGraph("f", "dir"), kind: "file", mime: "text/plain", size: 3, graph: { id: "a", extra: { driveId: "d1" } } });
    expect(file(s0, "dir")).toMatchObject({ kind: "folder", parentId: null, name: "Pläne" });
  });

  it.each<Case>([
    ["a new item is added", roots([item("dir", { folder: {} }), item("a"), item("b"), item("c")]), [], (s) => expect(file(s, "c")).toBeTruthy()],
    ["a changed eTag drops the stored content", roots([item("dir", { folder: {} }), item("a", { eTag: '"{a},2"', parentReference: { id: "dir" } }), item("b")]), [], (s) => expect([file(s, "a")?.content, file(s, "b")?.content]).toEqual([undefined, { type: "text", text: "abc" }])],
    ["a complete listing removes what it lacks", roots([item("dir", { folder: {} }), item("a", { parentReference: { id: "dir" } })]), [], (s) => expect(file(s, "b")).toBeUndefined()],
    ["an incomplete listing removes nothing", roots([item("a")], false), [], (s) => expect(s.files).toHaveLength(3)],
    ["a pending item stays", roots([]), [idFromGraph("f", "b")], (s) => expect(s.files.map((f) => f.graph?.id)).toEqual(["b"])],
  ])("%s", (_n, second, pending, check) => check(apply(first as AppState, snapOf(second), pending).state, first as AppState));

  it("an item in the trash stays", () => {
    const s = { ...first, files: first.files.map((f: Rec) => (f.graph?.id === "b" ? { ...f, trashedAt: 1 } : f)) } as AppState;
    expect(file(apply(s, snapOf(roots([]))).state, "b")).toBeTruthy();
  });
});

describe("own documents", () => {
  const read = (doc: Obj) => ({ state: "read" as const, doc, etag: '"e1"', itemId: "i1" });
  it.each<[string, Partial<Snapshot>, string[], unknown]>([
    ["the personal document replaces my settings", { personal: read({ format: 2, "setup.theme": "dark" }) }, [], { e: { theme: "dark" } }],
    ["one with unsent changes waits", { personal: read({ format: 2, "setup.theme": "dark" }) }, ["personal"], undefined],
    ["one of a newer format is not applied", { personal: read({ format: 3, "setup.theme": "dark" }) }, [], undefined],
  ])("%s", (_n, snap, pending, want) => {
    const { state } = apply({ ...emptyState(), me: "e" }, snapOf({ me: null as any, ...snap }), pending);
    expect(state.personalSetup).toEqual(want);
  });
});

describe("colleagues without a member list", () => {
  const inbox = (from: string, to: string[] = []) => ({
    base: "/me",
    kind: "personal" as const,
    address: "anna@firma.test",
    folders: [{ id: "gi", displayName: "Posteingang", parentFolderId: "r", wellKnown: "inbox" }],
    messages: { gi: { items: [{ id: `g-${from}`, conversationId: "c", subject: "x", from: { emailAddress: { name: "Ben Kurz", address: from } }, toRecipients: to.map((a) => ({ emailAddress: { address: a } })), receivedDateTime: "2026-12-10T00:00:00Z" }], removed: [], deltaLink: "", full: false } },
    windowStart: "2026-11-01T00:00:00Z",
    windowDays: 30,
    categories: null,
    workingHours: null,
  });
  it.each<[string, Partial<Snapshot>, string[]]>([
    ["an address of the company's domain becomes a person", { mailboxes: [inbox("Ben@Firma.test", ["kunde@extern.test", "noreply@firma.test", "anna@firma.test"])] }, ["ben@firma.test"]],
    ["with a member list nobody is collected", { members: [], mailboxes: [inbox("ben@firma.test")] }, []],
  ])("%s", (_n, snap, want) => {
    const { state } = apply(emptyState(), snapOf(snap));
    expect(state.people.map((p) => p.email).filter((e) => e !== "anna@firma.test")).toEqual(want);
  });
});

it("a setup document needing a newer version is noted and not taken; one only asking for a newer version is read", () => {
  const setup = (doc: Obj) => ({ setup: { anchor: "team:g", setup: { state: "read" as const, doc, etag: "e", itemId: "i" }, signpost: null, roster: null, joined: null } });
  const s0 = { ...emptyState(), setup: { teamId: "alt" } } as AppState;
  const unreadable = apply(s0, snapOf(setup({ format: 2, teamId: "neu" }))).state;
  expect([(unreadable.setup as Obj).teamId, (unreadable.graph as Obj).notices.map((n: Obj) => n.file)]).toEqual(["alt", ["einrichtung.json"]]);
  const readable = apply(s0, snapOf(setup({ format: 1, minApp: "9.0", teamId: "neu" }))).state;
  expect([(readable.setup as Obj).teamId, (readable.graph as Obj).notices[0].minApp]).toEqual(["neu", "9.0"]);
});
