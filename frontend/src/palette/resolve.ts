// What a pasted or typed location text is: a path or link told from other text, and resolved
// against the file roots and projects of the state without network.
import type { AppState, Rec } from "../state/store";
import { platform } from "../frame/platform";

export type Location =
  | { kind: "project"; projectId: string; rootId: string; folderId: string | null; missing: string[]; fileId?: string }
  | { kind: "root"; rootId: string; scope: "personal" | "company"; folderId: string | null; missing: string[]; fileId?: string }
  | { kind: "container"; baseId: string; groupId: string | null }
  | { kind: "outside"; via: "path" | "web" }
  | { kind: "none" };

// Trimmed, surrounding double quotes removed; null for text with a line break anywhere.
export function cleanLocation(text: string): string | null {
  if (/[\r\n]/.test(text)) return null;
  let s = text.trim();
  if (s.length >= 2 && s.startsWith('"') && s.endsWith('"')) s = s.slice(1, -1).trim();
  return s || null;
}

export const isWebAddress = (s: string) => /^https?:\/\/\S+$/i.test(s);
// A link, a drive path ("C:\", "C:/"), or a UNC path ("\\server\…").
export function isLinkOrPath(text: string): boolean {
  const s = cleanLocation(text);
  return !!s && (isWebAddress(s) || /^[a-z]:[\\/]/i.test(s) || /^\\\\[^\\/\s]+\\/.test(s) || s.startsWith("/"));
}
// What the palette tries to resolve: a link or path, or two parts or more ("a › b", "a/b").
export function looksLikeLocation(text: string): boolean {
  const s = cleanLocation(text);
  if (!s) return false;
  return isLinkOrPath(s) || s.split(/[\\/›]/).filter((p) => p.trim()).length >= 2;
}

export const str = (v: unknown) => (typeof v === "string" ? v : "");
export const low = (s: string) => s.toLocaleLowerCase();
export const list = (s: AppState, k: string): Rec[] => (Array.isArray(s[k]) ? (s[k] as Rec[]) : []);

// Path parts; null when a part would step out of its place ("." or "..").
function parts(path: string): string[] | null {
  const p = path.split(/[\\/›]/).map((x) => x.trim());
  const kept = p.filter(Boolean);
  return kept.some((x) => x === "." || x === "..") ? null : kept;
}

// Walks the folders of a root by name; stops at the first missing part. The last part may
// name a file, which is then selected in its folder.
function walk(s: AppState, rootId: string, names: string[]): { folderId: string | null; missing: string[]; fileId?: string } {
  let parent: string | null = null;
  const files = list(s, "files").filter((f) => f.rootId === rootId && !f.trashedAt);
  const named = (i: number, kind: string) => files.find((f) => (f.parentId ?? null) === parent && f.kind === kind && low(str(f.name)) === low(names[i]));
  for (let i = 0; i < names.length; i++) {
    const next = named(i, "folder");
    if (next) {
      parent = str(next.id);
      continue;
    }
    const file = i === names.length - 1 ? named(i, "file") : undefined;
    if (file) return { folderId: parent, missing: [], fileId: str(file.id) };
    return { folderId: parent, missing: names.slice(i) };
  }
  return { folderId: parent, missing: [] };
}

// A network or local folder's path: its address followed by its path parts.
function networkPath(st: unknown): string {
  const l = st as Rec | undefined;
  if (l?.kind !== "network" || !str(l.url)) return "";
  return [str(l.url), ...str(l.path).split("/").filter(Boolean)].join("/");
}

// An online root's address: its library's address followed by its path below the library.
function webPath(st: unknown): string {
  const l = st as Rec | undefined;
  if (!str(l?.url)) return "";
  return [str(l!.url).replace(/\/+$/, ""), ...str(l!.path).split("/").filter(Boolean).map(encodeURIComponent)].join("/");
}

// A path inside a parent folder on disk (the main storage or one added) but no project: the
// parent folder, or the group folder it reaches.
function containerOf(s: AppState, want: string[]): Location | null {
  const main = (s.setup as Rec | undefined)?.doraduzaStorage;
  const bases = [{ id: "main", path: networkPath(main) }, ...list(s, "projectBases").map((b) => ({ id: str(b.id), path: networkPath(b.storage) }))];
  for (const b of bases) {
    const bp = b.path && parts(b.path);
    if (!bp || !bp.length || bp.length > want.length || !bp.every((x, i) => low(x) === low(want[i]))) continue;
    const rest = want.slice(bp.length).map(low).join("/");
    const group = rest ? list(s, "projectGroups").find((g) => g.baseId === b.id && low(str(g.path)) === rest) : undefined;
    return { kind: "container", baseId: b.id, groupId: group ? str(group.id) : null };
  }
  return null;
}

function atRoot(s: AppState, root: Rec, rest: string[]): Location {
  const w = walk(s, str(root.id), rest);
  if (root.projectId) return { kind: "project", projectId: str(root.projectId), rootId: str(root.id), ...w };
  return { kind: "root", rootId: str(root.id), scope: root.kind === "company" ? "company" : "personal", ...w };
}

export interface ResolveOptions {
  // this device's own local paths of the roots are the ones a pasted path can be on
  deviceId?: string;
  // of roots that match a path equally far, the one shown now
  currentRootId?: string | null;
}

export function resolveLocation(s: AppState, text: string, o: ResolveOptions = {}): Location {
  const deviceId = o.deviceId ?? platform.info.deviceId;
  const clean = cleanLocation(text);
  if (!clean) return { kind: "none" };
  const web = isWebAddress(clean);
  const target = parts(web ? clean.replace(/^https?:\/\/[^/]+/i, "").replace(/[?#].*$/, "") : clean);
  if (!target || !target.length) return { kind: "none" };
  const dec = (x: string) => {
    try {
      return web ? decodeURIComponent(x) : x;
    } catch {
      return x;
    }
  };
  const want = target.map(dec);
  // the longest root path that the text starts with wins
  let best: { root: Rec; depth: number } | null = null;
  for (const root of list(s, "fileRoots")) {
    const bases = web ? [webPath(root.storage)] : [str((root.localPaths as Record<string, unknown> | undefined)?.[deviceId]), networkPath(root.storage)];
    for (const b of bases) {
      const bp = b && parts(web ? b.replace(/^https?:\/\/[^/]+/i, "") : b);
      if (!bp || !bp.length || bp.length > want.length || !bp.every((x, i) => low(dec(x)) === low(want[i]))) continue;
      if (!best || bp.length > best.depth || (bp.length === best.depth && root.id === o.currentRootId)) best = { root, depth: bp.length };
    }
  }
  if (best) return atRoot(s, best.root, want.slice(best.depth));
  if (!web) {
    const inBase = containerOf(s, want);
    if (inBase) return inBase;
  }
  if (web || isLinkOrPath(clean)) return { kind: "outside", via: web ? "web" : "path" };
  // "project › folder": the first part names a project by name or number
  const first = low(want[0]);
  const project = list(s, "doraduza").find((p) => {
    const name = low(str(p.name));
    const num = low(str(p.number));
    return name === first || (!!num && (num === first || `${num} ${name}` === first));
  });
  const root = project && list(s, "fileRoots").find((r) => r.projectId === project.id);
  if (root) return atRoot(s, root, want.slice(1));
  return { kind: "none" };
}
