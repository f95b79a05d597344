// File events from the file index: new files in the changed roots and the files the index
// reports as added become "file.created" items, narrowed by each trigger's folder and pattern.
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { appLog } from "../frame/log";
import { store, type AppState } from "../state/store";
import type { FileRoot } from "../model/files/records";
import { relPathOf } from "../model/files/ops";
import { effectiveTrigger, listDefinitions, type Listed } from "./definitions";
import { counts, holdAvalanche, runsHereNow, type Item } from "./events";
import { effectiveFor } from "./overrides";
import "./texts";

export const LIST_MAX = 5000;
// on a folder's first listing only files this fresh count as new
export const FRESH_MS = 2 * 60_000;

export interface IndexEntry {
  rootId: string;
  rel: string;
  name: string;
  kind: "file" | "folder";
  size: number;
  mtimeMs: number;
}

// The native file index as the watcher uses it.
export interface IndexPort {
  // null while the index does not know the folder yet (a root just registered)
  list(rootId: string, rel: string, limit: number): Promise<IndexEntry[] | null>;
  stats(rootId: string, rels: string[]): Promise<(IndexEntry | null)[]>;
  takeAdded(): Promise<{ rootId: string; rels: string[] }[]>;
  onChange(cb: (rootId: string) => void): () => void;
  onAdded(cb: (batch: { rootId: string; rels: string[] }) => void): () => void;
}

// Folder names in braces that stand for a project's incoming and outgoing folders.
const PLACEHOLDERS: Record<string, string> = { "{eingang}": "pj.folder.incoming", "{incoming}": "pj.folder.incoming", "{ausgang}": "pj.folder.outgoing", "{outgoing}": "pj.folder.outgoing" };
const norm = (p: string) => p.replace(/\\/g, "/").split("/").map((x) => x.trim()).filter(Boolean).join("/").toLowerCase();

export function folderMatches(folder: string | undefined, rel: string): boolean {
  if (!folder) return true;
  const want = norm(folder.replace(/\{[^}]+\}/g, (m) => (PLACEHOLDERS[m.toLowerCase()] ? t(PLACEHOLDERS[m.toLowerCase()]) : m)));
  const dir = norm(rel).split("/").slice(0, -1).join("/");
  return want === "" || dir === want || dir.startsWith(`${want}/`);
}

// File-name globs separated by ";" or ",", with "*" and "?", case-insensitive.
export function patternMatches(pattern: string | undefined, name: string): boolean {
  const globs = (pattern ?? "").split(/[;,]/).map((g) => g.trim()).filter(Boolean);
  if (!globs.length) return true;
  return globs.some((g) => new RegExp(`^${g.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".")}$`, "i").test(name));
}

// A file event's file against a trigger's folder and pattern.
export const fileMatches = (tr: { folder?: string; pattern?: string }, file: Record<string, unknown>): boolean =>
  folderMatches(tr.folder, String(file.path ?? "")) && patternMatches(tr.pattern, String(file.name ?? ""));

// Storage address, "|", storage path "/" relative path, "|", size, "|", rounded time: the same
// file seen by two devices gives the same lock.
export function fileLock(root: FileRoot | undefined, e: IndexEntry): string {
  const st = root?.storage ?? null;
  return `${st?.url ?? st?.driveId ?? e.rootId}|${(st?.path ?? "").replace(/\/+$/, "")}/${e.rel}|${e.size}|${Math.round(e.mtimeMs / 1000)}`;
}

// Which project a root belongs to, and whether an automation of that scope looks at it.
function appliesTo(s: AppState, l: Listed, root: FileRoot | undefined): boolean {
  const projectId = root?.projectId ?? null;
  if (l.scope === "project") return projectId === l.ownerId;
  if (l.scope === "template") return !!projectId && s.doraduza.some((p) => p.id === projectId && p.templateId === l.ownerId);
  return true;
}

export interface FileWatchDeps {
  on?: Pick<typeof store, "getState">;
  port: IndexPort;
  // with a group: kept waiting for the user's decision
  enqueue: (items: Omit<Item, "depth">[], held?: string) => unknown;
  // the decision on a group the queue keeps
  decide?: (group: string, run: boolean) => boolean;
  // how many of an automation's items wait in the queue, not held
  waiting?: (automationId: string) => number;
  now?: () => number;
}

export interface Held {
  group: string;
  items: Omit<Item, "depth">[];
}

