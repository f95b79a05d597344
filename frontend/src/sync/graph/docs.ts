// Reading the JSON documents kept in drives: by eTag (no download when unchanged), damaged ones
// told apart from absent ones, and the places of the company setup (anchors, join marks).
import type { GraphHttp } from "./http";
import { encodePath } from "./ids";
import { GraphError, graphRead, isGraphError } from "./requests";

export interface DocRead<T = any> {
  // "absent": no such file; "unchanged": same eTag as known; "damaged": exists but unreadable
  state: "read" | "absent" | "unchanged" | "damaged";
  doc: T | null;
  etag: string | null;
  itemId: string | null;
}

export const JOINED_DIR = "verbunden";
const DOT = ".tolvenar";

// Parses a document; any failure is null (the caller treats it as not read).
export function parseDoc(text: unknown): any {
  if (text && typeof text === "object") return text;
  if (typeof text !== "string") return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" ? v : null;
  } catch {
    return null;
  }
}

// Reads "<item path>" (an item addressed by path, without ":/content") unless its eTag is known.
export async function readDoc(graph: GraphHttp, itemPath: string, knownEtag?: string | null): Promise<DocRead> {
  const meta = await graphRead(graph, { path: `${itemPath}?$select=id,eTag,name` });
  if (meta.status === 404) return { state: "absent", doc: null, etag: null, itemId: null };
  if (meta.status < 200 || meta.status > 299) throw new GraphError(meta, { method: "GET", path: itemPath });
  const etag: string | null = meta.body?.eTag ?? meta.headers.etag ?? null;
  const itemId: string | null = meta.body?.id ?? null;
  if (knownEtag && etag === knownEtag) return { state: "unchanged", doc: null, etag, itemId };
  const content = await graphRead(graph, { path: `${itemPath}:/content`, responseType: "text" });
  if (content.status === 404) return { state: "absent", doc: null, etag: null, itemId: null };
  if (content.status < 200 || content.status > 299) throw new GraphError(content, { method: "GET", path: `${itemPath}:/content` });
  const doc = parseDoc(content.body);
  return { state: doc ? "read" : "damaged", doc, etag: content.headers.etag ?? etag, itemId };
}

// The item path of a file in the hidden folder of a setup anchor: "<driveId>/<itemId>" (the
// folder holding ".tolvenar"), "team:<group>", "root:<drive>" or "approot".
export function setupPath(anchor: string, name = "einrichtung.json"): string {
  const file = `${DOT}/${name}`;
  if (anchor === "approot") return `/me/drive/special/approot:/${encodePath(file)}`;
  if (anchor.startsWith("team:")) return `/groups/${encodePath(anchor.slice(5))}/drive/root:/${encodePath(file)}`;
  if (anchor.startsWith("root:")) return `/drives/${encodePath(anchor.slice(5))}/root:/${encodePath(file)}`;
  const cut = anchor.indexOf("/");
  if (cut <= 0) throw new Error(`anchor ${anchor}`);
  return `/drives/${encodePath(anchor.slice(0, cut))}/items/${encodePath(anchor.slice(cut + 1))}:/${encodePath(file)}`;
}

// The item path of the folder itself (for listings): the same anchors.
export function setupFolderPath(anchor: string, sub = ""): string {
  const p = setupPath(anchor, "x");
  const folder = p.slice(0, -2);
  return sub ? `${folder}/${encodePath(sub)}` : folder;
}

// A person's join mark: the id URL-encoded, plus ".json", in the folder "verbunden".
export function joinMarkPath(anchor: string, userId: string): string {
  return setupPath(anchor, `${JOINED_DIR}/${encodeURIComponent(userId)}.json`);
}

// The ids of the join marks in a listing of "verbunden".
export function joinedOf(items: { name?: string; folder?: unknown }[]): string[] {
  const out: string[] = [];
  for (const it of items) {
    if (it.folder || !it.name?.endsWith(".json")) continue;
    try {
      out.push(decodeURIComponent(it.name.slice(0, -5)));
    } catch {
      // a name that is no encoded id is no mark
    }
  }
  return out;
}

