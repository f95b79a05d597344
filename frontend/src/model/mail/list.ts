// Which conversations a folder, a filter and a sort show.
import { listRead, type AppState, type StateStore } from "../../state/store";
import { cancelIdle, idle, keepIndexWarm } from "../../state/warm";
import { conversationKey, conversationsOfGroups, folderId, foldersOf, mailboxesOf, mailsOf, type Conversation, type Mail } from "./records";
import { behaviorOn, openMailRule } from "./behavior";
import { isEmptyQuery, matchesMailSearch, type MailQuery } from "./search";

export const FILTERS = ["all", "unread", "open", "attachments", "flagged", "noreply"] as const;
export type MailFilter = (typeof FILTERS)[number];
export const SORTS = ["date-desc", "date-asc", "from", "subject"] as const;
export type MailSort = (typeof SORTS)[number];
export const PROJECT_FOLDERS = ["project:all", "project:inbox", "project:drafts", "project:sent", "project:trash"] as const;

// Each conversation's and each folder's mails, in the list's order, indexed once per mail list of
// the state (a frozen list, whose records change only by being replaced in a new list): listing a
// folder otherwise groups all mails of the mailboxes, 30,000 in a large company, at each render.
interface MailIndex {
  // per conversation its mails and their places in the list
  groups: Map<string, { mails: Mail[]; at: number[] }>;
  folders: Map<string, Mail[]>;
  // per folder its unread incoming mails
  unread: Map<string, number>;
}
const indexes = new WeakMap<readonly Mail[], MailIndex>();
const INDEX_SLICE = 5_000;

function indexInto(ix: MailIndex, all: readonly Mail[], from: number, to: number): void {
  for (let i = from; i < to; i++) {
    const m = all[i];
    const k = conversationKey(m);
    const g = ix.groups.get(k);
    if (g) g.mails.push(m), g.at.push(i);
    else ix.groups.set(k, { mails: [m], at: [i] });
    const f = ix.folders.get(m.folderId);
    if (f) f.push(m);
    else ix.folders.set(m.folderId, [m]);
    if (m.direction === "in" && !m.read) ix.unread.set(m.folderId, (ix.unread.get(m.folderId) ?? 0) + 1);
  }
}

// The list's index, built now when no idle pass has built it yet; null for a list that can still
// change (a draft, a copy being filled).
export function mailIndex(s: Pick<AppState, "mails">): MailIndex | null {
  const all = s.mails as unknown as Mail[];
  if (!Object.isFrozen(all)) return null;
  let ix = indexes.get(all);
  if (!ix) {
    ix = { groups: new Map(), folders: new Map(), unread: new Map() };
    indexInto(ix, all, 0, all.length);
    indexes.set(all, ix);
  }
  return ix;
}

// The conversations of the groups whose first mail is in [from, to), made into the records'
// cache of conversations, which the list then takes instead of making them while it renders.
const warmed = new WeakSet<readonly Mail[]>();
function warmConversations(s: AppState, all: readonly Mail[], from: number, to: number): void {
  const ix = indexes.get(all);
  if (!ix || mailsOf(s) !== all) return;
  const groups: [string, Mail[]][] = [];
  for (let i = from; i < to; i++) {
    const key = conversationKey(all[i]);
    const g = ix.groups.get(key)!;
    if (g.at[0] === i) groups.push([key, g.mails.slice()]);
  }
  conversationsOfGroups(s, groups);
}

