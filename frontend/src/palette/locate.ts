// Locations: telling a pasted path or link from other text, resolving it against the file roots
// and projects of the state without network, and going there.
import { findThread, parseTeamsLink } from "../model/chat/chat";
import type { AppState, Rec } from "../state/store";
import type { GraphHttp } from "../sync/graph/http";
import { platform } from "../frame/platform";
import { currentRoute, navigate, openProject } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { revealInSidebar, toast } from "../frame/ui";
import "./texts";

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

const str = (v: unknown) => (typeof v === "string" ? v : "");
const low = (s: string) => s.toLocaleLowerCase();
const list = (s: AppState, k: string): Rec[] => (Array.isArray(s[k]) ? (s[k] as Rec[]) : []);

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

export interface GoOptions extends ResolveOptions {
  outside?: "quiet";
}

// The file root the page shows now: the routed item's, else the routed place's.
function shownRootId(s: AppState): string | null {
  const r = currentRoute();
  const item = r.item ? list(s, "files").find((f) => f.id === r.item) : undefined;
  if (item) return str(item.rootId);
  const root = list(s, "fileRoots").find((x) => (r.projectId ? x.projectId === r.projectId : x.kind === r.scope && (r.scope !== "personal" || !x.ownerId || x.ownerId === s.me)));
  return root ? str(root.id) : null;
}

// Opens the place a text leads to; tells what it found.
export function goToLocation(s: AppState, text: string, opts: GoOptions = {}): Location["kind"] {
  const o: GoOptions = { ...opts, currentRootId: opts.currentRootId === undefined ? shownRootId(s) : opts.currentRootId };
  const shown = cleanLocation(text) ?? text;
  const teams = parseTeamsLink(shown);
  if (teams && "file" in teams) return goToLocation(s, teams.file, o);
  if (teams) {
    const channel = findThread(s, teams.thread);
    const want = teams.message?.toLowerCase();
    const message = want ? list(s, "chat").find((m) => m.channelId === channel?.id && (low(str(m.id)) === want || low(str((m.graph as Rec | undefined)?.id)) === want)) : undefined;
    if (!channel) {
      if (o.outside !== "quiet") toast(t("locate.teamsUnknown"));
      return "outside";
    }
    const item = str(message?.id) || channel.id;
    if (channel.projectId) {
      openProject(channel.projectId, { tab: "chat", item });
      revealInSidebar({ projectId: channel.projectId });
      return "project";
    }
    navigate({ scope: "personal", tab: "chat", item });
    return "root";
  }
  const loc = resolveLocation(s, text, o);
  // a web address the state doesn't know may be a sharing link: Microsoft 365 is asked first
  if (loc.kind === "outside" && loc.via === "web") {
    void goToShareLink(s, shown, o);
    return "outside";
  }
  showLocation(loc, shown, o);
  return loc.kind;
}

/** The sharing-link step: the link resolved through Microsoft 365, then shown as any location. */
export async function goToShareLink(s: AppState, link: string, o: GoOptions = {}, graph?: GraphHttp | null): Promise<Location["kind"]> {
  const [{ resolveShareLink }, client] = await Promise.all([import("./shareLink"), graph === undefined ? import("../sync/graph/boot").then((m) => m.graphTransport()) : graph]);
  const loc = await resolveShareLink(s, link, client);
  showLocation(loc, link, o);
  return loc.kind;
}

function showLocation(loc: Location, shown: string, o: GoOptions): void {
  if (loc.kind === "project" || loc.kind === "root") {
    const item = loc.fileId ?? loc.folderId;
    if (loc.kind === "project") {
      openProject(loc.projectId, { tab: "files", item });
      revealInSidebar({ projectId: loc.projectId });
    } else navigate({ scope: loc.scope, tab: "files", item });
    if (loc.missing.length) toast(t("locate.notFoundBelow", { path: loc.missing.join("\\") }));
  } else if (loc.kind === "container") {
    revealInSidebar({ baseId: loc.baseId, groupId: loc.groupId });
    toast(t("locate.noProject", { text: shown }));
  } else if (loc.kind === "outside" && o.outside !== "quiet") {
    // a folder outside every root can become a project parent folder, after asking
    const add = { label: t("locate.addAsProjectFolder"), run: () => void import("./addFolder").then((m) => m.confirmAddAsProjectFolder(shown)) };
    toast(t(loc.via === "path" ? "files.wasnTFound" : "locate.outside", { text: shown }), add);
  }
}
