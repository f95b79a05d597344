// Drive places: a storage resolved to drive and folder, libraries of SharePoint addresses, complete
// folder listings, project folders below a storage, and the breadth-first walk of online roots.
import { appLog } from "../../frame/log";
import { base64Of, type GraphHttp, type GraphResponse } from "./http";
import { encodePath } from "./ids";
import { GraphError, graphGetOrNull, graphListAll, isGraphError } from "./requests";
import { append } from "../../frame/lists";

export interface Storage {
  kind?: "onedrive" | "sharepoint" | "network";
  driveId?: string | null;
  itemId?: string | null;
  url?: string | null;
  path?: string | null;
  projectDepth?: number;
}

export interface Place {
  driveId: string;
  itemId: string;
  webUrl?: string;
}

export const CHILD_SELECT = "id,name,folder,file,size,eTag,cTag,webUrl,parentReference,createdDateTime,lastModifiedDateTime,createdBy,lastModifiedBy";

// The address of a document library inside a SharePoint or OneDrive address.
export function libraryOfUrl(url: string): string | null {
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  const segs = u.pathname.split("/").filter(Boolean);
  const take = (segs[0] === "sites" || segs[0] === "teams" || segs[0] === "personal") && segs.length >= 3 ? 3 : segs.length >= 1 && !["sites", "teams", "personal"].includes(segs[0]) ? 1 : 0;
  if (!take) return null;
  return `${u.origin}/${segs.slice(0, take).join("/")}`;
}

// The drive item behind a sharing or web address ("u!" and the address in base64url).
// The share id of a web address: "u!" and its base64url form.
export const shareIdOf = (url: string) => `u!${btoa(String.fromCharCode(...new TextEncoder().encode(url))).replace(/=+$/, "").replace(/\//g, "_").replace(/\+/g, "-")}`;

export async function driveByUrl(graph: GraphHttp, url: string): Promise<Place | null> {
  const item = await graphGetOrNull(graph, `/shares/${shareIdOf(url)}/driveItem?$select=id,webUrl,parentReference`);
  return item ? { driveId: item.parentReference?.driveId, itemId: item.id, webUrl: item.webUrl } : null;
}

export async function resolveStorage(graph: GraphHttp, s: Storage): Promise<Place | null> {
  if (s.kind === "network") return null;
  if (s.driveId && s.itemId) {
    const item = await graphGetOrNull(graph, `/drives/${encodePath(s.driveId)}/items/${encodePath(s.itemId)}?$select=id,webUrl,parentReference`);
    if (item) return { driveId: s.driveId, itemId: item.id, webUrl: item.webUrl };
  }
  if (s.url) {
    const place = await driveByUrl(graph, s.url);
    if (place && s.path) {
      const rel = s.path.split("/").filter(Boolean).join("/");
      const item = rel ? await graphGetOrNull(graph, `/drives/${encodePath(place.driveId)}/items/${encodePath(place.itemId)}:/${encodePath(rel)}?$select=id,webUrl`) : null;
      return item ? { driveId: place.driveId, itemId: item.id, webUrl: item.webUrl } : rel ? null : place;
    }
    return place;
  }
  if (s.path && s.kind === "onedrive") {
    const rel = s.path.split("/").filter(Boolean).join("/");
    const item = await graphGetOrNull(graph, rel ? `/me/drive/root:/${encodePath(rel)}?$select=id,webUrl,parentReference` : "/me/drive/root?$select=id,webUrl,parentReference");
    return item ? { driveId: item.parentReference?.driveId, itemId: item.id, webUrl: item.webUrl } : null;
  }
  return null;
}

export async function driveItemContent(graph: GraphHttp, driveId: string, itemId: string): Promise<string> {
  const path = `/drives/${encodePath(driveId)}/items/${encodePath(itemId)}/content`;
  const res = await graph.request({ path, responseType: "base64" });
  if (res.status < 200 || res.status > 299) throw new GraphError(res, { method: "GET", path });
  return res.body ?? "";
}