// Builds the index of the store's mail list in idle slices once the list stops changing, then
// its conversations, so the mail view's first render finds both.
export const keepMailIndexWarm = (st: Pick<StateStore, "getState" | "subscribe">): (() => void) => {
  // then, after each change of what it reads, the list a first visit of the mail tab shows: the
  // first mailbox's inbox, newest first
  // (made in 8 ms turns: 10,000 mails at once held the page 40-90 ms)
  let listHandle: number | null = null;
  let making: { s: AppState; step: (end: number) => boolean } | null = null;
  const warmList = () => {
    listHandle = null;
    const s = st.getState();
    if (making?.s !== s) {
      const box = mailboxesOf(s).find((b) => b.kind !== "shared");
      making = box && listRead(s, "mails") && warmed.has(mailsOf(s)) ? { s, step: folderConversationsInSlices(s, folderId(box.id, "inbox"), null, "all", "date-desc") } : null;
    }
    if (making && !making.step(performance.now() + 8)) listHandle = idle(warmList);
    else making = null;
  };
  const listLater = () => void (listHandle ??= idle(warmList));
  const offList = st.subscribe(listLater);
  const indexed = new Set<() => void>();
  const stopConversations = keepIndexWarm<Mail, null>(
    {
      getState: st.getState,
      subscribe: (l) => {
        indexed.add(l);
        const off = st.subscribe(l);
        return () => (indexed.delete(l), off());
      },
    },
    {
      member: "mails",
      // waits for the list's index, which tells once it is built
      has: (all) => warmed.has(all) || !indexes.has(all),
      start: () => null,
      into: (_, all, from, to) => warmConversations(st.getState(), all, from, to),
      done: (all) => {
        warmed.add(all);
        listLater();
      },
      slice: INDEX_SLICE,
    },
  );
  const stopIndex = keepIndexWarm<Mail, MailIndex>(st, {
    member: "mails",
    has: (all) => indexes.has(all),
    start: () => ({ groups: new Map(), folders: new Map(), unread: new Map() }),
    into: indexInto,
    done: (all, ix) => {
      indexes.set(all, ix);
      for (const l of indexed) l();
    },
    slice: INDEX_SLICE,
  });
  return () => (stopIndex(), stopConversations(), offList(), listHandle !== null && cancelIdle(listHandle));
};

// The mails of a folder id, a mailbox's "all" ("<mailbox>:all") or a project's pseudo-folder.
export function mailsInFolder(s: AppState, folder: string, projectId: string | null): Mail[] {
  const all = mailsOf(s);
  if (folder.startsWith("project:") && projectId) {
    const kinds = new Map(foldersOf(s).map((f) => [f.id, f]));
    const own = (m: Mail) => s.conversations[conversationKey(m)] === projectId || kinds.get(m.folderId)?.projectId === projectId;
    const kind = (m: Mail) => kinds.get(m.folderId)?.kind;
    const want = folder.slice(8);
    return all.filter((m) => {
      if (!own(m)) return false;
      if (want === "all") return kind(m) !== "trash";
      if (want === "drafts") return Boolean(m.isDraft);
      if (want === "sent") return m.direction === "out" && !m.isDraft && kind(m) !== "trash";
      if (want === "trash") return kind(m) === "trash";
      return m.direction === "in" && kind(m) !== "trash";
    });
  }
  if (folder.endsWith(":all")) {
    const box = folder.slice(0, -4);
    const trash = new Set(foldersOf(s).filter((f) => f.kind === "trash").map((f) => f.id));
    return all.filter((m) => m.mailboxId === box && !trash.has(m.folderId) && !m.isDraft);
  }
  // a mailbox's own inbox leaves out what already belongs to a project, when that behaviour is on
  const f = foldersOf(s).find((x) => x.id === folder);
  const own = mailIndex(s)?.folders.get(folder) ?? all.filter((m) => m.folderId === folder);
  if (f?.kind === "inbox" && behaviorOn(s, s.me, "pref.inbox.hide-assigned")) return own.filter((m) => !s.conversations[conversationKey(m)]);
  return own.slice();
}

// Per folder id its mails and its unread incoming mails, in one pass over the mailbox.
export function folderCounts(mails: readonly Mail[]): { all: Map<string, number>; unread: Map<string, number> } {
  // from the list's index when it is built (in idle slices): the folder pane is drawn at each
  // click of the mail tab, and a pass over 30,000 mails took 4-8 ms of it
  const ix = indexes.get(mails);
  if (ix) return { all: new Map([...ix.folders].map(([id, list]) => [id, list.length])), unread: ix.unread };
  const all = new Map<string, number>();
  const unread = new Map<string, number>();
  for (const m of mails) {
    all.set(m.folderId, (all.get(m.folderId) ?? 0) + 1);
    if (m.direction === "in" && !m.read) unread.set(m.folderId, (unread.get(m.folderId) ?? 0) + 1);
  }
  return { all, unread };
}

