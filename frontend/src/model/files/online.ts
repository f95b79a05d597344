// Microsoft 365 commands on files of online roots: open in the Office program or on the web,
// sharing links, versions and their restore, the files as mail attachments, syncing a library
// on this computer and linking a root to a local folder. Each writes to Microsoft 365 only in
// mode "real"; what it changes in the workspace is one labelled change.
import { translate as t } from "../../frame/texts/texte";
import { defineOp, runOp, type OpTarget } from "../../state/op";
import { store, type AppState } from "../../state/store";
import type { GraphHttp } from "../../sync/graph/http";
import { isGraphError } from "../../sync/graph/requests";
import { createLink, driveItem, libraryIds, listLinks, listVersions, removePermission, restoreVersion, type DriveRef, type FileVersion, type LinkScope, type LinkType, type SharingLink } from "../../sync/graph/driveitems";
import { driveItemContent } from "../../sync/graph/storage";
import { fileErrorText } from "./errors";
import type { FileNode, FileRoot } from "./records";
import "./texts";

export type { FileVersion, LinkScope, LinkType, SharingLink } from "../../sync/graph/driveitems";

export interface StoredLink extends SharingLink {
  at: string;
}
export type OnlineNode = FileNode & { links?: StoredLink[] };

// A refusal the user reads: the key of its text.
export class M365Refusal extends Error {
  constructor(readonly key: string, readonly args: Record<string, string | number> = {}) {
    super(t(key, args));
    this.name = "M365Refusal";
  }
}

export interface M365Deps {
  target?: OpTarget;
  graph?: () => GraphHttp | null;
}

// An online root lives in a library of Microsoft 365 and has no folder on any computer.
export function isOnlineRoot(r: (Pick<FileRoot, "localPaths"> & { graph?: unknown }) | undefined): boolean {
  const g = r?.graph as { id?: unknown; extra?: { driveId?: unknown } } | undefined;
  return !!g?.id && !!g.extra?.driveId && !Object.keys(r?.localPaths ?? {}).length;
}

const rootOf = (s: AppState, id: string) => (s.fileRoots as FileRoot[]).find((r) => r.id === id);
const nodeOf = (s: AppState, id: string) => (s.files as OnlineNode[]).find((f) => f.id === id && !f.trashedAt);

// Why a Microsoft 365 command is not offered for these items (null: it is).
export function m365Refusal(s: AppState, mode: string, nodes: Pick<FileNode, "rootId" | "graph">[]): string | null {
  if (mode !== "real") return "files.m365.notReal";
  if (!nodes.length || nodes.some((n) => !isOnlineRoot(rootOf(s, n.rootId)))) return "files.m365.notOnline";
  if (nodes.some((n) => !n.graph?.id)) return "files.m365.notYetOnline";
  return null;
}

const modeOf = (target: OpTarget) => target.getMode?.() ?? "demo";
const defaults = async (deps: M365Deps) => {
  const target = deps.target ?? store;
  const graph = deps.graph ? deps.graph() : (await import("../../sync/graph/boot")).graphTransport();
  return { target, graph };
};

// The item of a file, checked against the rules; throws the refusal.
function refOf(s: AppState, mode: string, fileId: string, fileOnly = false): { node: OnlineNode; ref: DriveRef } {
  const node = nodeOf(s, fileId);
  if (!node) throw new M365Refusal("files.m365.notFound");
  const why = m365Refusal(s, mode, [node]);
  if (why) throw new M365Refusal(why);
  if (fileOnly && node.kind !== "file") throw new M365Refusal("files.m365.filesOnly");
  const driveId = String((node.graph!.extra as { driveId?: unknown } | undefined)?.driveId ?? (rootOf(s, node.rootId)!.graph as { extra: { driveId: string } }).extra.driveId);
  return { node, ref: { driveId, itemId: String(node.graph!.id) } };
}

async function ready(deps: M365Deps, fileId: string, fileOnly = false) {
  const { target, graph } = await defaults(deps);
  const { node, ref } = refOf(target.getState(), modeOf(target), fileId, fileOnly);
  if (!graph) throw new M365Refusal("files.m365.signedOut");
  return { target, graph, node, ref };
}

// What a failed Graph call means for the user, in their language.
export function m365ErrorText(e: unknown): string {
  if (e instanceof M365Refusal) return e.message;
  if (isGraphError(e)) {
    if (e.status === 0) return t("errors.offline");
    if (e.status === 401) return t("files.m365.signedOut");
    if (e.status === 403) return t("files.m365.noPermission");
    if (e.status === 404) return t("files.m365.gone");
    if (e.status === 423) return t("files.m365.locked");
    if (e.status === 429 || e.status >= 500) return t("files.m365.busy");
  }
  return fileErrorText(e);
}

// --- labelled changes ---------------------------------------------------------------------------

