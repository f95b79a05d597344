// The company preset format: a JSON text with a fixed `format` and `version`, and what it may hold.
// a loose JSON object of the preset (templates keep their own format)
export type Obj = Record<string, any>;

export const PRESET_FORMAT = "tolvenar.company-preset";
export const STATUS_KINDS = ["open", "active", "waiting", "done", "canceled"] as const;
export const PRESET_MODULES = ["tasks", "chat", "notes", "time", "insights"] as const;
export const BEHAVIORS = ["std.task-from-mail.complete-mail", "pref.mail.counts-as-open", "pref.inbox.hide-assigned"] as const;
// The settings a preset can bring, in the order the plan lists them.
export const SETTINGS = ["numberScheme", "folders", "region", "currency", "attachmentRule", "inboxPattern", "links", "absenceCategories", "deadlineVariable", "docTemplatesFolder"] as const;
export type Setting = (typeof SETTINGS)[number];

export interface PresetStatus {
  name: string;
  kind: (typeof STATUS_KINDS)[number];
  icon?: string;
  color?: string;
  isDefault?: boolean;
  review?: boolean;
  actionable?: boolean;
}
export interface FolderTree {
  name: string;
  children?: FolderTree[];
}
export interface Preset {
  format: typeof PRESET_FORMAT;
  version: 1;
  id: string;
  name: string;
  description?: string;
  icon?: string;
  lang?: "de" | "en";
  workflow?: PresetStatus[];
  kindLabels?: Record<string, string>;
  modules?: Record<string, boolean>;
  behavior?: Record<string, { enabled: boolean }>;
  numberScheme?: string;
  folders?: FolderTree[];
  region?: { country: string };
  currency?: string;
  attachmentRule?: { enabled: boolean; path: string; skipInlineImages?: boolean; emptyFolders?: boolean };
  inboxPattern?: string;
  links?: { outlook?: string; sharedMailbox?: boolean; channel?: boolean; notes?: string };
  absenceCategories?: string[];
  deadlineVariable?: string;
  docTemplatesFolder?: string;
  categories?: { displayName: string; color: string }[];
  templates?: Obj[];
}

// One application of a preset, as the company setup records it.
export interface PresetRecord {
  id: string;
  name: string;
  at: string;
  by: string;
}

const text = (v: unknown) => typeof v === "string" && v.trim() !== "";

// A preset, or nothing when the text is no JSON or lacks the format, version, id or name.
export function parsePreset(source: string): Preset | null {
  let v: unknown;
  try {
    v = JSON.parse(source);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const p = v as Obj;
  return p.format === PRESET_FORMAT && p.version === 1 && text(p.id) && text(p.name) ? (p as unknown as Preset) : null;
}