// The conversations of the keys with their mails in the boxes, in the order of their first such
// mail in the state's list.
function groupsOf(s: AppState, keys: ReadonlySet<string>, boxes: ReadonlySet<string>): [string, Mail[]][] {
  const ix = mailIndex(s);
  const out: { at: number; key: string; mails: Mail[] }[] = [];
  if (ix) {
    for (const key of keys) {
      const g = ix.groups.get(key);
      if (!g) continue;
      const mails: Mail[] = [];
      let at = -1;
      for (let i = 0; i < g.mails.length; i++)
        if (boxes.has(g.mails[i].mailboxId)) {
          if (at < 0) at = g.at[i];
          mails.push(g.mails[i]);
        }
      if (mails.length) out.push({ at, key, mails });
    }
    return out.sort((a, b) => a.at - b.at).map((g) => [g.key, g.mails]);
  }
  const groups = new Map<string, Mail[]>();
  for (const m of mailsOf(s)) {
    if (!boxes.has(m.mailboxId)) continue;
    const key = conversationKey(m);
    if (!keys.has(key)) continue;
    const g = groups.get(key);
    if (g) g.push(m);
    else groups.set(key, [m]);
  }
  return [...groups];
}

const fromName = (c: Conversation) => {
  const m = [...c.mails].reverse().find((x) => x.direction === "in") ?? c.mails[c.mails.length - 1];
  return (m.from.name || m.from.email).toLowerCase();
};
const collator = new Intl.Collator("de");

