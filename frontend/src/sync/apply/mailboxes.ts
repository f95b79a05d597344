// Mailboxes of the pull into the state: the mailbox, its folders (kinds and ids from Outlook's
// well-known names and the project folder), and its mails from the folder deltas. Pending records
// stay as they are; folders Outlook no longer has and mails it removed go.
import { isDraft } from "immer";

import type { Project } from "../../model/projects/records";
import type { AppState, Rec } from "../../state/store";
import { canonical } from "../engine/queue";
import { idFromGraph } from "../graph/ids";
import { extProp, type MailboxRead } from "../graph/mailbox";
import type { Snapshot } from "../graph/pull";
import { mailFromGraph, propOf } from "./mails";

const WELL_KNOWN: Record<string, string> = { inbox: "inbox", sentitems: "sent", drafts: "drafts", archive: "archive", deleteditems: "trash" };
const DORADUZA_NAMES = ["projekte", "doraduza"];

export const projectFolderOf = (mailboxId: string, graphId: string) => `${mailboxId}:pf-${idFromGraph("", graphId).slice(1)}`;
const customFolderOf = (mailboxId: string, graphId: string) => `${mailboxId}:${idFromGraph("f", graphId)}`;

// The Graph ids of mail folders the projects name, per mailbox address.
function namedByProjects(d: AppState, address: string): Map<string, string> {
  const out = new Map<string, string>();
  // read as they stand: going through the draft would make a draft of every project, every slice
  for (const p of peek(d.doraduza) as unknown as Project[]) {
    const gid = p.graph?.extra?.[`outlook:${address}`];
    if (typeof gid === "string" && gid) out.set(gid, p.id);
  }
  return out;
}

function mailboxOf(d: AppState, box: MailboxRead, count: (c: string) => void): Rec {
  const address = box.address.toLowerCase();
  let mb = d.mailboxes.find((m) => String(m.address ?? "").toLowerCase() === address);
  if (!mb) {
    mb = { id: idFromGraph("mb", address), kind: box.kind, name: box.displayName || address, address, ...(box.kind === "personal" ? { ownerId: d.me } : {}), graph: { id: box.userId || address } };
    d.mailboxes.push(mb);
    count("mailboxes");
  }
  // merged in slices, the mails may come before the signed-in person
  if (box.kind === "personal" && !mb.ownerId && d.me) mb.ownerId = d.me;
  if (box.categories) mb.categories = box.categories.map((c: Rec) => ({ displayName: String(c.displayName ?? ""), color: String(c.color || "none") }));
  if (box.workingHours) mb.workingHours = box.workingHours;
  if (box.kind === "shared") d.company.sharedMailboxId = mb.id;
  return mb;
}

