// Executors of file writes in roots that live only in Microsoft 365: folders made (an existing
// one of the same name is taken), content uploaded (large files in chunks of an upload session),
// renames and moves, deletions.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { CLOCK_SLACK_MS, myEntraId, outcomeOf, registerExecutors, type Executor, type ExecutorContext, type Outcome } from "../../sync/engine/run";
import type { Operation } from "../../sync/engine/queue";
import { encodePath } from "../../sync/graph/ids";
import { putContent } from "../../sync/graph/storage";
import { getBlob } from "./blobs";
import type { FileNode, FileRoot } from "./records";
import "../../sync/engine/texts";
import "./texts";

const ok = (s: number) => s >= 200 && s <= 299;
const nodeOf = (s: AppState, id: string) => (s.files as unknown as FileNode[]).find((f) => f.id === id);
const rootOf = (s: AppState, id: string) => (s.fileRoots as FileRoot[]).find((r) => r.id === id);
const gid = (r: unknown) => ((r as { graph?: { id?: string } } | undefined)?.graph)?.id;
const still = (): Outcome => ({ result: "defer", reason: translate("sync.folderIsStillBeingCreated") });

// The drive and the item id of the folder a node lies in; null while that folder is not made yet.
function placeOf(s: AppState, n: FileNode): { drive: string; parent: string } | null {
  const root = rootOf(s, n.rootId);
  const driveId = (root?.graph as { extra?: { driveId?: string } } | undefined)?.extra?.driveId;
  const parent = n.parentId ? gid(nodeOf(s, n.parentId)) : gid(root);
  return driveId && parent ? { drive: `/drives/${encodePath(driveId)}`, parent } : null;
}

const linked = (ref: string, item: Rec, driveId: string, replaced?: unknown) => (d: AppState) => {
  const n = nodeOf(d, ref);
  if (!n) return;
  // the trashed file this one replaced no longer owns a drive item
  for (const o of d.files as unknown as FileNode[]) if (o.id !== ref && o.trashedAt && (gid(o) === item.id || gid(o) === replaced)) delete o.graph;
  n.graph = { id: item.id, etag: item.eTag, webUrl: item.webUrl, extra: { driveId } };
  if (typeof item.name === "string" && item.name && item.name !== n.name) n.name = item.name;
  if (n.kind === "file" && typeof item.size === "number") n.size = item.size;
};
const driveIdOf = (drive: string) => decodeURIComponent(drive.slice("/drives/".length));

// A node restored from the trash whose drive item is still there needs nothing; one whose
// deletion went out is made again.
async function stillThere(state: AppState, graph: ExecutorContext["graph"], n: FileNode): Promise<Outcome | null> {
  const drive = (n.graph as { extra?: { driveId?: string } } | undefined)?.extra?.driveId ?? (rootOf(state, n.rootId)?.graph as { extra?: { driveId?: string } } | undefined)?.extra?.driveId;
  if (!drive) return null;
  const path = `/drives/${encodePath(drive)}/items/${encodePath(gid(n)!)}`;
  const res = await graph.request({ path });
  if (ok(res.status)) return { result: "done" };
  return res.status === 404 ? null : outcomeOf("GET", path, res);
}
// The node as the executors of new nodes see it: one restored whose drive item is gone as a new one.
async function madeAgain(op: Operation, state: AppState, graph: ExecutorContext["graph"]): Promise<FileNode | Outcome | undefined> {
  const n = nodeOf(state, op.ref);
  if (!n || n.trashedAt || !op.data?.restored || !gid(n)) return n;
  const there = await stillThere(state, graph, n);
  if (there) return there;
  // a file never read to this device has nothing to make it again from
  if (n.kind === "file" && !n.content) return { result: "failed", text: translate("files.sync.noContent", { name: n.name }) };
  return { ...n, graph: undefined };
}
const isNode = (x: FileNode | Outcome | undefined): x is FileNode | undefined => !x || !("result" in x);

