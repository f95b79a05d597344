// Records of the file layer: file nodes, storage roots, devices, transfers, and the planned disk
// operations between two states.
import type { Rec } from "../../state/store";

export type NodeKind = "folder" | "file";
export type Content = { type: "text"; text: string } | { type: "blob"; key: string } | null | undefined;

export interface FileNode extends Rec {
  id: string;
  rootId: string;
  parentId: string | null;
  name: string;
  kind: NodeKind;
  mime?: string;
  size?: number;
  createdAt?: number;
  modifiedAt?: number;
  modifiedBy?: string;
  trashedAt?: number | null;
  sourceMailId?: string | null;
  content?: Content;
  cloud?: "online" | "pinned" | null;
  hidden?: boolean;
  favorite?: boolean;
  graph?: Record<string, unknown>;
  // listed from this computer's disk or written there: a later listing without it means removed
  onDisk?: boolean;
}

export interface Storage {
  kind?: string;
  url?: string;
  path?: string;
  driveId?: string;
  site?: string;
  library?: string;
}

export interface FileRoot extends Rec {
  id: string;
  kind: "personal" | "company" | "project";
  ownerId?: string;
  projectId?: string;
  label?: string;
  localPaths?: Record<string, string>;
  storage?: Storage | null;
  storageFallback?: Storage | null;
  drive?: string;
  linked?: boolean;
  browse?: boolean;
  searchInclude?: string[];
  searchExclude?: string[];
}

export interface SyncFolder {
  url: string;
  localPath: string;
}

export interface Device extends Rec {
  id: string;
  userId: string;
  name: string;
  platform: "windows" | "mac" | "linux" | "ios" | "android";
  syncs: SyncFolder[];
  lastSeen: number;
}

// What a device needs to place files: its id, separator, sync folders and platform name.
export interface Here {
  deviceId: string;
  sep: string;
  platform: string;
  syncs: SyncFolder[];
}

export type TransferKind = "download" | "attachment" | "upload" | "copy" | "move" | "cloud" | string;
export interface Transfer {
  id: string;
  name: string;
  kind: TransferKind;
  state: "running" | "done" | "error";
  loaded: number;
  total: number;
  nodeId?: string;
  startedAt: number;
  endedAt?: number;
  error?: string;
  path?: string;
}

export type PlannedOp =
  | { op: "mkdir"; id: string; path: string }
  | { op: "move"; id: string; from: string; to: string }
  | { op: "copy"; id: string; from: string; to: string }
  | { op: "trash"; id: string; path: string; members: string[]; confirmed?: boolean; permanent?: boolean }
  | { op: "restore"; id: string; to: string }
  | { op: "purge"; id: string; confirmed?: boolean }
  | { op: "create"; id: string; path: string }
  | { op: "write"; id: string; path: string };

export const BIG_FOLDER = 2000;
export const GUARD_LIMIT = 20;
export const MAX_NUMBERED = 50;

// The content key that says the bytes lie on disk in the node's own place.
// Joined, not templated: a template's text is a tree of its pieces until something flattens it
// (some 200 bytes a key in that form, made for each of 200,000 listed files).
export function localKey(id: string, size: number, mtimeMs: number): string {
  return ["local:", String(id), "@", String(size), "-", String(Math.trunc(mtimeMs))].join("");
}
export const isOwnLocalKey = (n: Pick<FileNode, "id" | "content">) =>
  n.content?.type === "blob" && n.content.key.startsWith(`local:${n.id}@`);
export function localKeyOwner(key: string): string | null {
  const m = /^local:(.+)@\d+-\d+$/.exec(key);
  return m ? m[1] : null;
}

// "Plan.pdf", 2 → "Plan (2).pdf"; a name without extension gets the number at its end.
export function numberedFileName(name: string, n: number): string {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return `${name} (${n})`;
  return `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
}

const MIME: Record<string, string> = {
  txt: "text/plain",
  csv: "text/csv",
  md: "text/markdown",
  json: "application/json",
  xml: "application/xml",
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  svg: "image/svg+xml",
  zip: "application/zip",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  eml: "message/rfc822",
  dwg: "image/vnd.dwg",
  dxf: "image/vnd.dxf",
};
export function mimeOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot > 0 && MIME[name.slice(dot + 1).toLowerCase()]) || "application/octet-stream";
}
