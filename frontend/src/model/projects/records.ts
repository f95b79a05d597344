// Projects: the project record and what hangs on it directly (storage roots, folder candidates),
// the id rules, and where each sits in the application state.
import { translate } from "../../frame/texts/texte";
import type { AppState, CompanyAddress, Rec } from "../../state/store";
import "./texts";

// A person's directory roles ("global-admin", "team-owner", "team-member", …).
export const rolesOf = (p: Rec): string[] => (Array.isArray(p.msRoles) ? (p.msRoles as string[]) : []);
export const isGlobalAdmin = (p: Rec) => rolesOf(p).includes("global-admin");
export const isTeamOwner = (p: Rec) => rolesOf(p).includes("team-owner");

// The icon palette, in palette order.
export const PALETTE = ["default", "grey", "brown", "orange", "yellow", "green", "blue", "purple", "pink", "red"] as const;
export type PaletteColor = (typeof PALETTE)[number];

export type VariableType = "text" | "number" | "money" | "date" | "boolean" | "address";
export interface ProjectVariable {
  key: string;
  label: string;
  type: VariableType;
  // dates as "YYYY-MM-DD", booleans as "true"/"false"
  value: string;
  required?: boolean;
}

export interface ProjectRole {
  key: string;
  label: string;
  // absent: a contact role
  kind?: "person";
  contactIds: string[];
  personIds: string[];
  required?: boolean;
}

export interface ProjectLinks {
  outlook: "owner" | "team" | "none";
  sharedMailbox: boolean;
  channel: boolean;
  notes: "notebook" | "section" | "none";
}
export const DEFAULT_LINKS: ProjectLinks = { outlook: "owner", sharedMailbox: true, channel: true, notes: "notebook" };

export interface AttachmentRule {
  enabled: boolean;
  path: string;
  skipInlineImages: boolean;
}

export interface GraphIdentity {
  id: string;
  etag?: string;
  webUrl?: string;
  extra?: Record<string, unknown>;
  [k: string]: unknown;
}

export interface Project {
  id: string;
  number: string;
  name: string;
  icon: string;
  iconColor?: PaletteColor;
  createdAt: string;
  lastActivity: string;
  ownerId: string;
  memberIds: string[];
  templateId?: string;
  templateVersion?: number;
  archived: boolean;
  vanishedAt?: string;
  vanishSeen?: boolean;
  variables: ProjectVariable[];
  roles: ProjectRole[];
  outlookFolderIds: string[];
  teamsChannelId?: string;
  notebookId?: string;
  noteSectionId?: string;
  links: ProjectLinks;
  attachmentRule?: AttachmentRule;
  automations?: unknown;
  automationOverrides?: unknown;
  contactSuggestions?: boolean;
  budget?: { hours?: number; amount?: number; positions?: unknown[]; billable?: boolean };
  costCenter?: string;
  graph?: GraphIdentity;
  stamps?: Record<string, unknown>;
  conflicts?: Record<string, Record<string, { value: unknown; by: string; byName: string; overwritten?: boolean }>>;
  contactCards?: unknown;
  folderOnly?: boolean;
  groupId?: string;
  baseId?: string;
  // second Planner plans merged into the project, to be removed from Planner once emptied
  mergingPlans?: string[];
}

export type StorageKind = "sharepoint" | "onedrive" | "network";
export interface StorageLocation {
  kind: StorageKind;
  site: string;
  library: string;
  // below the library, "/"-separated
  path: string;
  // library address, or the UNC path of a network share
  url: string;
  itemId?: string;
  crumbs?: unknown[];
  driveId?: string;
}

// " – " after the kind's name, then site, library and path elements separated by " › ".
export function storageText(l: StorageLocation, networkName = translate("pj.storage.network")): string {
  const kind = l.kind === "sharepoint" ? "SharePoint" : l.kind === "onedrive" ? "OneDrive" : networkName;
  const rest = [l.site, l.library, ...l.path.split("/")].filter(Boolean);
  return rest.length ? `${kind} – ${rest.join(" › ")}` : kind;
}

// The web address: the library address with the encoded path parts (a network share: its UNC path).
export function storageUrl(l: StorageLocation): string {
  if (l.kind === "network") return l.url;
  const parts = l.path.split("/").filter(Boolean).map(encodeURIComponent);
  return parts.length ? `${l.url.replace(/\/+$/, "")}/${parts.join("/")}` : l.url;
}

export interface FileRoot {
  id: string;
  kind: "project" | "personal" | "company";
  projectId?: string;
  label: string;
  storage?: StorageLocation;
  location?: string;
  linked?: boolean;
  graph?: GraphIdentity;
  device?: string;
  localPaths?: Record<string, string>;
  [k: string]: unknown;
}

export interface FolderTree {
  name: string;
  children?: FolderTree[];
}

