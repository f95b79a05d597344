// Where a file operation reaches, named as the automations' scoped grants name places:
// "personal/…", "company/…" and "project/…"; a project's incoming and outgoing folders also as
// "project/incoming/…" and "project/outgoing/…", in whichever language the folder carries.
import { translate as t } from "../frame/texts/texte";
import { de as projectsDe, en as projectsEn } from "../model/projects/texts";
import { projectRootId } from "../model/projects/records";
import { relPathOf } from "../model/files/ops";
import type { AppState, Rec } from "../state/store";

type Input = Record<string, any>;

const FOLDER_KINDS = ["incoming", "outgoing"] as const;
const kindOf = (top: string): string | undefined =>
  FOLDER_KINDS.find((k) => [projectsDe, projectsEn].some((c) => String(c[`pj.folder.${k}`] ?? "").toLowerCase() === top.toLowerCase()) || t(`pj.folder.${k}`).toLowerCase() === top.toLowerCase());

// The places of a node (or of a root's top when `nodeId` is empty), and of a name below it.
export function placesOf(s: AppState, rootId: string, nodeId?: string | null, name?: string): string[] {
  const root = (s.fileRoots as Rec[]).find((r) => r.id === rootId);
  const area = String(root?.kind ?? (rootId.startsWith("root:") ? "project" : "company"));
  const rel = [nodeId ? (relPathOf(s, rootId, nodeId) ?? "") : "", name ?? ""].filter(Boolean).join("/");
  const out = [rel ? `${area}/${rel}` : area];
  const [top, ...rest] = rel.split("/");
  const kind = area === "project" && top ? kindOf(top) : undefined;
  if (kind) out.push(["project", kind, ...rest].join("/"));
  return out;
}

const projectRoot = (s: AppState, ref: unknown): string => {
  const p = s.doraduza.find((x) => x.id === ref || x.number === ref);
  return projectRootId(String(p?.id ?? ref ?? ""));
};
const nodeRoot = (s: AppState, id: unknown) => (s.files as Rec[]).find((f) => f.id === id);
const ofNodes = (s: AppState, ids: unknown) =>
  ((Array.isArray(ids) ? ids : []) as string[]).flatMap((id) => {
    const n = nodeRoot(s, id);
    return n ? placesOf(s, String(n.rootId), id) : [];
  });
const mailProject = (s: AppState, i: Input) => {
  if (i.projectId) return i.projectId;
  const m = (s.mails as Rec[]).find((x) => x.id === i.mailId);
  return m ? (s.conversations[String(m.conversationId || m.id)] ?? "") : "";
};

// The places each file entry reaches, by the entry's name.
export const ACCESS: Record<string, (s: AppState, i: Input) => string[]> = {
  files_list: (s, i) => placesOf(s, projectRoot(s, i.projectId), i.folderId),
  files_search: (s, i) => (i.projectId ? placesOf(s, projectRoot(s, i.projectId)) : ["personal", "company", "project"]),
  file_read: (s, i) => ofNodes(s, [i.fileId]),
  file_write: (s, i) => placesOf(s, projectRoot(s, i.projectId), i.folderId, i.name),
  file_copy: (s, i) => [...placesOf(s, projectRoot(s, i.projectId), i.folderId), ...ofNodes(s, i.fileIds)],
  folder_create: (s, i) => placesOf(s, projectRoot(s, i.projectId), i.parentId, i.name),
  mail_attachments_file: (s, i) => placesOf(s, projectRoot(s, mailProject(s, i)), i.folderId),
  mail_file_eml: (s, i) => placesOf(s, projectRoot(s, mailProject(s, i)), i.folderId),
};