// The link Microsoft 365 made (or already had) is kept on the file, one per type and scope.
export const keepLinkOp = defineOp<{ fileId: string; link: SharingLink }>({
  name: "files.keepLink",
  label: (i, s) => t("files.m365.linkCreated", { name: nodeOf(s, i.fileId)?.name ?? "" }),
  undoable: false,
  perform: (d, { fileId, link }, ctx) => {
    const n = nodeOf(d, fileId);
    if (!n) return { ok: false, reason: t("files.m365.notFound") };
    const rest = (n.links ?? []).filter((l) => l.id !== link.id && !(l.type === link.type && l.scope === link.scope));
    n.links = [...rest, { ...link, at: ctx.now.toISOString() }];
    return { ok: true };
  },
});

export const dropLinkOp = defineOp<{ fileId: string; linkId: string }>({
  name: "files.dropLink",
  label: (i, s) => t("files.m365.linkRemoved", { name: nodeOf(s, i.fileId)?.name ?? "" }),
  undoable: false,
  perform: (d, { fileId, linkId }) => {
    const n = nodeOf(d, fileId);
    if (!n?.links?.some((l) => l.id === linkId)) return { ok: false, reason: t("files.m365.noSuchLink") };
    n.links = n.links.filter((l) => l.id !== linkId);
    if (!n.links.length) delete n.links;
    return { ok: true };
  },
});

// After a restore the file is what Microsoft 365 says now; content read before is stale.
export const versionRestoredOp = defineOp<{ fileId: string; versionId: string; item: { eTag?: string; size?: number; lastModifiedDateTime?: string; lastModifiedBy?: { user?: { displayName?: string } } } }>({
  name: "files.versionRestored",
  label: (i, s) => t("files.m365.versionRestored", { name: nodeOf(s, i.fileId)?.name ?? "", version: i.versionId }),
  undoable: false,
  perform: (d, { fileId, item }) => {
    const n = nodeOf(d, fileId);
    if (!n) return { ok: false, reason: t("files.m365.notFound") };
    n.graph = { ...n.graph, ...(item.eTag ? { etag: item.eTag } : {}) };
    if (typeof item.size === "number") n.size = item.size;
    if (item.lastModifiedDateTime) n.modifiedAt = Date.parse(item.lastModifiedDateTime);
    if (item.lastModifiedBy?.user?.displayName) n.modifiedBy = item.lastModifiedBy.user.displayName;
    if (n.content && !n.generated) delete n.content;
    return { ok: true };
  },
});

// "Change location": the root's folder on this computer (a synced library, say).
export const setRootLocationOp = defineOp<{ rootId: string; deviceId: string; path: string }>({
  name: "files.setRootLocation",
  label: (i, s) => t("files.m365.locationChanged", { name: rootOf(s, i.rootId)?.label ?? "" }),
  perform: (d, { rootId, deviceId, path }) => {
    const r = rootOf(d, rootId);
    const clean = path.trim();
    if (!r) return { ok: false, reason: t("files.m365.notFound") };
    if (!deviceId || !clean) return { ok: false, reason: t("files.m365.noFolder") };
    if (r.localPaths?.[deviceId] === clean) return { ok: false, reason: t("files.m365.sameLocation") };
    r.localPaths = { ...r.localPaths, [deviceId]: clean };
    return { ok: true };
  },
});

const applied = (r: { ok: boolean; reason?: string }) => {
  if (!r.ok) throw new M365Refusal("files.m365.refused", { reason: r.reason ?? "" });
};

// --- the commands ---------------------------------------------------------------------------------

export async function shareLink(fileId: string, type: LinkType, scope: LinkScope, deps: M365Deps = {}): Promise<SharingLink> {
  const { target, graph, ref } = await ready(deps, fileId);
  const link = await createLink(graph, ref, type, scope);
  applied(runOp(keepLinkOp, { fileId, link }, target));
  return link;
}

// The file's links as Microsoft 365 has them, also those made elsewhere.
export async function fileLinks(fileId: string, deps: M365Deps = {}): Promise<SharingLink[]> {
  const { graph, ref } = await ready(deps, fileId);
  return listLinks(graph, ref);
}

// Removes a link of the file, also one made elsewhere; a link Microsoft 365 no longer has is
// gone either way, and the file forgets it too.
export async function removeShareLink(fileId: string, linkId: string, deps: M365Deps = {}): Promise<void> {
  const { target, graph, ref, node } = await ready(deps, fileId);
  const known = !!node.links?.some((l) => l.id === linkId);
  try {
    await removePermission(graph, ref, linkId);
  } catch (e) {
    if (!(isGraphError(e) && e.status === 404)) throw e;
    if (!known) throw new M365Refusal("files.m365.noSuchLink");
  }
  if (known) applied(runOp(dropLinkOp, { fileId, linkId }, target));
}

export async function fileVersions(fileId: string, deps: M365Deps = {}): Promise<FileVersion[]> {
  const { graph, ref } = await ready(deps, fileId, true);
  return listVersions(graph, ref);
}

