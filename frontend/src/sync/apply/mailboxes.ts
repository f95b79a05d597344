// Mailboxes of the pull into the state: the mailbox, its folders (kinds and ids from Outlook's
// well-known names and the project folder), and its mails from the folder deltas. Pending records
// stay as they are; folders Outlook no longer has and mails it removed go.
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
  for (const p of d.doraduza as unknown as Project[]) {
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
    if (!local) {
      local = d.mailFolders.find((x) => x.id === id && !x.graph?.id);
      if (local) local.graph = { id: f.id };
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
    d.mails = d.mails.filter((m) => !gone.has(m.folderId) || !m.graph?.id || pending.has(m.id));
    count("mailFolders");
  }
  if (renames.size) {
    for (const m of d.mails) if (renames.has(m.folderId)) m.folderId = renames.get(m.folderId);
    for (const x of d.mailFolders) if (renames.has(x.parentId)) x.parentId = renames.get(x.parentId);
    for (const p of d.doraduza) if (Array.isArray(p.outlookFolderIds)) p.outlookFolderIds = [...new Set(p.outlookFolderIds.map((x: string) => renames.get(x) ?? x))];
  }
  return byGraph;
}

const same = (a: Rec, b: Rec) => canonical(a) === canonical(b);

function applyMails(d: AppState, mb: Rec, box: MailboxRead, folders: Map<string, string>, pending: Set<string>, newInbox: Set<string>, count: (c: string) => void): void {
  const byGraph = new Map<string, Rec>();
  const byId = new Map<string, Rec>();
  for (const m of d.mails) {
    if (m.graph?.id) byGraph.set(m.graph.id, m);
    byId.set(m.id, m);
  }
  const seen = new Set<string>();
  for (const [gfolder, delta] of Object.entries(box.messages)) {
    const folderId = folders.get(gfolder);
    if (!folderId) continue;
    const inbox = folderId === `${mb.id}:inbox`;
    for (const g of delta.items) {
      if (!g?.id) continue;
      seen.add(g.id);
      const own = propOf(g, extProp("TolvenarId"));
      const local = byGraph.get(g.id) ?? (own ? byId.get(own) : undefined);
      if (local && pending.has(local.id)) continue;
      const next = mailFromGraph(g, mb, folderId);
      if (local) {
        next.id = local.id;
        // content already fetched stays with its attachment
        next.attachments = next.attachments.map((a: Rec) => {
          const had = (local.attachments ?? []).find((x: Rec) => x.graph?.id === a.graph?.id);
          return had?.content !== undefined ? { ...a, content: had.content } : a;
        });
        if (local.archivedFolderId) next.archivedFolderId = local.archivedFolderId;
        if (same(local, next)) continue;
        for (const k of Object.keys(local)) delete local[k];
        Object.assign(local, next);
      } else {
        d.mails.push(next);
        byId.set(next.id, next);
        if (inbox && next.direction === "in") newInbox.add(next.conversationId);
      }
      byGraph.set(g.id, local ?? next);
      count("mails");
    }
  }
  // removed in Outlook, or missing from a full read inside the window
  const removed = new Set(Object.values(box.messages).flatMap((x) => x.removed.map((r) => r.id)));
  const full = new Set(Object.entries(box.messages).filter(([, x]) => x.full).map(([gid]) => folders.get(gid)));
  const before = d.mails.length;
  d.mails = d.mails.filter((m) => {
    const gid = m.graph?.id;
    if (!gid || m.mailboxId !== mb.id || pending.has(m.id) || seen.has(gid)) return true;
    if (removed.has(gid)) return false;
    return !(full.has(m.folderId) && m.date >= box.windowStart);
  });
  if (d.mails.length !== before) count("mails");
}

export function applyMailboxes(d: AppState, snap: Snapshot, pending: Set<string>, newInbox: Set<string>, count: (c: string) => void): void {
  for (const box of snap.mailboxes) {
    const mb = mailboxOf(d, box, count);
    const folders = applyFolders(d, mb, box, pending, count);
    applyMails(d, mb, box, folders, pending, newInbox, count);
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
  for (const m of d.mails) {
    const pid = owner.get(m.folderId);
    if (pid && !m.isDraft && !d.conversations[m.conversationId]) d.conversations[m.conversationId] = pid;
  }
}
