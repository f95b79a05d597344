// Projects from the project storages: a folder with a readable "projekt.json" gives or updates its
// project, a folder without one a folder-only project; projects whose folders are gone are archived
// only when the listing was complete, and not when many vanish at once.
import { appLog } from "../../frame/log";
import { translate } from "../../frame/texts/texte";
import type { Project } from "../../model/projects/records";
import { folderOnlyProject, projectRootId } from "../../model/projects/records";
import type { AppState, Rec } from "../../state/store";
import { idFromGraph } from "../graph/ids";
import type { ProjectRead, Snapshot } from "../graph/pull";
import { graphOf } from "./people";

// The fields a project document carries, replacing the record's.
const DOC_FIELDS = ["id", "number", "icon", "iconColor", "createdAt", "ownerId", "memberIds", "templateId", "templateVersion", "archived", "variables", "roles", "attachmentRule", "automations", "automationOverrides", "contactSuggestions", "links", "budget", "costCenter"] as const;
export const KNOWN_FORMAT: Record<string, number> = {
  "projekt.json": 1,
  "einrichtung.json": 1,
  "zeiten.json": 1,
  "termine.json": 1,
  "mails.json": 1,
  "projekt-team.json": 1,
  "index.json": 1,
  "wegweiser.json": 1,
  "ansichten.json": 1,
  "chat.json": 1,
  "einstellungen.json": 2,
};

// Dot-separated numbers; anything after a hyphen is ignored and missing parts count 0.
export function versionNewer(a: string, b: string): boolean {
  const parts = (v: string) => v.split("-")[0].split(".").map((x) => Number.parseInt(x, 10) || 0);
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d) return d > 0;
  }
  return false;
}

// Whether a document needs a newer version: {unreadable} when its format is unknown, {minApp} when
// only its minimum version is newer; null when this version reads it.
export function newerDoc(file: string, doc: any, appVersion: string): { unreadable?: boolean; minApp?: string } | null {
  const format = Number(doc?.format ?? 1);
  if (format > (KNOWN_FORMAT[file] ?? 1)) return { unreadable: true, ...(doc?.minApp ? { minApp: String(doc.minApp) } : {}) };
  if (typeof doc?.minApp === "string" && versionNewer(doc.minApp, appVersion)) return { minApp: doc.minApp };
  return null;
}

export function noteNewer(d: AppState, file: string, item: string, info: { unreadable?: boolean; minApp?: string }, by: string | undefined): void {
  const g = graphOf(d);
  const notices: Rec[] = (g.notices ??= []);
  if (!notices.some((n) => n.kind === "newer" && n.file === file && n.item === item)) notices.push({ id: `newer:${file}:${item}`, kind: "newer", file, item, by: by ?? "", ...info });
  appLog("info", "abgleich", `${file} von neuerer App-Fassung (${info.minApp ? `ab ${info.minApp}` : "neuere Bauart"}) – ${info.unreadable ? "nicht übernommen" : "nur gelesen"}`);
}

const textValues = (o: unknown): Record<string, string> =>
  Object.fromEntries(Object.entries((o && typeof o === "object" ? o : {}) as Rec).filter(([, v]) => typeof v === "string")) as Record<string, string>;

export interface ProjectsOutcome {
  renamed: { projectId: string; from: string; to: string }[];
}

export function applyProjects(d: AppState, snap: Snapshot, pending: Set<string>, appVersion: string, now: string, count: (c: string) => void): ProjectsOutcome {
  const out: ProjectsOutcome = { renamed: [] };
  const main = snap.projects?.find((r) => r.storageId === "main");
  if (main && !!d.mainStorageUnread !== !main.place) {
    if (main.place) delete d.mainStorageUnread;
    else d.mainStorageUnread = true;
    count("doraduza");
  }
  for (const read of snap.projects ?? []) {
    if (!read.place) continue;
    const mainId = read.place.itemId;
    const seen = new Set<string>();
    for (const f of read.folders) {
      const p = applyFolder(d, f, read.place.driveId, mainId, pending, appVersion, now, out, count);
      if (p) seen.add(p.id);
    }
    if (read.complete) archiveVanished(d, mainId, seen, pending, now, count);
  }
  return out;
}

const projects = (d: AppState) => d.doraduza as unknown as Project[];
const byFolder = (d: AppState, folderId: string) => projects(d).find((p) => p.graph?.extra?.folderId === folderId);