function applyFolders(d: AppState, mb: Rec, box: MailboxRead, pending: Set<string>, count: (c: string) => void): Map<string, string> {
  const byGraph = new Map<string, string>(); // graph id → local id
  const named = namedByProjects(d, String(mb.address));
  const folders = box.folders.filter((f) => !f.skipped);
  const ids = new Set(box.folders.map((f) => f.id));
  const top = folders.find((f) => !f.wellKnown && !ids.has(f.parentFolderId ?? "") && DORADUZA_NAMES.includes(f.displayName.trim().toLowerCase()));
  const renames = new Map<string, string>();
  for (const f of folders) {
    const kind = f.wellKnown ? WELL_KNOWN[f.wellKnown] : f === top ? "doraduza" : f.parentFolderId === top?.id || named.has(f.id) ? "project" : "custom";
    if (!kind) continue;
    const id = f.wellKnown ? `${mb.id}:${kind}` : kind === "doraduza" ? `${mb.id}:doraduza` : kind === "project" ? projectFolderOf(mb.id, f.id) : customFolderOf(mb.id, f.id);
    const mine = d.mailFolders.filter((x) => x.mailboxId === mb.id && x.graph?.id === f.id);
    // several local folders for one Outlook folder: the one with a project stays
    const keep = mine.find((x) => x.projectId) ?? mine[0];
    for (const x of mine) if (x !== keep) renames.set(x.id, keep.id);
    if (mine.length > 1) d.mailFolders = d.mailFolders.filter((x) => !mine.includes(x) || x === keep);
    let local: Rec | undefined = keep;
    if (local && pending.has(local.id)) {
      byGraph.set(f.id, local.id);
      continue;
    }
    // a project folder that is no longer one (or became one) takes the id of its kind
    if (local && (local.kind === "project") !== (kind === "project") && local.id !== id) {
      renames.set(local.id, id);
      local.id = id;
      if (kind !== "project") delete local.projectId;
    }
    // a well-known folder (or the top folder) read under another Outlook id is still the one of its
    // id: a second folder of that id would take the first one's mails with it when the first goes
    if (!local) {
      local = d.mailFolders.find((x) => x.id === id && x.mailboxId === mb.id && (!x.graph?.id || kind !== "project" && kind !== "custom"));
      if (local) local.graph = { ...(local.graph ?? {}), id: f.id };
    }
    const next = { id: local?.id ?? id, mailboxId: mb.id, name: f.displayName, kind, projectId: named.get(f.id) ?? local?.projectId ?? null, graph: { ...(local?.graph ?? {}), id: f.id } };
    if (!local) {
      d.mailFolders.push({ ...next, parentId: null });
      count("mailFolders");
    } else if (local.name !== next.name || local.kind !== next.kind || local.projectId !== next.projectId) {
      Object.assign(local, next);
      count("mailFolders");
    }
    byGraph.set(f.id, next.id);
  }
  for (const f of folders) {
    const local = d.mailFolders.find((x) => x.id === byGraph.get(f.id));
    const parent = byGraph.get(f.parentFolderId ?? "") ?? null;
    if (local && !pending.has(local.id) && local.parentId !== parent) local.parentId = parent;
  }
  // folders of this mailbox gone from Outlook, with their synchronised mails
  const gone = new Set(d.mailFolders.filter((x) => x.mailboxId === mb.id && x.graph?.id && !byGraph.has(x.graph.id) && !pending.has(x.id)).map((x) => x.id));
  if (gone.size) {
    d.mailFolders = d.mailFolders.filter((x) => !gone.has(x.id));
    d.mails = peek(d.mails).filter((m) => !gone.has(m.folderId) || !m.graph?.id || pending.has(m.id));
    count("mailFolders");
  }
  if (renames.size) {
    peek(d.mails).forEach((m, i) => renames.has(m.folderId) && (d.mails[i].folderId = renames.get(m.folderId)));
    for (const x of d.mailFolders) if (renames.has(x.parentId)) x.parentId = renames.get(x.parentId);
    for (const p of d.doraduza) if (Array.isArray(p.outlookFolderIds)) p.outlookFolderIds = [...new Set(p.outlookFolderIds.map((x: string) => renames.get(x) ?? x))];
  }
  return byGraph;
}

const same = (a: Rec, b: Rec) => canonical(a) === canonical(b);

// immer keeps a draft's own state under this registered symbol: the base until the draft is
// changed, then its copy, whose elements are the base's records or drafts of the changed ones.
const IMMER_STATE = Symbol.for("immer-state");
// A list of the draft as it stands, to read only: reading tens of thousands of mails through the
// draft would make a draft of each (and immer's `current` copies every record).
export function peek<T>(list: T[]): readonly T[] {
  if (!isDraft(list)) return list;
  const st = (list as unknown as Record<symbol, { modified_: boolean; copy_: T[]; base_: T[] } | undefined>)[IMMER_STATE];
  return st ? (st.modified_ ? st.copy_ : st.base_) : [...list];
}

// The delta items of a mailbox in order, with the Graph folder each came from.
const entriesOf = (box: MailboxRead) => Object.entries(box.messages).flatMap(([gfolder, delta]) => delta.items.map((g) => [gfolder, g] as const));

export interface MailProgress {
  // Graph ids of the items read so far, and where the next slice starts
  seen: Set<string>;
  next: number;
  // Graph ids merged by earlier slices, left as they are
  taken?: Set<string>;
  // kept from slice to slice: the items, and the mails' positions by Graph id and by id, with
  // the position up to which they are read while the first reading of them goes on
  entries?: (readonly [string, any])[];
  byGraph?: Map<string, number>;
  byId?: Map<string, number>;
  indexAt?: number;
}
// how many mails go between two looks at the slice's time while their positions are read
const MAILS_PER_LOOK = 500;