export function createFileWatch(deps: FileWatchDeps) {
  const on = deps.on ?? store;
  const now = deps.now ?? Date.now;
  // the last listing of each folder: root id and folder to the names seen
  const seen = new Map<string, Set<string>>();
  const held = new Map<string, Held>();

  async function fileAutomations(s: AppState): Promise<Listed[]> {
    const out: Listed[] = [];
    for (const l of listDefinitions(s)) {
      const tr = effectiveTrigger(l.def);
      if ("event" in tr && tr.event === "file.created" && runsHereNow(s, l) && (await counts(s, { ...l, def: { ...l.def, enabled: true } }))) out.push(l);
    }
    return out;
  }

  async function offer(entries: IndexEntry[]): Promise<number> {
    const s = on.getState();
    if (!entries.length || !s.signedIn) return 0;
    const roots = new Map((s.fileRoots as unknown as FileRoot[]).map((r) => [r.id, r]));
    const byAutomation = new Map<string, Omit<Item, "depth">[]>();
    // the records of the reported files, found in one pass over the files (not one per file)
    const wanted = new Set(entries.map((e) => `${e.rootId}|${e.name}`));
    const records = new Map<string, AppState["files"][number]>();
    for (const f of s.files) {
      if (f.kind !== "file" || f.trashedAt || !wanted.has(`${f.rootId}|${f.name}`)) continue;
      const rel = relPathOf(s, f.rootId, f.id);
      if (rel !== null && !records.has(`${f.rootId}|${rel}`)) records.set(`${f.rootId}|${rel}`, f);
    }
    for (const base of await fileAutomations(s)) {
      for (const e of entries) {
        const root = roots.get(e.rootId);
        const l = { ...base, def: effectiveFor(s, base, root?.projectId) };
        const tr = effectiveTrigger(l.def) as { event?: string; folder?: string; pattern?: string };
        if (e.kind !== "file" || !l.def.enabled || tr.event !== "file.created" || !appliesTo(s, l, root) || !fileMatches(tr, { path: e.rel, name: e.name })) continue;
        const lock = fileLock(root, e);
        const rec = records.get(`${e.rootId}|${e.rel}`);
        const id = String(rec?.id ?? `${e.rootId}|${e.rel}`);
        const item = {
          key: `${l.def.id}|file.created|${lock}`,
          listed: l,
          trigger: "file.created",
          target: { kind: "file" as const, id },
          lock,
          file: { id, name: e.name, path: e.rel, size: e.size, mime: "", ...(root?.projectId ? { projectId: root.projectId } : {}), area: root?.kind ?? "project" },
        };
        const list = byAutomation.get(l.def.id);
        if (list) list.push(item);
        else byAutomation.set(l.def.id, [item]);
      }
    }
    let n = 0;
    for (const [id, items] of byAutomation) {
      // A burst reported in parts is one avalanche: parts join the group still waiting for the
      // decision, and more than 50 waiting in all are held, so the queue never runs away.
      const open = [...held.values()].find((h) => h.items[0]?.listed.def.id === id);
      if (open) {
        const keys = new Set(open.items.map((i) => i.key));
        open.items.push(...items.filter((i) => !keys.has(i.key)));
        void deps.enqueue(items, open.group);
        continue;
      }
      const group = holdAvalanche("files", id, items.length + (deps.waiting?.(id) ?? 0), now());
      if (group) {
        held.set(group, { group, items });
        void deps.enqueue(items, group);
        toast(t("automations.heldFiles", { name: items[0].listed.def.manifest.name, n: items.length }), { label: t("automations.runAll"), run: () => void decideFiles(group, true) });
        continue;
      }
      n += items.length;
      void deps.enqueue(items);
    }
    return n;
  }

  // Files not in the folder's previous listing; on the first listing the fresh ones.
  async function changed(rootId: string, rels: string[] = [""]): Promise<number> {
    const found: IndexEntry[] = [];
    for (const rel of rels) {
      const key = `${rootId}|${rel}`;
      let list: IndexEntry[] | null;
      try {
        list = await deps.port.list(rootId, rel, LIST_MAX);
      } catch (e) {
        appLog("warn", "automationen", `Dateiliste ${rootId}: ${String(e)}`);
        continue;
      }
      // not indexed yet: its next listing is the first
      if (!list) continue;
      const before = seen.get(key);
      seen.set(key, new Set(list.map((x) => x.name)));
      for (const e of list) if (e.kind === "file" && (before ? !before.has(e.name) : now() - e.mtimeMs <= FRESH_MS)) found.push(e);
    }
    return offer(found);
  }

  // Files the index reports as added, looked up for their size and time.
  async function added(batch: { rootId: string; rels: string[] }): Promise<number> {
    let stats: (IndexEntry | null)[];
    try {
      stats = await deps.port.stats(batch.rootId, batch.rels);
    } catch (e) {
      appLog("warn", "automationen", `Neue Dateien ${batch.rootId}: ${String(e)}`);
      return 0;
    }
    const entries = stats.filter((x): x is IndexEntry => !!x);
    // what the added list brought counts as seen in its folder's listing
    for (const e of entries) seen.get(`${e.rootId}|${e.rel.split("/").slice(0, -1).join("/")}`)?.add(e.name);
    return offer(entries);
  }

  // The folders the file automations look at in a root, the root's top when none is named.
  function foldersOf(rootId: string): string[] {
    const s = on.getState();
    const out = new Set<string>([""]);
    for (const l of listDefinitions(s)) {
      const tr = effectiveTrigger(l.def);
      if ("event" in tr && tr.event === "file.created" && tr.folder) out.add(norm(tr.folder.replace(/\{[^}]+\}/g, (m) => (PLACEHOLDERS[m.toLowerCase()] ? t(PLACEHOLDERS[m.toLowerCase()]) : m))));
    }
    return [...out];
  }

  function decideFiles(group: string, run: boolean): boolean {
    const h = held.get(group);
    if (!h) return false;
    held.delete(group);
    if (deps.decide) return deps.decide(group, run);
    if (run) void deps.enqueue(h.items);
    return true;
  }

  async function start(): Promise<() => void> {
    const offs = [deps.port.onChange((rootId) => void changed(rootId, foldersOf(rootId))), deps.port.onAdded((b) => void added(b))];
    try {
      for (const b of await deps.port.takeAdded()) await added(b);
    } catch (e) {
      appLog("warn", "automationen", `Neue Dateien: ${String(e)}`);
    }
    return () => offs.forEach((f) => f());
  }

  return { changed, added, start, decideFiles, held: () => [...held.values()] };
}