const fileCreate: Executor = async (op, { state, graph }) => {
  const n = await madeAgain(op, state, graph);
  if (!isNode(n)) return n;
  if (!n || n.trashedAt || gid(n)) return { result: "done" };
  const at = placeOf(state, n);
  if (!at) return still();
  const path = `${at.drive}/items/${encodePath(at.parent)}/children`;
  let res = await graph.request({ method: "POST", path, body: { name: n.name, folder: {}, "@microsoft.graph.conflictBehavior": "fail" } });
  // a folder of that name is there already (a colleague's, or ours from an unanswered try): taken
  if (res.status === 409) {
    const here = `${at.drive}/items/${encodePath(at.parent)}:/${encodePath(n.name)}`;
    res = await graph.request({ path: here });
    if (!ok(res.status)) return outcomeOf("GET", here, res);
    if (!res.body?.folder) return { result: "conflict", text: translate("files.sync.nameTaken", { name: n.name }) };
  } else if (!ok(res.status)) return outcomeOf("POST", path, res);
  return { result: "done", change: linked(op.ref, res.body, driveIdOf(at.drive)), ownRecord: true };
};

async function bytesOf(n: FileNode): Promise<Uint8Array | null> {
  const c = n.content;
  if (!c) return gid(n) ? null : new Uint8Array();
  if (c.type === "text") return new TextEncoder().encode(c.text);
  const blob = await getBlob(c.key).catch(() => null);
  return blob ? blob.data : null;
}

const fileUpload: Executor = async (op, { state, graph }) => {
  const n = await madeAgain(op, state, graph);
  if (!isNode(n)) return n;
  if (!n || n.trashedAt || n.kind !== "file") return { result: "done" };
  const bytes = await bytesOf(n);
  if (!bytes) return { result: "failed", text: translate("files.sync.noContent", { name: n.name }) };
  // over the drive item of the file this one replaced, unless a colleague changed that meanwhile
  const { over, etag: overEtag } = (op.data ?? {}) as { over?: string; etag?: string | null };
  const own = gid(n) ?? over;
  const at = placeOf(state, n);
  if (!at) return still();
  // after a try without an answer the file may be there: taken when its size matches and it is
  // the signed-in person's, made since; a colleague's file of that name is no upload of ours
  if (!own && op.unknown) {
    const here = `${at.drive}/items/${encodePath(at.parent)}:/${encodePath(n.name)}`;
    const res = await graph.request({ path: here });
    const me = myEntraId(state);
    const made = res.body?.createdDateTime ? Date.parse(res.body.createdDateTime) : NaN;
    const ours = !!me && res.body?.createdBy?.user?.id === me && made >= (op.sentAt ?? op.createdAt) - CLOCK_SLACK_MS;
    if (ok(res.status) && res.body?.file && res.body.size === bytes.length && ours) return { result: "done", change: linked(op.ref, res.body, driveIdOf(at.drive)), ownRecord: true };
    // without a clear answer an upload under a free name could leave the file twice
    if (!ok(res.status) && res.status !== 404) return outcomeOf("GET", here, res);
  }
  const etag = gid(n) ? (n.graph as { etag?: string } | undefined)?.etag : (overEtag ?? undefined);
  const target = own ? `${at.drive}/items/${encodePath(own)}` : `${at.drive}/items/${encodePath(at.parent)}:/${encodePath(n.name)}:`;
  const { res, method, path } = await putContent(graph, { at: target, name: n.name, bytes, conflict: own ? "replace" : "rename", ...(own && etag ? { ifMatch: etag } : {}), ...(n.mime ? { contentType: n.mime } : {}) });
  // over a version that moved on: an earlier try of this upload whose answer was lost, when the
  // file there is the signed-in person's change of this size made since; else a colleague's
  if (res.status === 412 && own && op.unknown) {
    const item = `${at.drive}/items/${encodePath(own)}`;
    const now = await graph.request({ path: item });
    if (!ok(now.status)) return outcomeOf("GET", item, now);
    const me = myEntraId(state);
    const changed = Date.parse(now.body?.lastModifiedDateTime ?? "");
    if (me && now.body?.lastModifiedBy?.user?.id === me && now.body?.size === bytes.length && changed >= (op.sentAt ?? op.createdAt) - CLOCK_SLACK_MS) return { result: "done", change: linked(op.ref, now.body, driveIdOf(at.drive)), ownRecord: !over };
  }
  if (!ok(res.status)) return outcomeOf(method, path, res);
  return { result: "done", change: linked(op.ref, res.body, driveIdOf(at.drive)), ownRecord: !over };
};