// The mails of a mailbox's deltas, from `p.next` on until `stop` says so (after each mail); true
// when all are taken.
export function upsertMails(d: AppState, mb: Rec, box: MailboxRead, folders: Map<string, string>, pending: Set<string>, newInbox: Set<string>, count: (c: string) => void, p: MailProgress, stop: () => boolean = () => false): boolean {
  const entries = (p.entries ??= entriesOf(box));
  if (p.next >= entries.length) return true;
  // positions stay right while mails are only replaced or added at the end; a slice that finds
  // one moved reads them all again
  const note = (m: Rec, i: number) => {
    if (m.graph?.id) p.byGraph!.set(m.graph.id, i);
    p.byId!.set(m.id, i);
  };
  const index = () => {
    p.byGraph = new Map();
    p.byId = new Map();
    peek(d.mails).forEach(note);
  };
  // the first reading goes over slices of its own: 30,000 mails take longer than one
  if (p.indexAt !== undefined || !p.byGraph || !p.byId) {
    if (p.indexAt === undefined) {
      p.byGraph = new Map();
      p.byId = new Map();
      p.indexAt = 0;
    }
    const list = peek(d.mails);
    const from = p.indexAt;
    for (; p.indexAt < list.length; p.indexAt++) {
      if (p.indexAt > from && (p.indexAt - from) % MAILS_PER_LOOK === 0 && stop()) return false;
      note(list[p.indexAt], p.indexAt);
    }
    p.indexAt = undefined;
  }
  const find = (gid: string, own: string | undefined): number | undefined => {
    const list = peek(d.mails);
    const at = p.byGraph!.get(gid) ?? (own ? p.byId!.get(own) : undefined);
    if (at === undefined) return undefined;
    const m = list[at];
    if (m && (m.graph?.id === gid || m.id === own)) return at;
    index();
    return p.byGraph!.get(gid) ?? (own ? p.byId!.get(own) : undefined);
  };
  for (let n = 0; p.next < entries.length; n++) {
    // unchanged mails take their time too
    if (n > 0 && stop()) break;
    const [gfolder, g] = entries[p.next++];
    const folderId = folders.get(gfolder);
    if (!folderId || !g?.id) continue;
    p.seen.add(g.id);
    if (p.taken?.has(g.id)) continue;
    const own = propOf(g, extProp("TolvenarId"));
    const at = find(g.id, own);
    const local = at === undefined ? undefined : peek(d.mails)[at];
    if (local && pending.has(local.id)) continue;
    const next = mailFromGraph(g, mb, folderId);
    takeMailLink(d, next, propOf(g, MAIL_PROJECT), pending);
    if (local && at !== undefined) {
      next.id = local.id;
      // content already fetched stays with its attachment
      next.attachments = next.attachments.map((a: Rec) => {
        const had = (local.attachments ?? []).find((x: Rec) => x.graph?.id === a.graph?.id);
        return had?.content !== undefined ? { ...a, content: had.content } : a;
      });
      if (local.archivedFolderId) next.archivedFolderId = local.archivedFolderId;
      if (local.graph?.conflict) next.graph.conflict = local.graph.conflict;
      if (same(local, next)) continue;
      d.mails[at] = next;
    } else {
      p.byId!.set(next.id, d.mails.length);
      p.byGraph!.set(g.id, d.mails.length);
      d.mails.push(next);
      if (folderId === `${mb.id}:inbox` && next.direction === "in") newInbox.add(next.conversationId);
    }
    count("mails");
  }
  return p.next >= entries.length;
}

// A conversation's project as another device wrote it into the mail, unless a change of ours waits.
const MAIL_PROJECT = extProp("TolvenarProject");
function takeMailLink(d: AppState, m: Rec, projectId: string | undefined, pending: Set<string>): void {
  if (!projectId || m.isDraft || pending.has(m.conversationId) || d.conversations[m.conversationId] === projectId) return;
  if (d.doraduza.some((p) => p.id === projectId && !p.deleted)) d.conversations[m.conversationId] = projectId;
}

// Removed in Outlook, or missing from a full read inside the window.
function goneFrom(mb: Rec, box: MailboxRead, folders: Map<string, string>, pending: Set<string>, seen: Set<string>): (m: Rec) => boolean {
  const removed = new Set(Object.values(box.messages).flatMap((x) => x.removed.map((r) => r.id)));
  const full = new Set(Object.entries(box.messages).filter(([, x]) => x.full).map(([gid]) => folders.get(gid)));
  return (m) => {
    const gid = m.graph?.id;
    if (!gid || m.mailboxId !== mb.id || pending.has(m.id) || seen.has(gid)) return false;
    return removed.has(gid) || (full.has(m.folderId) && m.date >= box.windowStart);
  };
}