// Every child of a folder, over all next links: a listing that removes things must be whole.
export function listChildren(graph: GraphHttp, driveId: string, itemId: string, max = Infinity) {
  return graphListAll<any>(graph, `/drives/${encodePath(driveId)}/items/${encodePath(itemId)}/children?$top=999&$select=${CHILD_SELECT}`, undefined, max);
}

export interface ProjectFolder {
  item: any;
  depth: number;
  parentId: string;
  groupPath: string[];
}

// The folders up to `depth` levels (at most 3) below a storage folder, names beginning "." left out.
// `complete` is false when a listing broke off, so that nothing is archived for missing folders.
export async function projectFolders(graph: GraphHttp, place: Place, depth = 1): Promise<{ folders: ProjectFolder[]; complete: boolean }> {
  const levels = Math.max(1, Math.min(3, depth));
  const folders: ProjectFolder[] = [];
  let complete = true;
  let frontier: { id: string; groupPath: string[] }[] = [{ id: place.itemId, groupPath: [] }];
  for (let level = 1; level <= levels; level++) {
    const next: typeof frontier = [];
    for (const f of frontier) {
      const list = await listChildren(graph, place.driveId, f.id);
      complete &&= list.complete;
      for (const it of list.items) {
        if (!it.folder || String(it.name).startsWith(".")) continue;
        folders.push({ item: it, depth: level, parentId: f.id, groupPath: f.groupPath });
        if (level < levels) next.push({ id: it.id, groupPath: [...f.groupPath, it.name] });
      }
    }
    frontier = next;
  }
  return { folders, complete };
}

export interface OnlineRoot {
  id: string;
  driveId: string;
  itemId: string;
}

export interface RootListing {
  rootId: string;
  driveId: string;
  itemId: string;
  items: any[];
  complete: boolean;
  // the root's folder itself answered 404
  missing?: boolean;
}

export const ROOT_ITEM_LIMIT = 3000;

// Each root's tree breadth first, at most 3000 items; a root inside a complete listing is cut
// out of it instead of being read again.
export async function walkOnlineRoots(graph: GraphHttp, roots: OnlineRoot[], limit = ROOT_ITEM_LIMIT): Promise<RootListing[]> {
  const out: RootListing[] = [];
  for (const r of roots) {
    const inside = out.find((l) => l.complete && l.driveId === r.driveId && l.items.some((it) => it.id === r.itemId));
    if (inside) {
      out.push({ rootId: r.id, driveId: r.driveId, itemId: r.itemId, items: subtree(inside.items, r.itemId), complete: true });
      continue;
    }
    const items: any[] = [];
    let complete = true;
    let missing = false;
    const queue = [r.itemId];
    while (queue.length) {
      const id = queue.shift()!;
      const left = limit - items.length;
      if (left <= 0) {
        complete = false;
        break;
      }
      // a root that fails is that root's outcome alone: listed as far as it went, never complete
      let list: Awaited<ReturnType<typeof listChildren>>;
      try {
        list = await listChildren(graph, r.driveId, id, left);
      } catch (e) {
        if (isGraphError(e) && e.status === 401) throw e;
        complete = false;
        const status = isGraphError(e) ? e.status : 0;
        if (id === r.itemId) missing = status === 404;
        appLog("warn", "abgleich", `Online-Ablage ${r.id.slice(0, 24)}: ${status === 404 ? (missing ? "Ordner fehlt" : "Unterordner inzwischen weg") : `nicht ganz gelesen (${status || "?"})`}`);
        // a folder gone between two listings: its siblings are still read
        if (status === 404 && id !== r.itemId) continue;
        break;
      }
      const kept = list.items.filter((it) => !String(it.name).startsWith("."));
      append(items, kept.slice(0, left));
      if (!list.complete || kept.length > left) {
        complete = false;
        break;
      }
      for (const it of kept) if (it.folder) queue.push(it.id);
    }
    out.push({ rootId: r.id, driveId: r.driveId, itemId: r.itemId, items, complete, ...(missing ? { missing } : {}) });
  }
  return out;
}