// A folder or a search picks the conversations; each then holds all its mails in the mailboxes
// the folder spans, so the row counts what the reading pane shows.
export function listConversations(s: AppState, mails: Mail[], filter: MailFilter, sort: MailSort, q: MailQuery | null, noReply: ReadonlySet<string> = new Set(), now = new Date()): Conversation[] {
  const steps = conversationSteps(s, mails, filter, sort, q, noReply, now);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

// The same, a few thousand mails or conversations between its stops, for a list made in idle slices.
const STEP = 2000;
function* conversationSteps(s: AppState, mails: Mail[], filter: MailFilter, sort: MailSort, q: MailQuery | null, noReply: ReadonlySet<string> = new Set(), now = new Date()): Generator<void, Conversation[]> {
  const hits = q && !isEmptyQuery(q) ? mails.filter((m) => matchesMailSearch(m, q)) : mails;
  const keys = new Set<string>();
  for (let i = 0; i < hits.length; i++) {
    keys.add(conversationKey(hits[i]));
    if (i % STEP === STEP - 1) yield;
  }
  const boxes = new Set(mails.map((m) => m.mailboxId));
  yield;
  const groups = groupsOf(s, keys, boxes);
  yield;
  let list: Conversation[] = [];
  for (let k = 0; k < groups.length; k += STEP) {
    for (const c of conversationsOfGroups(s, groups.slice(k, k + STEP))) list.push(c);
    yield;
  }
  if (filter === "unread") list = list.filter((c) => c.unread);
  else if (filter === "open") {
    const open = openMailRule(s, s.me, now);
    list = list.filter((c) => c.hasIncoming && !c.done && c.mails.some(open));
  }
  else if (filter === "attachments") list = list.filter((c) => c.mails.some((m) => m.attachments.some((a) => !a.inline)));
  else if (filter === "flagged") list = list.filter((c) => c.flagged);
  else if (filter === "noreply") list = list.filter((c) => noReply.has(c.id));
  const by: Record<MailSort, (a: Conversation, b: Conversation) => number> = {
    "date-desc": (a, b) => (a.latestDate < b.latestDate ? 1 : a.latestDate > b.latestDate ? -1 : 0),
    "date-asc": (a, b) => (a.latestDate < b.latestDate ? -1 : a.latestDate > b.latestDate ? 1 : 0),
    from: (a, b) => collator.compare(fromName(a), fromName(b)),
    subject: (a, b) => collator.compare(a.subject, b.subject),
  };
  return list.sort(by[sort]);
}

// The last list of each folder, filter and sort, kept while the lists of the state it reads stay
// the same: going back to the mail tab, or coming to it after the list was made while the page was
// idle, draws it without working it out again. Lists that follow the clock or a set made per
// drawing are worked out each time.
const folderLists = new Map<string, { reads: unknown[]; list: Conversation[] }>();
const listReads = (s: AppState) => [s.mails, s.mailFolders, s.conversations, s.setup, s.personalSetup, s.me];
export const listKey = (folder: string, projectId: string | null, filter: MailFilter, sort: MailSort) => `${projectId ?? ""}\0${folder}\0${filter}\0${sort}`;
function keptList(s: AppState, key: string): Conversation[] | null {
  const kept = folderLists.get(key);
  const reads = listReads(s);
  return kept && kept.reads.every((x, i) => x === reads[i]) ? kept.list : null;
}
function keepList(s: AppState, key: string, list: Conversation[]): void {
  // the lists of older states go with them
  for (const [k, v] of folderLists) if (v.reads[0] !== s.mails) folderLists.delete(k);
  folderLists.set(key, { reads: listReads(s), list });
}
export function folderConversations(s: AppState, folder: string, projectId: string | null, filter: MailFilter, sort: MailSort, noReply?: ReadonlySet<string>): Conversation[] {
  if (filter === "open" || filter === "noreply") return listConversations(s, mailsInFolder(s, folder, projectId), filter, sort, null, noReply);
  const key = listKey(folder, projectId, filter, sort);
  const kept = keptList(s, key);
  if (kept) return kept;
  const list = listConversations(s, mailsInFolder(s, folder, projectId), filter, sort, null);
  keepList(s, key, list);
  return list;
}

// The list `folderConversations` would give when it is kept already, else null.
export const keptFolderConversations = (s: AppState, folder: string, projectId: string | null, filter: MailFilter, sort: MailSort): Conversation[] | null =>
  filter === "open" || filter === "noreply" ? null : keptList(s, listKey(folder, projectId, filter, sort));

// The list `folderConversations` gives, made and kept a slice at a time: each call works until
// `end` (a `performance.now()` time) and says whether the list is kept now.
export function folderConversationsInSlices(s: AppState, folder: string, projectId: string | null, filter: Exclude<MailFilter, "open" | "noreply">, sort: MailSort): (end: number) => boolean {
  const key = listKey(folder, projectId, filter, sort);
  let steps: Generator<void, Conversation[]> | null = null;
  return (end) => {
    if (keptList(s, key)) return true;
    steps ??= conversationSteps(s, mailsInFolder(s, folder, projectId), filter, sort, null);
    for (let r = steps.next(); ; r = steps.next()) {
      if (r.done) return keepList(s, key, r.value), true;
      if (performance.now() >= end) return false;
    }
  };
}

// A Teams meeting join address in a text: https, Teams' work or consumer web host, a join path.
const TEAMS_HOSTS = new Set(["teams.microsoft.com", "teams.live.com"]);
// Only addresses on those hosts are read as addresses: a mail's body may hold tens of thousands
// of other links, each a parse on the page's thread.
export function teamsJoinUrl(text: string): string | null {
  for (const m of text.matchAll(/https:\/\/teams\.(?:microsoft|live)\.com[/?#:][^\s"'<>()]*/gi)) {
    try {
      const u = new URL(m[0]);
      if (u.protocol === "https:" && TEAMS_HOSTS.has(u.hostname.toLowerCase()) && /^\/(l\/meetup-join|meet)(\/|$)/.test(u.pathname)) return u.href;
    } catch {
      // not an address
    }
  }
  return null;
}