export interface FolderCandidate {
  id: string;
  name: string;
  storage: StorageLocation;
  modifiedAt?: string;
  modifiedBy?: string;
  folders: FolderTree[];
  files: { path: string; name: string; mime?: string; size?: number }[];
  ignored?: boolean;
}

// A node of the state's `files` list as far as projects make them; the file layer owns the rest
// and makes a new folder node's folder on disk (times in milliseconds, as it keeps them).
export interface FolderNode {
  id: string;
  rootId: string;
  parentId: string | null;
  name: string;
  kind: "folder" | "file";
  createdAt: number;
  modifiedAt: number;
  modifiedBy?: string;
  trashedAt?: number | null;
  [k: string]: unknown;
}

// A project's generated provisioning log line (state list `sync`).
export interface ProvisionEntry {
  id: string;
  at: string;
  direction: "provision";
  text: string;
  projectId: string;
}

export const PROJECT_PREFIX = "p";
export const DEFAULT_ICON = "folder-kanban";
export const projectRootId = (projectId: string): string => `root:${projectId}`;

// Where the records sit: the state's lists.
export const projectsOf = (s: AppState): Project[] => s.doraduza as unknown as Project[];
export const fileRootsOf = (s: AppState): FileRoot[] => s.fileRoots as unknown as FileRoot[];
export const candidatesOf = (s: AppState): FolderCandidate[] => (s.folderCandidates as FolderCandidate[] | undefined) ?? [];
export const projectById = (s: AppState, id: string): Project | undefined => projectsOf(s).find((p) => p.id === id);

// A project that only exists as a folder: found in a storage, linked to nothing else yet.
export function folderOnlyProject(id: string, name: string, createdAt: string, lastActivity: string): Project {
  return {
    id,
    number: "",
    name,
    icon: "folder",
    createdAt,
    lastActivity,
    ownerId: "",
    memberIds: [],
    archived: false,
    variables: [],
    roles: [],
    outlookFolderIds: [],
    links: { outlook: "none", sharedMailbox: false, channel: false, notes: "none" },
    folderOnly: true,
  };
}

// The colour of a project without one: a hash of its id picks it.
export function iconColorOf(p: Pick<Project, "id" | "iconColor">): PaletteColor {
  if (p.iconColor && (PALETTE as readonly string[]).includes(p.iconColor)) return p.iconColor;
  let h = 0;
  for (let i = 0; i < p.id.length; i++) h = (h * 31 + p.id.charCodeAt(i)) | 0;
  return PALETTE[Math.abs(h) % PALETTE.length];
}

// The company setup record as far as projects read it.
export interface CompanySetup {
  doraduzaStorage?: StorageLocation;
  createDoraduza?: "members" | "owners" | "listed";
  createDoraduzaIds?: string[];
  editTemplates?: "members" | "owners" | "listed";
  editTemplatesIds?: string[];
  links?: Partial<ProjectLinks>;
  attachmentRule?: AttachmentRule;
  numberScheme?: string;
  folders?: FolderTree[];
  workflow?: Rec[];
  deadlineVariable?: string;
  modules?: Record<string, boolean>;
  teamNotebookId?: string;
  kindLabels?: Record<string, string>;
  stewardId?: string;
  [k: string]: unknown;
}

// "Street, 80331 City" → parts; anything else stays the street.
export function addressParts(address: string | undefined): { street?: string; postalCode?: string; city?: string } {
  const text = (address ?? "").trim();
  if (!text) return {};
  const m = /^(.*?),\s*(?:(\d{4,5})\s+)?([^,]+)$/.exec(text);
  if (!m) return { street: text };
  return { street: m[1].trim(), ...(m[2] ? { postalCode: m[2] } : {}), city: m[3].trim() };
}

export const companyAddress = (text: string, country: string): CompanyAddress => ({ street: "", postalCode: "", city: "", state: "", ...addressParts(text), country });

// The company's address as a record. Builds before this one kept the samples' address as one
// text ("Street 1, 71063 City"), with the country beside it on the company.
export function companyAddressOf(s: Pick<AppState, "company">): CompanyAddress | undefined {
  const raw = s.company.address as unknown;
  const country = typeof s.company.country === "string" ? s.company.country : "";
  if (typeof raw === "string") return raw.trim() ? companyAddress(raw, country) : undefined;
  if (!raw || typeof raw !== "object") return undefined;
  const a = raw as Record<string, unknown>;
  const text = (k: string) => (typeof a[k] === "string" ? (a[k] as string) : "");
  return { street: text("street"), postalCode: text("postalCode"), city: text("city"), state: text("state"), country: text("country") || country };
}

export const setupOf = (s: AppState): CompanySetup => (s.setup as CompanySetup | undefined) ?? {};
