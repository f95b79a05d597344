// Where a root and its nodes lie on this computer, name segments, storage keys and the
// move-or-copy rule of a drop. Pure functions: the device comes in as `Here`.
import type { FileNode, FileRoot, Here, Storage } from "./records";

const foldsCase = (platform: string) => platform === "win32" || platform === "darwin";

// A name is one path segment: nothing that climbs, stays or splits.
export function isSegment(name: unknown, windowsPaths: boolean): boolean {
  if (typeof name !== "string" || name === "" || name === "." || name === "..") return false;
  if (name.includes("/")) return false;
  if (windowsPaths && name.includes("\\")) return false;
  return !name.includes("\0");
}

export const trimSlashes = (s: string) => s.replace(/^[/\\]+|[/\\]+$/g, "");
const lower = (s: string) => s.toLowerCase();

function decoded(url: string): string {
  try {
    return decodeURI(url);
  } catch {
    return url;
  }
}

// Segments of a stored path; null when one of them is empty, "." or "..".
function segmentsOf(path: string | undefined, splitBackslash: boolean): string[] | null {
  const t = trimSlashes(path ?? "");
  if (t === "") return [];
  const parts = t.split(splitBackslash ? /[/\\]/ : /\//);
  return parts.every((p) => p !== "" && p !== "." && p !== "..") ? parts : null;
}

export type Refusal = (line: string) => void;

function fromStorage(s: Storage, here: Here, refuse: Refusal): string | null {
  const win = here.sep === "\\";
  if (s.kind === "network") {
    if (!s.url) return null;
    const parts = segmentsOf(s.path, true);
    if (!parts) return refuse(`Netzpfad mit ungültigem Abschnitt: ${s.path}`), null;
    const sep = s.url.includes("\\") ? "\\" : "/";
    return [s.url.replace(/[/\\]+$/, ""), ...parts].join(sep);
  }
  if (!s.url) return null;
  const full = `${decoded(s.url).replace(/\/+$/, "")}/${trimSlashes(s.path ?? "")}`.replace(/\/+$/, "");
  let best: { url: string; localPath: string } | null = null;
  for (const sync of here.syncs) {
    const u = decoded(sync.url).replace(/\/+$/, "");
    const lf = lower(full);
    const lu = lower(u);
    if ((lf === lu || lf.startsWith(`${lu}/`)) && (!best || u.length > best.url.length)) best = { url: u, localPath: sync.localPath };
  }
  if (!best) return null;
  const parts = segmentsOf(full.slice(best.url.length), win);
  if (!parts) return refuse(`Ablagepfad verlässt den Sync-Ordner: ${full}`), null;
  const base = best.localPath.replace(/[/\\]+$/, "");
  return parts.length ? [base, ...parts].join(here.sep) : base;
}

// The root's folder on this computer: its own entry for this device, else its storage inside a
// sync folder (or on a share), else the fallback storage.
export function rootLocalPath(root: FileRoot, here: Here, refuse: Refusal = () => undefined): string | null {
  const own = root.localPaths?.[here.deviceId];
  if (own) return own;
  for (const s of [root.storage, root.storageFallback]) {
    if (!s) continue;
    const p = fromStorage(s, here, refuse);
    if (p) return p;
  }
  return null;
}

// The chain of names from the root down to the node; null when a parent is missing, trashed
// or loops, or a name is no single segment.
export function nodeNames(byId: Pick<Map<string, FileNode>, "get">, node: FileNode, windowsPaths: boolean): string[] | null {
  const names: string[] = [];
  const seen = new Set<string>();
  let n: FileNode | undefined = node;
  while (n) {
    if (seen.has(n.id) || n.trashedAt || !isSegment(n.name, windowsPaths)) return null;
    seen.add(n.id);
    names.push(n.name);
    if (n.parentId === null) return names.reverse();
    const p: FileNode | undefined = byId.get(n.parentId);
    if (!p || p.rootId !== node.rootId) return null;
    n = p;
  }
  return null;
}

export const joinPath = (base: string, names: string[], sep: string) =>
  names.length ? [base.replace(/[/\\]+$/, ""), ...names].join(sep) : base;

// Lies `path` in `folder` (or is it)? Case folds on the platforms whose disks fold it.
export function isInside(path: string, folder: string, platform: string): boolean {
  const p = normPath(path, platform);
  const f = normPath(folder, platform);
  return p === f || p.startsWith(`${f}/`) || p.startsWith(`${f}\\`);
}
const normPath = (s: string, platform: string) => (foldsCase(platform) ? lower(s) : s).replace(/[/\\]+$/, "");

// Paths moved one after the other: where a path of before them lies after them, each move taken
// in turn when the path (as the earlier moves left it) lies in what it moved. A path asks only
// the moves of the folders above it, not every move made (a plan of 20,000 moved files asked
// each of them 20,000 times).
export class Moves {
  private readonly list: { from: string; to: string }[] = [];
  private readonly byFrom = new Map<string, number[]>();
  constructor(private readonly platform: string) {}
  push(from: string, to: string): void {
    const k = normPath(from, this.platform);
    (this.byFrom.get(k) ?? this.byFrom.set(k, []).get(k)!).push(this.list.length);
    this.list.push({ from, to });
  }
  now(path: string): string {
    let p = path;
    for (let after = -1; ; ) {
      // the first move after the last one taken whose folder holds the path now
      const n = normPath(p, this.platform);
      let next = Infinity;
      const ask = (k: string) => {
        for (const i of this.byFrom.get(k) ?? []) if (i > after) return void (next = Math.min(next, i));
      };
      ask(n);
      for (let i = 0; i < n.length; i++) if (n[i] === "/" || n[i] === "\\") ask(n.slice(0, i));
      if (next === Infinity) return p;
      const m = this.list[next];
      p = m.to + p.slice(m.from.length);
      after = next;
    }
  }
}

// The storage key of a place: two places on the same key move, others copy.
export function storageKey(root: FileRoot | null, localPath: string | null): string {
  const s = root?.storage;
  if (s?.kind === "network") return `net:${s.site ?? s.url ?? ""}\\${s.library ?? ""}`;
  if (s?.url) return `lib:${s.url}`;
  if (root?.drive) return `drive:${root.drive}`;
  if (localPath) return `vol:${volumeOf(localPath)}`;
  if (root?.kind === "personal") return `personal:${root.ownerId ?? ""}`;
  return "company";
}

export function volumeOf(path: string): string {
  const letter = /^([A-Za-z]:)/.exec(path);
  if (letter) return letter[1].toUpperCase();
  const unc = /^\\\\([^\\]+)\\([^\\]+)/.exec(path);
  if (unc) return `\\\\${unc[1]}\\${unc[2]}`;
  const mount = /^(\/run\/media\/[^/]+\/[^/]+|\/(?:media|mnt|Volumes)\/[^/]+)/.exec(path);
  return mount ? mount[1] : "/";
}

export interface DropKeys {
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}
export function moveOrCopy(keys: DropKeys, fromOtherWindow: boolean, sameStorage: boolean): "move" | "copy" {
  const ctrlAlt = !!(keys.ctrlKey || keys.altKey);
  const shiftCmd = !!(keys.shiftKey || keys.metaKey);
  if (ctrlAlt && !keys.shiftKey) return "copy";
  if (shiftCmd && !ctrlAlt) return "move";
  if (fromOtherWindow) return "copy";
  return sameStorage ? "move" : "copy";
}