// Restoring the current version would only add a copy of it: refused.
export async function restoreFileVersion(fileId: string, versionId: string, deps: M365Deps = {}): Promise<void> {
  const { target, graph, ref } = await ready(deps, fileId, true);
  const versions = await listVersions(graph, ref);
  const at = versions.findIndex((v) => v.id === versionId);
  if (at < 0) throw new M365Refusal("files.m365.noSuchVersion", { version: versionId });
  if (at === 0) throw new M365Refusal("files.m365.alreadyCurrent", { version: versionId });
  await restoreVersion(graph, ref, versionId);
  const item = await driveItem(graph, ref);
  applied(runOp(versionRestoredOp, { fileId, versionId, item }, target));
}

// --- open, mail, sync ------------------------------------------------------------------------------

const WORD = /\.(docx|docm|doc|dotx|dotm|dot|odt|rtf)$/i;
const EXCEL = /\.(xlsx|xlsm|xlsb|xls|xltx|xltm|ods|csv)$/i;
export const officeAppOf = (name: string): "word" | "excel" | null => (WORD.test(name) ? "word" : EXCEL.test(name) ? "excel" : null);

// The Office program's own address opens the file in the cloud for editing; the web address in
// the browser. Only https addresses of the file itself are handed on.
export function officeUrl(node: Pick<FileNode, "name" | "graph">, where: "desktop" | "web"): string | null {
  const app = officeAppOf(node.name);
  const web = typeof node.graph?.webUrl === "string" ? node.graph.webUrl : "";
  if (!app || !/^https:\/\//i.test(web)) return null;
  return where === "web" ? web : `ms-${app}:ofe|u|${web}`;
}

// The synchronisation client's address for a library; texts are encoded, never spliced.
export function syncUrl(ids: { siteId: string; webId: string; listId: string; siteUrl: string }, email: string, title: string): string {
  const q = new URLSearchParams({ siteId: `{${ids.siteId.replace(/[{}]/g, "")}}`, webId: `{${ids.webId.replace(/[{}]/g, "")}}`, listId: `{${ids.listId.replace(/[{}]/g, "")}}`, userEmail: email, webUrl: ids.siteUrl, webTitle: title, listTitle: title });
  return `odopen://sync/?${q.toString()}`;
}

export async function librarySyncUrl(rootId: string, deps: M365Deps = {}): Promise<string> {
  const { target, graph } = await defaults(deps);
  const s = target.getState();
  const r = rootOf(s, rootId);
  if (modeOf(target) !== "real") throw new M365Refusal("files.m365.notReal");
  if (!r || !isOnlineRoot(r)) throw new M365Refusal("files.m365.notOnline");
  if (!graph) throw new M365Refusal("files.m365.signedOut");
  const ids = await libraryIds(graph, String((r.graph as { extra: { driveId: string } }).extra.driveId));
  if (!ids) throw new M365Refusal("files.m365.noLibrary");
  const me = s.people.find((p) => p.id === s.me);
  return syncUrl(ids, String(me?.email ?? me?.mail ?? ""), String(r.label ?? ""));
}

// Attachments are capped at 25 MiB; a bigger file is better shared as a link.
export const ATTACH_LIMIT = 25 * 1024 * 1024;

export interface MailAttachment {
  id: string;
  name: string;
  mime: string;
  size: number;
  content: string;
}

// The files' bytes as attachments of a new mail; online files are read from Microsoft 365,
// the others through the reader the view gives.
export async function filesAsAttachments(fileIds: string[], read: (n: FileNode) => Promise<Uint8Array>, deps: M365Deps = {}): Promise<MailAttachment[]> {
  const { target, graph } = await defaults(deps);
  const s = target.getState();
  const nodes = fileIds.map((id) => nodeOf(s, id));
  if (!nodes.length || nodes.some((n) => !n)) throw new M365Refusal("files.m365.notFound");
  if (nodes.some((n) => n!.kind !== "file")) throw new M365Refusal("files.m365.filesOnly");
  const big = nodes.find((n) => (n!.size ?? 0) > ATTACH_LIMIT);
  if (big) throw new M365Refusal("files.m365.tooBig", { name: big.name });
  const out: MailAttachment[] = [];
  for (const n of nodes as FileNode[]) {
    let content: string;
    if (n.graph?.id && isOnlineRoot(rootOf(s, n.rootId)) && !n.content) {
      if (!graph) throw new M365Refusal("files.m365.signedOut");
      const driveId = String((n.graph.extra as { driveId?: string } | undefined)?.driveId ?? "");
      content = await driveItemContent(graph, driveId, String(n.graph.id));
    } else content = base64(await read(n));
    out.push({ id: `att-${n.id}`, name: n.name, mime: n.mime ?? "application/octet-stream", size: n.size ?? Math.floor((content.length * 3) / 4), content });
  }
  return out;
}

function base64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(bin);
}
