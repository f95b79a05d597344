// Reading everything anew without losing anything on the way: the read runs against cursors of its
// own and replaces the synchronised records only when it came back whole. A read cut short leaves
// the state and the saved cursors as they were.
import type { AppState } from "../../state/store";
import type { Kv } from "../graph/mailbox";
import type { Snapshot } from "../graph/pull";

// The collections the pull fills; a rebuild replaces their synchronised records.
export const SYNCED_LISTS = ["doraduza", "buckets", "tasks", "mailFolders", "mails", "events", "contacts", "channels", "chat", "notebooks", "sections", "pages", "files"] as const;

export const DELTA_KEYS = "deltaKeys";

// A store over the real one in which every saved cursor is forgotten: the pull reads in full and
// writes its new cursors here. `commit` makes them the real ones, in place of the old.
export async function freshCursors(kv: Kv): Promise<Kv & { commit: () => Promise<void> }> {
  const old = new Set<string>([DELTA_KEYS, ...(((await kv.get(DELTA_KEYS)) as string[] | null) ?? [])]);
  const written = new Map<string, unknown>();
  return {
    get: async (key) => (written.has(key) ? structuredClone(written.get(key)) : old.has(key) ? null : kv.get(key)),
    set: async (key, value) => void written.set(key, structuredClone(value ?? null)),
    commit: async () => {
      for (const key of old) if (!written.has(key)) await kv.set(key, null);
      for (const [key, value] of written) await kv.set(key, value);
    },
  };
}

// The steps of a read that did not come back whole (limited for a while or for good): their
// records would be missing after a replacement.
export function missingParts(snap: Snapshot): string[] {
  const steps = snap.limited.map((l) => l.step);
  // a mailbox with a folder whose read failed or broke off: its mails are not all there
  for (const m of snap.mailboxes) if (m.incomplete?.length) steps.push(m.kind === "shared" ? "mail.shared" : "mail");
  // a section whose pages were not read: its pages are not all there
  for (const o of snap.onenote ?? []) if (o.pagesRead && o.pagesRead.length < o.sections.length) steps.push(o.owner === "me" ? "onenote" : "onenote.team");
  if (snap.planner && snap.planner.read !== "ok" && snap.planner.read !== "noTeam") steps.push("planner");
  for (const p of snap.projects ?? []) if (!p.complete) steps.push(`projects.${p.storageId}`);
  // a root that is gone (404) was read: it is gone
  if (snap.onlineRoots?.some((r) => !r.complete && !r.missing)) steps.push("onlineRoots");
  return [...new Set(steps)];
}

// The lists a read covers: a list whose source was not read at all (no storage, no such area)
// keeps its records, the read could not bring them back.
function covered(snap: Snapshot): Set<(typeof SYNCED_LISTS)[number]> {
  const out = new Set<(typeof SYNCED_LISTS)[number]>();
  const add = (on: unknown, ...lists: (typeof SYNCED_LISTS)[number][]) => on && lists.forEach((l) => out.add(l));
  add(snap.projects?.length, "doraduza", "files");
  add(snap.onlineRoots?.length, "files");
  add(snap.planner?.read === "ok" || snap.todo, "buckets", "tasks");
  add(snap.mailboxes.length, "mailFolders", "mails");
  add(snap.calendars, "events");
  add(snap.contacts, "contacts");
  add(snap.channels || snap.chats, "channels", "chat");
  add(snap.onenote?.length, "notebooks", "sections", "pages");
  return out;
}

// Records that came from Microsoft 365 and wait for nothing go; the whole read brings them back.
export function dropSynced(d: AppState, queued: Set<string>, snap: Snapshot): number {
  let dropped = 0;
  const lists = covered(snap);
  for (const list of SYNCED_LISTS) {
    if (!lists.has(list)) continue;
    const before = ((d as unknown as Record<string, { id: string; graph?: { id?: string } }[]>)[list] ?? []) as { id: string; graph?: { id?: string } }[];
    const kept = before.filter((r) => !r.graph?.id || queued.has(r.id));
    dropped += before.length - kept.length;
    (d as unknown as Record<string, unknown>)[list] = kept;
  }
  return dropped;
}
