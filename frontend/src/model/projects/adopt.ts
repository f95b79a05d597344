// Project parent folders on a local or network disk: the folder tree read from there taken in as
// projects and project groups, projects whose folders are gone marked vanished, and the parent
// folders a person adds (project bases).
import { translate } from "../../frame/texts/texte";
import { defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import { FOLDER_CHARS, segmentName } from "./names";
import { freshProjectColor, sameFolder } from "./ops";
import { candidatesOf, fileRootsOf, folderOnlyProject, projectRootId, projectsOf, type FolderCandidate, type Project, type StorageLocation } from "./records";
import "./texts";

// A folder as read from disk; `failed` when its sub-folders could not be listed.
export interface DirTree {
  name: string;
  mtimeMs: number;
  children: DirTree[];
  failed?: boolean;
}

// A project parent folder that a person added besides the company's main storage.
export interface ProjectBase {
  id: string;
  ownerId: string;
  label: string;
  storage: StorageLocation;
  createdAt: string;
}

// A folder above the project depth: projects below it belong to it.
export interface ProjectFolderGroup {
  id: string;
  // "main" for the company's storage, else the base's id
  baseId: string;
  // relative to the base, "/"-separated
  path: string;
  name: string;
  parentId: string | null;
}

export const MAIN_BASE = "main";
export const BASE_PREFIX = "pb";
export const GROUP_PREFIX = "pg";
// Up to this many projects may vanish in one reading; more, and more than half, look like a
// folder that is offline rather than emptied.
export const VANISH_LIMIT = 3;

export const projectBasesOf = (s: AppState): ProjectBase[] => (s.projectBases as ProjectBase[] | undefined) ?? [];
export const projectFolderGroupsOf = (s: AppState): ProjectFolderGroup[] => (s.projectGroups as ProjectFolderGroup[] | undefined) ?? [];
export const clampDepth = (n: unknown) => Math.min(3, Math.max(1, Math.floor(Number(n) || 1)));

const low = (s: string) => s.toLocaleLowerCase();
const trimSep = (s: string) => s.replace(/[\\/]+$/, "");
const relKey = (p: string) => low(p.split("/").filter(Boolean).join("/"));
// A name read from disk that can stand as one folder here: nothing another system reads as a path.
export const singleFolderName = (name: string) => segmentName(name) === name && ![...name].some((c) => FOLDER_CHARS.includes(c));

// The project roots on a network or local base folder, by relative path.
function rootsOn(s: AppState, url: string): Map<string, Rec> {
  const out = new Map<string, Rec>();
  const want = low(trimSep(url));
  for (const r of fileRootsOf(s)) {
    const st = r.storage;
    if (r.kind !== "project" || !r.projectId || st?.kind !== "network" || low(trimSep(st.url)) !== want) continue;
    out.set(relKey(st.path), r);
  }
  return out;
}

// One text per folder, whatever part of it sits in the address: kind, address and path.
const folderKey = (l: StorageLocation) => low([l.kind, l.url.replace(/\\/g, "/"), l.path].join("/").split("/").filter(Boolean).join("/"));

const hasOpenTask = (s: AppState, projectId: string) => s.tasks.some((t) => t.projectId === projectId && !t.deleted && !t.completedAt);

export interface AdoptInput {
  baseId: string;
  // the base folder: its path on disk
  url: string;
  depth: number;
  tree: DirTree[];
  exclude?: string[];
}
export interface Adopted extends OpResult {
  added: number;
  vanished: number;
  returned: number;
  folders: number;
  refused: string[];
}

function adopt(d: AppState, input: AdoptInput, ctx: OpContext): Adopted {
  const now = ctx.now.toISOString();
  const depth = clampDepth(input.depth);
  const isMain = input.baseId === MAIN_BASE;
  const out: Adopted = { ok: false, added: 0, vanished: 0, returned: 0, folders: input.tree.length, refused: [] };
  const changed = () => (out.ok = true);
  const excluded = (input.exclude ?? []).map(relKey).filter(Boolean);
  const isExcluded = (rel: string) => excluded.some((x) => relKey(rel) === x || relKey(rel).startsWith(`${x}/`));
  const roots = rootsOn(d, input.url);
  const groups = ((d.projectGroups as ProjectFolderGroup[] | undefined) ??= []);
  const ignored = new Map(candidatesOf(d).filter((c) => c.ignored && c.storage?.kind === "network" && low(trimSep(c.storage.url)) === low(trimSep(input.url))).map((c) => [low(c.name), c]));
  const keptCandidates: FolderCandidate[] = [];
  const seen = new Set<string>();
  // folders whose listing failed: what lay below them is unknown, not gone
  const unknown: string[] = [];

  const groupFor = (rel: string[], parentId: string | null): string => {
    const key = relKey(rel.join("/"));
    let g = groups.find((x) => x.baseId === input.baseId && relKey(x.path) === key);
    if (!g) {
      g = { id: ctx.uid(GROUP_PREFIX), baseId: input.baseId, path: rel.join("/"), name: rel[rel.length - 1], parentId };
      groups.push(g);
      changed();
    }
    return g.id;
  };

  const take = (f: DirTree, rel: string[], groupId: string | null) => {
    const path = rel.join("/");
    const key = relKey(path);
    const root = roots.get(key);
    const known = root ? projectsOf(d).find((p) => p.id === root.projectId) : undefined;
    if (isExcluded(path)) {
      if (known && !known.archived) (known.archived = true), changed();
      return;
    }
    seen.add(key);
    if (!known && rel.length === 1 && ignored.has(low(f.name))) {
      const c = ignored.get(low(f.name))!;
      keptCandidates.push({ ...c, modifiedAt: new Date(f.mtimeMs).toISOString() });
      return;
    }
    if (known) {
      if (known.vanishedAt) {
        delete known.vanishedAt;
        delete known.vanishSeen;
        known.archived = false;
        out.returned++;
        changed();
      }
      if ((known.groupId ?? null) !== groupId) {
        if (groupId) known.groupId = groupId;
        else delete known.groupId;
        changed();
      }
      return;
    }
    const at = new Date(f.mtimeMs || ctx.now.getTime()).toISOString();
    const id = ctx.uid("p");
    const p: Project = {
      ...folderOnlyProject(id, f.name, at, at),
      iconColor: freshProjectColor(d),
      ...(groupId ? { groupId } : {}),
      ...(isMain ? {} : { baseId: input.baseId }),
    };
    d.doraduza.push(p as unknown as Rec);
    d.fileRoots.push({ id: projectRootId(id), kind: "project", projectId: id, label: f.name, linked: true, storage: { kind: "network", site: "", library: "", path, url: input.url } });
    d.sync.push({ id: ctx.uid("sync"), at: now, direction: "provision", projectId: id, text: `${f.name}: ${translate("pj.part.folderTaken")}` });
    out.added++;
    changed();
  };

  const walk = (list: DirTree[], rel: string[], groupId: string | null) => {
    for (const f of list) {
      if (!singleFolderName(f.name)) {
        out.refused.push([...rel, f.name].join("/"));
        continue;
      }
      const here = [...rel, f.name];
      if (here.length >= depth) take(f, here, groupId);
      else {
        if (f.failed) unknown.push(relKey(here.join("/")));
        walk(f.children, here, groupFor(here, groupId));
      }
    }
  };
  walk(input.tree, [], null);

  if (isMain) {
    const others = candidatesOf(d).filter((c) => !(c.storage?.kind === "network" && low(trimSep(c.storage.url)) === low(trimSep(input.url))));
    const next = [...others, ...keptCandidates];
    if (JSON.stringify(next) !== JSON.stringify(candidatesOf(d))) (d.folderCandidates = next), changed();
  }

  // projects at the project depth whose folder was not seen
  const below = (key: string) => unknown.some((u) => key.startsWith(`${u}/`));
  const ofBase = [...roots.entries()].filter(([key]) => key.split("/").length === depth && !isExcluded(key));
  const gone = ofBase
    .filter(([key]) => !seen.has(key) && !below(key))
    .map(([, r]) => projectsOf(d).find((p) => p.id === r.projectId))
    .filter((p): p is Project => !!p && !p.archived && !p.vanishedAt && !hasOpenTask(d, p.id));
  if (gone.length >= VANISH_LIMIT && gone.length * 2 > ofBase.length) out.held = gone.length;
  else
    for (const p of gone) {
      p.vanishedAt = now;
      p.archived = true;
      out.vanished++;
      changed();
    }
  return out;
}

// One reading of a base taken in; background work, so nothing to undo.
// Whether the last reading of the main storage failed (on disk or in Microsoft 365); a reading
// that succeeds clears it. Not undoable: it is what was found, not a change anybody made.
export const noteMainReadOp = defineOp<{ failed: boolean }>({
  name: "noteMainRead",
  label: () => translate("pj.label.mainRead"),
  undoable: false,
  perform(d, { failed }) {
    if (!!d.mainStorageUnread === failed) return { ok: false };
    if (failed) d.mainStorageUnread = true;
    else delete d.mainStorageUnread;
    return { ok: true };
  },
});

export const adoptFoldersOp = defineOp<AdoptInput, Adopted>({
  name: "adoptFolders",
  label: () => translate("pj.label.adopted"),
  undoable: false,
  perform: adopt,
});

// The company's main storage moved to where it really lies (a synchronised cloud folder).
export const chooseMainStorageOp = defineOp<{ storage: StorageLocation }>({
  name: "chooseMainStorage",
  label: () => translate("onboarding.mainStorageChosen"),
  undoable: false,
  perform(d, { storage }) {
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" })) as Rec;
    if (setup.doraduzaStorage && sameFolder(setup.doraduzaStorage, storage)) return { ok: false };
    setup.doraduzaStorage = storage;
    return { ok: true };
  },
});

// A parent folder added by the person; refused when it is already one, or lies in one.
export const addProjectBaseOp = defineOp<{ storage: StorageLocation; label: string }, OpResult & { id?: string }>({
  name: "addProjectBase",
  label: () => translate("locate.addAsProjectFolder"),
  perform(d, { storage, label }, ctx) {
    const main = (d.setup as Rec | undefined)?.doraduzaStorage as StorageLocation | undefined;
    const inside = (outer: StorageLocation) => `${folderKey(storage)}/`.startsWith(`${folderKey(outer)}/`);
    const taken = [...(main ? [main] : []), ...projectBasesOf(d).map((b) => b.storage)].find(inside);
    if (taken) return { ok: false, reason: translate("pj.err.baseTaken") };
    const id = ctx.uid(BASE_PREFIX);
    const list = ((d.projectBases as ProjectBase[] | undefined) ??= []);
    list.push({ id, ownerId: ctx.me, label, storage, createdAt: ctx.now.toISOString() });
    return { ok: true, id };
  },
});
