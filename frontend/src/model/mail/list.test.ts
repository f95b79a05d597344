import { describe, expect, it, vi } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { FILTERS, SORTS, folderConversations, folderCounts, keepMailIndexWarm, listConversations, mailIndex, mailsInFolder, teamsJoinUrl } from "./list";
import { conversationsOf, type Mail } from "./records";
import { createStateStore, type AppState, type Rec } from "../../state/store";
import { snapshotChunks } from "../../state/snapshot";
import { parseMailSearch } from "./search";

useFixedDate(new Date(2026, 2, 10, 9, 0));

const base: Mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [], subject: "Dach", body: "", date: "2026-03-01T09:00:00Z", read: true, done: false, flagged: false, attachments: [] };
const folders = ["mb1", "co"].flatMap((b) => ["inbox", "sent", "trash"].map((k) => ({ id: `${b}:${k}`, mailboxId: b, parentId: null, name: k, kind: k })));
const mails: Partial<Mail>[] = [
  { id: "in1", date: "2026-03-01T09:00:00Z" },
  { id: "out", direction: "out", folderId: "mb1:sent", date: "2026-03-02T09:00:00Z", body: "Angebot folgt" },
  { id: "in2", date: "2026-03-03T09:00:00Z", read: false },
  // the same conversation in the company inbox belongs to that mailbox's list
  { id: "co1", mailboxId: "co", folderId: "co:inbox", date: "2026-03-04T09:00:00Z" },
];
const s = () =>
  workspace({
    mailboxes: [
      { id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" },
      { id: "co", kind: "shared", name: "Firma", address: "info@berg.example" },
    ],
    mailFolders: folders,
    mails: mails.map((m) => ({ ...base, ...m })),
  }).get();

describe("a listed conversation holds all its mails of the folder's mailbox", () => {
  it.each<[string, string, string | null, string[]]>([
    ["the inbox counts my answer in the sent folder", "mb1:inbox", null, ["in1", "out", "in2"]],
    ["the sent folder shows the whole conversation too", "mb1:sent", null, ["in1", "out", "in2"]],
    ["a search hit in one mail brings the conversation", "mb1:inbox", "angebot", ["in1", "out", "in2"]],
    ["the company inbox keeps to its own mailbox", "co:inbox", null, ["co1"]],
  ])("%s", (_n, folder, search, ids) => {
    const st = s();
    const pool = search ? st.mails.filter((m) => m.mailboxId === "mb1") : mailsInFolder(st, folder, null);
    const list = listConversations(st, pool as Mail[], "all", "date-desc", search ? parseMailSearch(search) : null);
    expect(list.map((c) => c.mails.map((m) => m.id))).toEqual([ids]);
  });

  it("statuses and the latest mail come from the whole conversation", () => {
    const st = s();
    const [c] = listConversations(st, mailsInFolder(st, "mb1:sent", null), "unread", "date-desc", null);
    expect(c).toMatchObject({ unread: true, latestId: "in2" });
  });
});

it("a conversation of one unchanged mail is not made again when the state changes, but follows its project and folders", () => {
  const one = { ...s(), mails: [{ ...base, id: "a", conversationId: "ca" }, { ...base, id: "b", conversationId: "cb" }] };
  const first = conversationsOf(one, one.mails as Mail[]);
  const changed = { ...one, mails: [one.mails[0], { ...one.mails[1], read: false }] };
  const again = conversationsOf(changed, changed.mails as Mail[]);
  expect(again[0]).toBe(first[0]);
  expect(again[1]).not.toBe(first[1]);
  expect(again[1].unread).toBe(true);
  const assigned = { ...changed, conversations: { ca: "p1" } };
  expect(conversationsOf(assigned, assigned.mails as Mail[])[0].projectId).toBe("p1");
  const moved = { ...assigned, mailFolders: assigned.mailFolders.map((f) => (f.id === "mb1:inbox" ? { ...f, kind: "trash" } : f)) };
  expect(conversationsOf(moved, moved.mails as Mail[])[0].trashed).toBe(true);
});

it("a conversation of several unchanged mails is kept; a changed, added or removed mail makes it again", () => {
  const m = (id: string, c: string, over: Partial<Mail> = {}) => ({ ...base, id, conversationId: c, date: `2026-03-0${id.length}T09:00:00Z`, ...over }) as Mail;
  const st = s();
  const [a1, a2, b1, b2] = [m("a", "ca"), m("aa", "ca"), m("b", "cb"), m("bb", "cb")];
  const first = conversationsOf(st, [a1, a2, b1, b2]);
  const read = { ...b2, read: false };
  const again = conversationsOf(st, [a1, a2, b1, read]);
  expect(again[0]).toBe(first[0]);
  expect(again[1]).not.toBe(first[1]);
  expect(again[1]).toMatchObject({ unread: true, latestId: "bb" });
  const added = conversationsOf(st, [a1, a2, m("aaa", "ca"), b1, read]);
  expect(added[0].mails.map((x) => x.id)).toEqual(["a", "aa", "aaa"]);
  expect(conversationsOf(st, [a1, b1, read])[0].mails.map((x) => x.id)).toEqual(["a"]);
});

it("counts each folder's mails and unread incoming mails in one pass", () => {
  const c = folderCounts([{ ...base, read: false }, { ...base, id: "x" }, { ...base, id: "o", direction: "out", read: false }, { ...base, id: "d", folderId: "mb1:drafts" }]);
  expect([...c.all]).toEqual([["mb1:inbox", 3], ["mb1:drafts", 1]]);
  expect([...c.unread]).toEqual([["mb1:inbox", 1]]);
});

describe("the mail list's index lists as the plain walk over the mails does", () => {
  // a conversation across both mailboxes whose first mail is the company's, drafts, several folders
  const many = (n: number) =>
    Array.from({ length: n }, (_, i) => {
      const box = i % 7 === 0 ? "co" : "mb1";
      const kind = ["inbox", "inbox", "sent", "trash"][i % 4];
      return { ...base, id: `m${i}`, mailboxId: box, folderId: `${box}:${kind}`, conversationId: `c${i % 13}`, direction: kind === "sent" ? "out" : "in", read: i % 3 > 0, flagged: i % 5 === 0, isDraft: i % 11 === 0, from: { name: `P${i % 4}`, email: `p${i % 4}@x.example` }, subject: `S${i % 9}`, body: i % 6 ? "" : "angebot", date: `2026-03-${String(1 + (i % 28)).padStart(2, "0")}T0${i % 10}:00:00Z` } as Mail;
    });
  const ids = (l: { id: string; mails: Mail[] }[]) => l.map((c) => [c.id, ...c.mails.map((m) => `${m.id} ${m.folderId}`)]);
  const list = (st: ReturnType<typeof s>, folder: string, filter: (typeof FILTERS)[number], sort: (typeof SORTS)[number], q: string | null) =>
    ids(listConversations(st, q ? st.mails.filter((m) => m.mailboxId === folder.split(":")[0]) as Mail[] : mailsInFolder(st, folder, null), filter, sort, q ? parseMailSearch(q) : null));
  const cases = ["mb1:inbox", "mb1:sent", "co:inbox", "mb1:all", "mb1:trash"].flatMap((folder) => FILTERS.filter((f) => f !== "noreply").flatMap((filter) => SORTS.map((sort) => [folder, filter, sort, null] as const)));
  it.each([...cases, ["mb1:inbox", "all", "date-desc", "angebot"] as const, ["co:inbox", "unread", "from", "angebot"] as const])("%s %s %s %s", (folder, filter, sort, q) => {
    const plain = { ...s(), mails: many(200) };
    const indexed = { ...plain, mails: Object.freeze(plain.mails.slice()) as typeof plain.mails };
    expect(list(indexed, folder, filter, sort, q)).toEqual(list(plain, folder, filter, sort, q));
  });
  it("counts each folder's mails and unread incoming mails from the index as the plain pass does", () => {
    const mails = many(200);
    const indexed = Object.freeze(mails.slice());
    expect(mailIndex({ mails: indexed } as unknown as AppState)).not.toBeNull();
    const sorted = (m: Map<string, number>) => [...m].sort((a, b) => a[0].localeCompare(b[0]));
    const [a, b] = [folderCounts(indexed), folderCounts(mails)];
    expect([sorted(a.all), sorted(a.unread)]).toEqual([sorted(b.all), sorted(b.unread)]);
    expect(sorted(a.unread).length).toBeGreaterThan(2);
  });
  it("built in idle slices, follows a list replaced during the build", async () => {
    const first = Object.freeze(many(12_000)) as unknown as Mail[] & Rec[];
    let state = { ...s(), mails: first };
    const listeners = new Set<() => void>();
    const stop = keepMailIndexWarm({ getState: () => state, subscribe: (l) => (listeners.add(l), () => void listeners.delete(l)) });
    await vi.advanceTimersByTimeAsync(250);
    // an inbox mail moved to the trash after the first slice
    state = { ...state, mails: Object.freeze(first.map((m, i) => (i === 1 ? { ...m, folderId: "mb1:trash" } : m))) as typeof first };
    for (const l of listeners) l();
    await vi.advanceTimersByTimeAsync(2000);
    stop();
    const plain = { ...state, mails: state.mails.slice() };
    for (const folder of ["mb1:inbox", "mb1:trash"]) expect(list(state, folder, "all", "date-desc", null)).toEqual(list(plain, folder, "all", "date-desc", null));
  });
  it("its conversations, made while idle, give way to a project assigned and folders changed after", async () => {
    const warm = { ...s(), mails: Object.freeze(many(12_000)) as unknown as Mail[] & Rec[] };
    const stop = keepMailIndexWarm({ getState: () => warm, subscribe: () => () => undefined });
    await vi.advanceTimersByTimeAsync(5000);
    stop();
    let state = warm;
    const folders = state.mailFolders.map((f) => (f.id === "mb1:trash" ? { ...f, kind: "archive" } : f));
    state = { ...state, conversations: { c3: "p1" }, mailFolders: folders as typeof state.mailFolders };
    const plain = { ...state, mails: state.mails.slice() };
    // the inboxes leave out what belongs to a project
    for (const [folder, listed] of [["mb1:inbox", false], ["mb1:trash", true], ["co:inbox", false]] as const) {
      const warm = listConversations(state, mailsInFolder(state, folder, null), "all", "date-desc", null);
      expect(warm).toEqual(listConversations(plain, mailsInFolder(plain, folder, null), "all", "date-desc", null));
      expect(warm.find((c) => c.id === "c3")?.projectId).toBe(listed ? "p1" : undefined);
    }
  });

  it("a mail list of a saved state is left to the start to read in slices, then indexed as one made in the page", async () => {
    const made = { ...s(), mails: many(600) } as unknown as AppState;
    const text = (await snapshotChunks(made, { mode: "demo", known: [], seq: 0, digest: { v: 1 } })).join("");
    for (const read of ["while idle", "at once"]) {
      const st = createStateStore({ saveDelay: 5 });
      st.startWith({ kind: "loaded", chunks: [text], journal: ['{"seq":1}'] }, null);
      const stop = keepMailIndexWarm(st);
      await vi.advanceTimersByTimeAsync(1000);
      // the warm-up waits for the list instead of reading it in one piece
      expect(st.peekSection(st.getState(), "mails"), read).toBeUndefined();
      if (read === "while idle") {
        void st.whenHydrated();
        await vi.advanceTimersByTimeAsync(3000);
        expect(st.peekSection(st.getState(), "mails")).toHaveLength(600);
      }
      stop();
      const loaded = st.getState() as unknown as ReturnType<typeof s>;
      expect(mailIndex(loaded), read).not.toBeNull();
      expect(list(loaded, "mb1:inbox", "all", "date-desc", null)).toEqual(list({ ...loaded, mails: loaded.mails.slice() }, "mb1:inbox", "all", "date-desc", null));
    }
  });

  it("a folder's list is kept while the state's lists it reads stay, made while idle, and made anew after any of them changes", async () => {
    const warm = { ...s(), mails: Object.freeze(many(12_000)) as unknown as Mail[] & Rec[] };
    const stop = keepMailIndexWarm({ getState: () => warm, subscribe: () => () => undefined });
    await vi.advanceTimersByTimeAsync(5000);
    stop();
    const plainOf = (st: typeof warm, folder: string) => listConversations({ ...st, mails: st.mails.slice() }, mailsInFolder(st, folder, null), "all", "date-desc", null);
    const first = folderConversations(warm, "mb1:inbox", null, "all", "date-desc");
    expect(first).toEqual(plainOf(warm, "mb1:inbox"));
    expect(folderConversations({ ...warm }, "mb1:inbox", null, "all", "date-desc")).toBe(first);
    const read = warm.mails.map((m, i) => (i === 7 ? { ...m, read: false } : m)) as typeof warm.mails;
    const changes: [string, typeof warm][] = [
      ["a mail", { ...warm, mails: read }],
      ["an assignment", { ...warm, conversations: { c3: "p1" } }],
      ["the folders", { ...warm, mailFolders: warm.mailFolders.map((f) => (f.id === "mb1:trash" ? { ...f, kind: "inbox" } : f)) as typeof warm.mailFolders }],
    ];
    for (const [, st] of changes) {
      for (const folder of ["mb1:inbox", "mb1:trash"]) expect(folderConversations(st, folder, null, "all", "date-desc")).toEqual(plainOf(st, folder));
    }
  });
});

describe("a meeting's join address, among a body's links", () => {
  const other = '<a href="https://news.example/a/1">mehr</a> '.repeat(2000);
  it.each([
    [`${other}<a href="https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0">Teilnehmen</a>`, "https://teams.microsoft.com/l/meetup-join/19%3ameeting_x%40thread.v2/0"],
    ["Link: https://TEAMS.live.com/meet/9876 bis gleich", "https://teams.live.com/meet/9876"],
    ["https://teams.microsoft.com.evil.example/l/meetup-join/x", null],
    ["https://teams.microsoft.com/other/path", null],
    [other, null],
  ])("%#: %s", (text, want) => expect(teamsJoinUrl(text)).toBe(want));
});
