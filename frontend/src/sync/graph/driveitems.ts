// Drive item writes the files view asks for by hand: versions and their restore, sharing links
// and their removal, and the library's SharePoint ids for syncing it on this computer.
import type { GraphHttp, GraphResponse } from "./http";
import { encodePath } from "./ids";
import { GraphError } from "./requests";

export interface DriveRef {
  driveId: string;
  itemId: string;
}

export interface FileVersion {
  id: string;
  modifiedAt: string;
  size: number;
  modifiedBy: string;
}

export type LinkType = "view" | "edit";
export type LinkScope = "organization" | "anonymous";

export interface SharingLink {
  id: string;
  type: LinkType;
  scope: LinkScope;
  url: string;
}

const itemPath = (r: DriveRef) => `/drives/${encodePath(r.driveId)}/items/${encodePath(r.itemId)}`;

async function send(graph: GraphHttp, method: string, path: string, body?: unknown): Promise<GraphResponse> {
  const res = await graph.request({ method, path, ...(body === undefined ? {} : { body }) });
  if (res.status < 200 || res.status > 299) throw new GraphError(res, { method, path });
  return res;
}

// Newest first, as Graph lists them; the first is the current content.
export async function listVersions(graph: GraphHttp, r: DriveRef): Promise<FileVersion[]> {
  const res = await send(graph, "GET", `${itemPath(r)}/versions`);
  const list: any[] = Array.isArray(res.body?.value) ? res.body.value : [];
  return list.map((v) => ({
    id: String(v.id),
    modifiedAt: String(v.lastModifiedDateTime ?? ""),
    size: Number(v.size ?? 0),
    modifiedBy: String(v.lastModifiedBy?.user?.displayName ?? ""),
  }));
}

export async function restoreVersion(graph: GraphHttp, r: DriveRef, versionId: string): Promise<void> {
  await send(graph, "POST", `${itemPath(r)}/versions/${encodeURIComponent(versionId)}/restoreVersion`);
}

// The item as it is now (for the eTag and time after a restore).
export async function driveItem(graph: GraphHttp, r: DriveRef): Promise<any> {
  return (await send(graph, "GET", `${itemPath(r)}?$select=id,eTag,size,lastModifiedDateTime,lastModifiedBy,webUrl`)).body;
}

const linkOf = (p: any): SharingLink | null =>
  p?.link?.webUrl && p.id ? { id: String(p.id), type: p.link.type === "edit" ? "edit" : "view", scope: p.link.scope === "anonymous" ? "anonymous" : "organization", url: String(p.link.webUrl) } : null;

// Graph answers an existing link of the same type and scope instead of making a second one.
export async function createLink(graph: GraphHttp, r: DriveRef, type: LinkType, scope: LinkScope): Promise<SharingLink> {
  const res = await send(graph, "POST", `${itemPath(r)}/createLink`, { type, scope });
  const link = linkOf(res.body);
  if (!link) throw new GraphError({ status: 502, headers: {}, body: { error: { code: "badLink", message: "createLink answered without a link" } } }, { method: "POST", path: `${itemPath(r)}/createLink` });
  return link;
}

export async function listLinks(graph: GraphHttp, r: DriveRef): Promise<SharingLink[]> {
  const res = await send(graph, "GET", `${itemPath(r)}/permissions`);
  return (Array.isArray(res.body?.value) ? res.body.value : []).map(linkOf).filter((l: SharingLink | null): l is SharingLink => !!l);
}

export async function removePermission(graph: GraphHttp, r: DriveRef, permissionId: string): Promise<void> {
  await send(graph, "DELETE", `${itemPath(r)}/permissions/${encodeURIComponent(permissionId)}`);
}

export interface LibraryIds {
  siteId: string;
  webId: string;
  listId: string;
  siteUrl: string;
}

export async function libraryIds(graph: GraphHttp, driveId: string): Promise<LibraryIds | null> {
  const res = await send(graph, "GET", `/drives/${encodePath(driveId)}?$select=id,webUrl,sharePointIds`);
  const ids = res.body?.sharePointIds;
  return ids?.siteId && ids.webId && ids.listId ? { siteId: String(ids.siteId), webId: String(ids.webId), listId: String(ids.listId), siteUrl: String(ids.siteUrl ?? "") } : null;
}