function subtree(items: any[], rootId: string): any[] {
  const kids = new Map<string, any[]>();
  for (const it of items) {
    const p = it.parentReference?.id;
    if (!kids.has(p)) kids.set(p, []);
    kids.get(p)!.push(it);
  }
  const out: any[] = [];
  const queue = [rootId];
  while (queue.length) for (const it of kids.get(queue.shift()!) ?? []) out.push(it), queue.push(it.id);
  return out;
}

// Upload sessions take chunks in multiples of 320 KiB.
export const UPLOAD_CHUNK = 320 * 1024 * 4;

// Bytes up to this size go in one PUT; larger ones through an upload session.
export const SIMPLE_UPLOAD = 4 * 1024 * 1024;

export interface PutContent {
  // "<drive>/items/<id>" for an existing file, "<drive>/items/<parent>:/<name>:" for a new one
  at: string;
  name: string;
  bytes: Uint8Array;
  conflict: "rename" | "replace" | "fail";
  ifMatch?: string;
  contentType?: string;
  simpleUpTo?: number;
  onProgress?: (done: number, total: number) => void;
}

// Content into a drive item: small bytes in one PUT, others in chunks of an upload session. The
// answer of the last request (the drive item on success), and the method and path it went to.
export async function putContent(graph: GraphHttp, o: PutContent): Promise<{ res: GraphResponse; method: string; path: string }> {
  const total = o.bytes.length;
  const match = o.ifMatch ? { "if-match": o.ifMatch } : undefined;
  o.onProgress?.(0, total);
  if (total <= (o.simpleUpTo ?? SIMPLE_UPLOAD)) {
    const path = `${o.at}/content?@microsoft.graph.conflictBehavior=${o.conflict}`;
    const res = await graph.request({ method: "PUT", path, headers: match, bodyBase64: base64Of(o.bytes), contentType: o.contentType ?? "application/octet-stream" });
    if (res.status >= 200 && res.status <= 299) o.onProgress?.(total, total);
    return { res, method: "PUT", path };
  }
  const path = `${o.at}/createUploadSession`;
  const session = await graph.request({ method: "POST", path, headers: match, body: { item: { "@microsoft.graph.conflictBehavior": o.conflict, name: o.name } } });
  if (session.status < 200 || session.status > 299 || !session.body?.uploadUrl) return { res: session, method: "POST", path };
  const url = String(session.body.uploadUrl);
  for (let from = 0; from < total; from += UPLOAD_CHUNK) {
    const to = Math.min(total, from + UPLOAD_CHUNK);
    const res = await graph.uploadChunk(url, o.bytes.subarray(from, to), { "content-range": `bytes ${from}-${to - 1}/${total}` });
    // a half-written session lapses by itself; trying again starts a new one
    if (res.status < 200 || res.status > 299 || to === total) return { res, method: "PUT", path: "/upload" };
    o.onProgress?.(to, total);
  }
  return { res: { status: 0, headers: {}, body: null }, method: "PUT", path: "/upload" };
}

// A file into a folder of the signed-in person's OneDrive (made when missing), under a new name
// when the name is taken; the drive item it became. Empty files go in one PUT, others in chunks.
export async function uploadToMyDrive(graph: GraphHttp, folder: string, name: string, bytes: Uint8Array, onProgress?: (done: number, total: number) => void): Promise<any> {
  const at = `/me/drive/root:/${encodePath(`${folder}/${name}`)}:`;
  const { res, method, path } = await putContent(graph, { at, name, bytes, conflict: "rename", simpleUpTo: 0, onProgress });
  if (res.status < 200 || res.status > 299) throw new GraphError(res, { method, path });
  onProgress?.(bytes.length, bytes.length);
  return res.body;
}