function removeMails(d: AppState, mb: Rec, box: MailboxRead, folders: Map<string, string>, pending: Set<string>, seen: Set<string>, count: (c: string) => void): void {
  const gone = goneFrom(mb, box, folders, pending, seen);
  const list = peek(d.mails);
  const kept = list.filter((m) => !gone(m));
  if (kept.length === list.length) return;
  d.mails = kept;
  count("mails");
}

export interface RemovalProgress {
  // the next mail to look at, and the ids found gone so far
  next: number;
  drop: Set<string>;
}

// The mails of a mailbox that Outlook removed, once all its delta items are merged (`seen`):
// looked for from `r.next` on until `stop` says so, then taken out together; true when through.
export function removeGoneMails(d: AppState, box: MailboxRead, pending: Set<string>, seen: Set<string>, count: (c: string) => void, r: RemovalProgress, stop: () => boolean = () => false): boolean {
  const { mb, folders } = mailboxAndFolders(d, box, pending, count);
  const gone = goneFrom(mb, box, folders, pending, seen);
  const list = peek(d.mails);
  const from = r.next;
  for (; r.next < list.length; r.next++) {
    if (r.next > from && (r.next - from) % MAILS_PER_LOOK === 0 && stop()) return false;
    if (gone(list[r.next])) r.drop.add(list[r.next].id);
  }
  if (!r.drop.size) return true;
  // one edited meanwhile stays
  const kept = list.filter((m) => !r.drop.has(m.id) || pending.has(m.id));
  if (kept.length !== list.length) {
    d.mails = kept;
    count("mails");
  }
  return true;
}

// The mailbox and its folders, ahead of its mails.
export function mailboxAndFolders(d: AppState, box: MailboxRead, pending: Set<string>, count: (c: string) => void): { mb: Rec; folders: Map<string, string> } {
  const mb = mailboxOf(d, box, count);
  return { mb, folders: applyFolders(d, mb, box, pending, count) };
}

// `taken`: Graph ids of mails already merged by earlier slices of this pull; `merged`: all of
// them, with their removals, so that only the own mailbox is left to make
export function applyMailboxes(d: AppState, snap: Snapshot, pending: Set<string>, newInbox: Set<string>, count: (c: string) => void, taken?: Set<string>, merged = false): void {
  if (!merged) for (const box of snap.mailboxes) {
    const { mb, folders } = mailboxAndFolders(d, box, pending, count);
    const p: MailProgress = { seen: new Set(), next: 0, taken };
    upsertMails(d, mb, box, folders, pending, newInbox, count, p);
    removeMails(d, mb, box, folders, pending, p.seen, count);
  }
  if (d.me && !d.mailboxes.some((m) => m.kind === "personal" && m.ownerId === d.me)) {
    const me = d.people.find((p) => p.id === d.me);
    const address = String(me?.email ?? "").toLowerCase();
    if (address && !d.mailboxes.some((m) => String(m.address).toLowerCase() === address)) d.mailboxes.push({ id: idFromGraph("mb", address), kind: "personal", name: me?.name ?? address, address, ownerId: d.me, graph: { id: snap.me?.id ?? address } });
  }
}

// Project mail folders: each folder a project names is its Outlook folder, and the folder's mails
// (drafts aside) give their conversations to the project when they have none yet.
export function linkProjectFolders(d: AppState, count: (c: string) => void): void {
  for (const mb of d.mailboxes) {
    const address = String(mb.address ?? "").toLowerCase();
    for (const [gid, projectId] of namedByProjects(d, address)) {
      const folder = d.mailFolders.find((f) => f.mailboxId === mb.id && f.graph?.id === gid);
      const p = d.doraduza.find((x) => x.id === projectId);
      if (!folder || !p) continue;
      if (folder.projectId !== projectId || folder.kind !== "project") Object.assign(folder, { projectId, kind: "project" });
      const list: string[] = Array.isArray(p.outlookFolderIds) ? p.outlookFolderIds : (p.outlookFolderIds = []);
      if (!list.includes(folder.id)) {
        list.push(folder.id);
        count("doraduza");
      }
    }
  }
  const owner = new Map(d.mailFolders.filter((f) => f.projectId).map((f) => [f.id, f.projectId as string]));
  for (const m of peek(d.mails)) {
    const pid = owner.get(m.folderId);
    if (pid && !m.isDraft && !d.conversations[m.conversationId]) d.conversations[m.conversationId] = pid;
  }
}
