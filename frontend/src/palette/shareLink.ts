// Sharing links: a web address the state does not know, resolved through Microsoft 365 to its
// drive item and from there to the file root, file or project group it is, or to the place its
// drive's address and path lead to.
import type { AppState, Rec } from "../state/store";
import type { GraphHttp } from "../sync/graph/http";
import { encodePath } from "../sync/graph/ids";
import { shareIdOf } from "../sync/graph/storage";
import { resolveLocation, type Location } from "./resolve";

const OUTSIDE: Location = { kind: "outside", via: "web" };
const str = (v: unknown) => (typeof v === "string" ? v : "");
const list = (s: AppState, k: string): Rec[] => (Array.isArray(s[k]) ? (s[k] as Rec[]) : []);

// A library's view page ("…/Forms/AllItems.aspx?id=/sites/…") stands for the folder in its "id".
export function sharedAddress(url: string): string {
  try {
    const u = new URL(url);
    const id = u.searchParams.get("id");
    if (id?.startsWith("/") && (u.pathname.includes("/Forms/") || u.pathname.toLowerCase().endsWith(".aspx"))) return `${u.origin}${encodeURI(id)}`;
  } catch {
    // not an address: the caller's text as it is
  }
  return url;
}

async function get(graph: GraphHttp, path: string): Promise<Rec | null> {
  const r = await graph.request({ path }).catch(() => null);
  return r && r.status >= 200 && r.status <= 299 && r.body && typeof r.body === "object" ? (r.body as Rec) : null;
}

// The state's place of a drive item by its Graph id: a root, then a file, then a project group.
function byItemId(s: AppState, id: string): Location | null {
  const root = list(s, "fileRoots").find((r) => str((r.storage as Rec | undefined)?.itemId) === id || str((r.graph as Rec | undefined)?.id) === id);
  if (root) return resolveAt(root, null, null);
  const file = list(s, "files").find((f) => !f.trashedAt && str((f.graph as Rec | undefined)?.id) === id);
  const fileRoot = file && list(s, "fileRoots").find((r) => r.id === file.rootId);
  if (file && fileRoot) return file.kind === "folder" ? resolveAt(fileRoot, str(file.id), null) : resolveAt(fileRoot, str(file.parentId) || null, str(file.id));
  const group = list(s, "projectGroups").find((g) => str((g.graph as Rec | undefined)?.id) === id || str(g.itemId) === id);
  if (group) return { kind: "container", baseId: str(group.baseId), groupId: str(group.id) };
  return null;
}

function resolveAt(root: Rec, folderId: string | null, fileId: string | null): Location {
  const at = { rootId: str(root.id), folderId, missing: [], ...(fileId ? { fileId } : {}) };
  if (root.projectId) return { kind: "project", projectId: str(root.projectId), ...at };
  return { kind: "root", scope: root.kind === "company" ? "company" : "personal", ...at };
}

// The item's path below its drive's root, from its parent reference ("/drives/<id>/root:/a/b").
function pathInDrive(item: Rec): string[] | null {
  if (item.root) return [];
  const parent = str((item.parentReference as Rec | undefined)?.path);
  const at = parent.indexOf("root:");
  if (at < 0) return null;
  const names = parent.slice(at + 5).split("/").filter(Boolean);
  try {
    return [...names.map(decodeURIComponent), str(item.name)];
  } catch {
    return [...names, str(item.name)];
  }
}

/** Where a sharing link leads in this workspace; outside when Microsoft 365 doesn't know it or can't be asked. */
export async function resolveShareLink(s: AppState, url: string, graph: GraphHttp | null): Promise<Location> {
  if (!graph) return OUTSIDE;
  const item = await get(graph, `/shares/${shareIdOf(sharedAddress(url))}/driveItem?$select=id,name,webUrl,root,folder,file,parentReference`);
  if (!item || !str(item.id)) return OUTSIDE;
  const known = byItemId(s, str(item.id));
  if (known) return known;
  const driveId = str((item.parentReference as Rec | undefined)?.driveId);
  const path = pathInDrive(item);
  const drive = driveId && path ? await get(graph, `/drives/${encodePath(driveId)}?$select=id,webUrl,name`) : null;
  const base = str(drive?.webUrl).replace(/\/+$/, "");
  if (!base || !path) return OUTSIDE;
  const loc = resolveLocation(s, [base, ...path.map(encodeURIComponent)].join("/"));
  return loc.kind === "none" ? OUTSIDE : loc;
}
