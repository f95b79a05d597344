// Locations: going where a pasted path or link leads (resolved in resolve.ts), a sharing link
// asked of Microsoft 365 first, the folders on disk the state has not listed yet asked before
// anything is called missing.
import { findThread, parseTeamsLink } from "../model/chat/chat";
import { fileLayer } from "../model/files";
import { getState, type AppState, type Rec } from "../state/store";
import type { GraphHttp } from "../sync/graph/http";
import { currentRoute, navigate, openProject } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { revealInSidebar, toast } from "../frame/ui";
import { cleanLocation, list, low, resolveLocation, str, type Location, type ResolveOptions } from "./resolve";
import "./texts";

export { cleanLocation, isLinkOrPath, isWebAddress, looksLikeLocation, resolveLocation, type Location, type ResolveOptions } from "./resolve";

// What of the file layer a location asks: a folder listed from disk into the state.
export type DiskLister = { ensureListed(rootId: string, folderId: string | null): Promise<unknown> };

export interface GoOptions extends ResolveOptions {
  outside?: "quiet";
  // the disk behind the roots (default: the page's file layer; null: none)
  disk?: DiskLister | null;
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
  const disk = o.disk === undefined ? fileLayer() : o.disk;
  if ((loc.kind === "project" || loc.kind === "root") && loc.missing.length && disk) {
    void onDisk(loc, text, o, disk).then((found) => showLocation(found, shown, o));
    return loc.kind;
  }
  showLocation(loc, shown, o);
  return loc.kind;
}

// A folder the state has not listed (nobody opened it yet) may well be on disk: each folder down
// the path is listed, until the path resolves or the disk lacks the next part too.
async function onDisk(loc: Extract<Location, { missing: string[] }>, text: string, o: ResolveOptions, disk: DiskLister): Promise<Location> {
  let at = loc;
  while (at.missing.length) {
    try {
      await disk.ensureListed(at.rootId, at.folderId);
    } catch {
      return at;
    }
    const next = resolveLocation(getState(), text, o);
    if ((next.kind !== "project" && next.kind !== "root") || next.rootId !== at.rootId || next.missing.length >= at.missing.length) return at;
    at = next;
  }
  return at;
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
