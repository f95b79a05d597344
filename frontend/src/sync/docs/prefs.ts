// The preferences documents ("ansichten.json", "chat.json" in the app folder): the entries of the
// preference store that follow the account, by storage group and key, each with its change time.
// Merging takes the later entry per key, so two devices never lose each other's choices.
import { produce } from "immer";

import { categoryOf, syncNameOf, type PrefEntry, type PrefStore } from "../../frame/prefs";
import { registerExecutors, type Executor } from "../engine/run";
import { encodePath } from "../graph/ids";
import { writeSharedDoc } from "./write";

type Entries = Record<string, Record<string, PrefEntry>>;
export type PrefsLike = Pick<PrefStore, "fields" | "localOnly" | "adopt" | "stamp" | "clean" | "setEtag" | "etag" | "dirty">;

export const PREF_NAMES = ["ansichten", "chat"] as const;
const isEntry = (v: unknown): v is PrefEntry => !!v && typeof v === "object" && typeof (v as PrefEntry).at === "string";

// What the store holds for one document name, without the categories kept on this device.
export function prefsDoc(p: Pick<PrefStore, "fields" | "localOnly">, name: string): { format: 1; entries: Entries } {
  const entries: Entries = {};
  for (const [group, keys] of Object.entries(p.fields())) {
    for (const [key, entry] of Object.entries(keys)) {
      const c = categoryOf(key);
      if (syncNameOf(c) !== name || p.localOnly(c)) continue;
      (entries[group] ??= {})[key] = entry;
    }
  }
  return { format: 1, entries };
}

// The stored document's entries as the store's triples; anything that is no entry is skipped.
export function prefsTriples(doc: unknown): [string, string, PrefEntry][] {
  const entries = (doc as { entries?: unknown } | null)?.entries;
  if (!entries || typeof entries !== "object") return [];
  const out: [string, string, PrefEntry][] = [];
  for (const [group, keys] of Object.entries(entries as Record<string, unknown>))
    if (keys && typeof keys === "object") for (const [key, e] of Object.entries(keys as Record<string, unknown>)) if (isEntry(e)) out.push([group, key, e]);
  return out;
}

// Mine with the stored entries that are newer laid in.
export function mergePrefs(mine: Entries, theirs: unknown): Entries {
  return produce(mine, (d) => {
    for (const [group, key, e] of prefsTriples(theirs)) {
      const cur = d[group]?.[key];
      if (!cur || cur.at < e.at) (d[group] ??= {})[key] = e;
    }
  });
}

let store: PrefsLike | null = null;
// The page's preference store, set by the synchronisation when it starts.
export const usePrefsStore = (p: PrefsLike | null) => void (store = p);

const prefsWrite: Executor = async (op, { graph, kv, appVersion }) => {
  const p = store;
  if (!p || !(PREF_NAMES as readonly string[]).includes(op.ref)) return { result: "done" };
  const counter = p.stamp(op.ref);
  const file = `${op.ref}.json`;
  let incoming: [string, string, PrefEntry][] = [];
  const w = await writeSharedDoc(graph, kv, appVersion, {
    path: `/me/drive/special/approot:/${encodePath(file)}`,
    file,
    key: `prefs:${op.ref}`,
    mine: (theirs) => {
      incoming = prefsTriples(theirs);
      const own = prefsDoc(p, op.ref);
      return { ...own, entries: mergePrefs(own.entries, theirs) };
    },
    knownEtag: p.etag(op.ref) ?? null,
  });
  if (w.result !== "written") return w;
  // what other devices wrote comes in too; the mark goes only if nothing changed meanwhile
  if (incoming.length) p.adopt(incoming, false);
  if (w.etag) p.setEtag(op.ref, w.etag);
  p.clean(op.ref, counter);
  return { result: "done" };
};

registerExecutors({ "doc.prefs": prefsWrite });

// Dirty names are queued now and whenever one becomes dirty; returns the function that stops it.
export function followPrefs(p: PrefsLike & Pick<PrefStore, "onDirty">, enqueue: (ops: { kind: string; ref: string }[]) => void): () => void {
  usePrefsStore(p);
  const names = p.dirty().filter((n) => (PREF_NAMES as readonly string[]).includes(n));
  if (names.length) enqueue(names.map((ref) => ({ kind: "doc.prefs", ref })));
  const off = p.onDirty((name) => enqueue([{ kind: "doc.prefs", ref: name }]));
  return () => {
    off();
    usePrefsStore(null);
  };
}

// What the pull read of the documents goes into the store; a damaged one is left alone.
export function adoptPulledPrefs(p: PrefsLike, read: Record<string, { state: string; doc: unknown; etag: string | null }> | undefined): void {
  for (const [name, r] of Object.entries(read ?? {})) {
    if (r.state !== "read") continue;
    p.adopt(prefsTriples(r.doc), false);
    if (r.etag) p.setEtag(name, r.etag);
  }
}