// A rename or move goes over the version it was based on. When the item changed there meanwhile
// it is read again: a colleague's rename or move of it is a conflict, a change of its content
// alone is not, and the rename goes again over the new version.
const filePatch: Executor = async (op, { state, graph }) => {
  const n = nodeOf(state, op.ref);
  const own = n && gid(n);
  if (!n || n.trashedAt || !own) return { result: "done" };
  const at = placeOf(state, n);
  if (!at) return still();
  const f = op.fields ?? {};
  const base = op.base ?? {};
  const body: Record<string, unknown> = { ...("name" in f ? { name: n.name } : {}), ...("parentId" in f ? { parentReference: { id: at.parent } } : {}) };
  const path = `${at.drive}/items/${encodePath(own)}`;
  const root = rootOf(state, n.rootId);
  const wasParent = "parentId" in base ? (base.parentId ? gid(nodeOf(state, String(base.parentId))) : gid(root)) : undefined;
  let etag = (n.graph as { etag?: string } | undefined)?.etag;
  for (let round = 0; round < 4; round++) {
    if (!etag) {
      const now = await graph.request({ path });
      if (now.status === 404) return { result: "done" };
      if (!ok(now.status)) return outcomeOf("GET", path, now);
      const item = now.body ?? {};
      if ("name" in f && typeof base.name === "string" && item.name !== base.name && item.name !== n.name) return { result: "conflict", text: `PATCH ${path}: 412 – ${translate("sync.renamedElsewhere", { name: item.name })}` };
      const there = item.parentReference?.id;
      if (wasParent && there && there !== wasParent && there !== at.parent) return { result: "conflict", text: `PATCH ${path}: 412 – ${translate("files.sync.movedElsewhere")}` };
      etag = item.eTag ?? now.headers.etag;
    }
    // a move or rename the person chose to put in the place of another file replaces it
    const res = await graph.request({ method: "PATCH", path, headers: etag ? { "if-match": etag } : {}, body: { ...body, "@microsoft.graph.conflictBehavior": op.data?.replace ? "replace" : "fail" } });
    // gone there meanwhile: the next listing tells
    if (res.status === 404) return { result: "done" };
    if (ok(res.status)) return { result: "done", change: linked(op.ref, res.body, driveIdOf(at.drive), op.data?.replace), ownRecord: !op.data?.replace };
    if (res.status !== 412) return outcomeOf("PATCH", path, res);
    etag = undefined;
  }
  return { result: "retry", error: `PATCH ${path}: 412` };
};

const fileDelete: Executor = async (op, { state, graph }) => {
  const { graphId, driveId } = (op.data ?? {}) as { graphId?: string; driveId?: string };
  const drive = driveId ?? (rootOf(state, nodeOf(state, op.ref)?.rootId ?? "")?.graph as { extra?: { driveId?: string } } | undefined)?.extra?.driveId;
  if (!graphId || !drive) return { result: "done" };
  const path = `/drives/${encodePath(drive)}/items/${encodePath(graphId)}`;
  const res = await graph.request({ method: "DELETE", path });
  return ok(res.status) || res.status === 404 ? { result: "done" } : outcomeOf("DELETE", path, res);
};

registerExecutors({ "file.create": fileCreate, "file.upload": fileUpload, "file.patch": filePatch, "file.delete": fileDelete });
export { fileCreate, fileDelete, filePatch, fileUpload };