function applyFolder(d: AppState, f: ProjectRead, driveId: string, mainId: string, pending: Set<string>, appVersion: string, now: string, out: ProjectsOutcome, count: (c: string) => void): Project | null {
  const folder = f.folder;
  const known = byFolder(d, folder.id);
  // not read: the state keeps what it has
  if (f.unread) return known ?? null;
  const extraBase = { folderId: folder.id, driveId, parentId: f.folder.parentReference?.id ?? f.groupPath.join("/"), mainId };
  if (f.project?.state === "damaged") {
    // unreadable: neither applied nor overwritten
    graphOf(d).docs ??= {};
    graphOf(d).docs[`projekt:${folder.id}`] = { file: "projekt.json", unreadable: true, etag: f.project.etag };
    return known ?? null;
  }
  if (f.project?.state === "read" && f.project.doc) {
    const doc = f.project.doc;
    const existing = projects(d).find((p) => p.id === doc.id) ?? known;
    if (graphOf(d).docs) delete graphOf(d).docs[`projekt:${folder.id}`];
    const newer = newerDoc("projekt.json", doc, appVersion);
    if (newer) noteNewer(d, "projekt.json", translate("stand.file.project", { name: folder.name }), newer, doc.editedBy ?? doc.ownerName);
    if (newer?.unreadable) {
      if (existing) existing.graph = { ...(existing.graph ?? {}), id: f.project.itemId ?? existing.graph?.id ?? "", webUrl: folder.webUrl };
      return existing ?? null;
    }
    if (existing && pending.has(existing.id)) return existing;
    const m365 = (doc.m365 ?? {}) as Rec;
    // ids the document does not name yet (a plan or list made here, its write still to come) stay
    const extra: Record<string, any> = { ...(existing?.graph?.extra ?? {}), ...extraBase, ...textValues(m365) };
    for (const [addr, id] of Object.entries((m365.outlookFolders ?? {}) as Rec)) if (typeof id === "string") extra[`outlook:${addr.toLowerCase()}`] = id;
    const target: Project = existing ?? ({ id: String(doc.id ?? idFromGraph("p", folder.id)), outlookFolderIds: [], lastActivity: doc.lastActivity ?? now } as unknown as Project);
    if (!existing) {
      d.doraduza.push(target as unknown as Rec);
    } else if (existing.name !== folder.name) out.renamed.push({ projectId: existing.id, from: existing.name, to: folder.name });
    const before = JSON.stringify(target);
    for (const k of DOC_FIELDS) if (doc[k] !== undefined) (target as Rec)[k] = doc[k];
    target.name = folder.name;
    target.lastActivity = [target.lastActivity, doc.lastActivity].filter(Boolean).sort().at(-1) ?? now;
    target.variables ??= [];
    target.roles ??= [];
    target.memberIds ??= [];
    target.archived ??= false;
    if (m365.channelId) target.teamsChannelId = idFromGraph("ch", String(m365.channelId));
    if (m365.notebookId) target.notebookId = idFromGraph("nb", String(m365.notebookId));
    if (m365.sectionId) target.noteSectionId = idFromGraph("sec", String(m365.sectionId));
    delete target.vanishedAt;
    delete target.folderOnly;
    target.graph = { ...(target.graph ?? {}), id: f.project.itemId ?? "", etag: f.project.etag ?? undefined, webUrl: folder.webUrl, extra };
    if (JSON.stringify(target) !== before) count("doraduza");
    ensureRoot(d, target, count);
    return target;
  }
  // a folder without a document
  if (known) {
    if (!pending.has(known.id) && known.name !== folder.name) {
      out.renamed.push({ projectId: known.id, from: known.name, to: folder.name });
      known.name = folder.name;
      count("doraduza");
    }
    if (known.vanishedAt) {
      delete known.vanishedAt;
      count("doraduza");
    }
    ensureRoot(d, known, count);
    return known;
  }
  const candidates = (d.folderCandidates as Rec[] | undefined) ?? [];
  if (candidates.some((c) => c.ignored && (c.graph?.id === folder.id || c.id === idFromGraph("pf", folder.id)))) return null;
  const p: Project = {
    ...folderOnlyProject(idFromGraph("pf", folder.id), folder.name, folder.createdDateTime ?? now, folder.lastModifiedDateTime ?? now),
    graph: { id: "", webUrl: folder.webUrl, extra: extraBase },
  };
  d.doraduza.push(p as unknown as Rec);
  count("doraduza");
  ensureRoot(d, p, count);
  return p;
}

function ensureRoot(d: AppState, p: Project, count: (c: string) => void): void {
  const id = projectRootId(p.id);
  const root = d.fileRoots.find((r) => r.id === id);
  if (!root) {
    d.fileRoots.push({ id, kind: "project", projectId: p.id, label: p.name, graph: { id: String(p.graph?.extra?.folderId ?? ""), extra: { driveId: p.graph?.extra?.driveId } } });
    count("fileRoots");
  } else if (root.label !== p.name) {
    root.label = p.name;
    count("fileRoots");
  }
}

// Projects of this storage whose folders are gone: archived (folder-only ones removed), unless 3 or
// more vanish at once and they are more than half of the storage's projects.
function archiveVanished(d: AppState, mainId: string, seen: Set<string>, pending: Set<string>, now: string, count: (c: string) => void): void {
  const ofStorage = projects(d).filter((p) => p.graph?.extra?.mainId === mainId);
  const gone = ofStorage.filter((p) => !seen.has(p.id) && !p.vanishedAt && !pending.has(p.id));
  if (!gone.length) return;
  if (gone.length >= 3 && gone.length * 2 > ofStorage.length) {
    appLog("warn", "abgleich", `${gone.length} von ${ofStorage.length} Projektordnern fehlen auf einmal – nicht archiviert`);
    return;
  }
  for (const p of gone) {
    if (p.folderOnly && !p.graph?.id) {
      d.doraduza = d.doraduza.filter((x) => x.id !== p.id);
      d.fileRoots = d.fileRoots.filter((r) => r.id !== projectRootId(p.id));
    } else p.vanishedAt = now;
    count("doraduza");
  }
}