// The proposals document beside a setup.
export function pullProposals(graph: GraphHttp, anchor: string, knownEtag?: string | null): Promise<DocRead> {
  return readDoc(graph, setupPath(anchor, "vorschlaege.json"), knownEtag);
}

export interface TeamRef {
  id: string;
  displayName?: string;
}

// The company team among the joined teams: by its known id, else by the company's team name.
export function pickTeam<T extends TeamRef>(teams: T[], known: { teamId?: string | null; teamName?: string | null }): T | null {
  if (known.teamId) {
    const byId = teams.find((t) => t.id === known.teamId);
    if (byId) return byId;
  }
  const name = known.teamName?.trim().toLowerCase();
  if (name) return teams.find((t) => t.displayName?.trim().toLowerCase() === name) ?? null;
  return null;
}

const DAY = 86400_000;
const stamp = (v: any): number | null => {
  const at = v && typeof v === "object" ? v.at : undefined;
  if (typeof at === "number") return at;
  if (typeof at === "string") {
    const t = Date.parse(at);
    return Number.isNaN(t) ? null : t;
  }
  return null;
};

// Entry by entry, the newer "at" wins (mine on a tie); deletions older than 60 days are dropped.
export function mergeByTime(theirs: Record<string, any> | null, mine: Record<string, any>, now: number): Record<string, any> {
  const out: Record<string, any> = {};
  for (const key of new Set([...Object.keys(theirs ?? {}), ...Object.keys(mine)])) {
    const a = theirs?.[key];
    const b = mine[key];
    if (b === undefined) out[key] = a;
    else if (a === undefined) out[key] = b;
    else {
      const ta = stamp(a);
      const tb = stamp(b);
      out[key] = ta !== null && tb !== null && ta > tb ? a : b;
    }
    const v = out[key];
    const t = stamp(v);
    if (v && typeof v === "object" && v.deleted && t !== null && now - t > 60 * DAY) delete out[key];
  }
  return out;
}

export type PersonalWrite = { result: "ok"; etag: string | null; doc: Record<string, any> } | { result: "busy" } | { result: "unreadable" };

// Writes a personal document of the app folder: read with its eTag, merge, put with if-match;
// a 412 or 409 starts the next of 4 attempts. The app folder's 400 switches to the same name below
// the root without costing an attempt. A stored document that does not parse is unreadable and
// left as it is: writing over it would lose what it holds.
export async function writePersonalDoc(graph: GraphHttp, name: string, mine: Record<string, any>, now = Date.now()): Promise<PersonalWrite> {
  let path = `/me/drive/special/approot:/${encodePath(name)}`;
  let fallback = false;
  for (let attempt = 0; attempt < 4; ) {
    let read: DocRead;
    try {
      read = await readDoc(graph, path);
    } catch (e) {
      if (!fallback && isGraphError(e) && e.status === 400) {
        fallback = true;
        path = `/me/drive/root:/${encodePath(`Apps/tolvenar Doraduza/${name}`)}`;
        continue;
      }
      throw e;
    }
    if (read.state === "damaged") return { result: "unreadable" };
    const doc = mergeByTime(read.doc, mine, now);
    const headers: Record<string, string> = read.etag ? { "if-match": read.etag } : {};
    const conflict = read.state === "absent" ? "?@microsoft.graph.conflictBehavior=fail" : "";
    const res = await graph.request({ method: "PUT", path: `${path}:/content${conflict}`, headers, bodyText: JSON.stringify(doc, null, 2), contentType: "application/json" });
    if (res.status >= 200 && res.status <= 299) return { result: "ok", etag: res.body?.eTag ?? res.headers.etag ?? null, doc };
    if (res.status === 400 && !fallback) {
      fallback = true;
      path = `/me/drive/root:/${encodePath(`Apps/tolvenar Doraduza/${name}`)}`;
      continue;
    }
    if (res.status !== 412 && res.status !== 409) throw new GraphError(res, { method: "PUT", path });
    attempt += 1;
  }
  return { result: "busy" };
}
