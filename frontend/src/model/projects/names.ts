// Project names: the name rule (a project name is a folder name) and the names of the
// project's objects derived from it.
import { translate } from "../../frame/texts/texte";
import "./texts";

export type ObjectKind = "folder" | "channel" | "notebook" | "section" | "title" | "outlook";

// The nine characters no folder name may hold.
export const FOLDER_CHARS = "\\/:*?\"<>|";
const CHANNEL_CHARS = "~#%&*{}+/\\:<>?|'\"";
const NOTE_CHARS = "?*\\/:<>|&#'%~\"";
const LIMITS: Record<ObjectKind, number> = { folder: 255, channel: 50, notebook: 128, section: 50, title: Infinity, outlook: Infinity };
const CHARS: Record<ObjectKind, string> = { folder: FOLDER_CHARS, channel: CHANNEL_CHARS, notebook: NOTE_CHARS, section: NOTE_CHARS, title: "", outlook: "" };

const esc = (chars: string) => chars.replace(/[\\\]^-]/g, "\\$&");
const runOf = (chars: string) => new RegExp(`[${esc(chars)}]+`, "g");

// Trimmed, runs of white space as one blank.
export const singleSpaced = (text: string): string => text.replace(/\s+/g, " ").trim();

function cut(text: string, limit: number): string {
  if (!Number.isFinite(limit)) return text;
  return [...text].slice(0, limit).join("").trim();
}

// The name without the "new project" fallback: "" when nothing is left.
export function deriveName(kind: ObjectKind, name: string): string {
  let s = CHARS[kind] ? name.replace(runOf(CHARS[kind]), " ") : name;
  s = kind === "title" || kind === "outlook" ? s.trim() : singleSpaced(s);
  const strip = (t: string) => (kind === "channel" ? t.replace(/^[_.\s]+/, "").replace(/[.\s]+$/, "") : t);
  s = strip(s);
  s = strip(cut(s, LIMITS[kind]));
  return s;
}

export function objectName(kind: ObjectKind, name: string): string {
  return deriveName(kind, name) || translate("pj.newProject");
}

// A name that can stand as one path segment: the folder derivation, and nothing that names
// the folder itself or its parent. Null when no folder may be planned under that name.
export function segmentName(name: string): string | null {
  const s = deriveName("folder", name);
  return s === "" || s === "." || s === ".." ? null : s;
}

const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;

// The name rule, checked on the trimmed name; the first reason, or null when the name may stand.
export function nameProblem(name: string, otherNames: readonly string[] = []): string | null {
  const n = singleSpaced(name);
  if (!n) return translate("pj.err.nameMissing");
  const bad = [...new Set([...n].filter((c) => FOLDER_CHARS.includes(c)))];
  if (bad.length) return translate("pj.err.badChars", { chars: bad.join(" ") });
  if (n.endsWith(".")) return translate("pj.err.trailingDot");
  if (RESERVED.test(n) || n.startsWith("~$") || n.startsWith(".")) return translate("pj.err.reserved");
  if ([...n].length > 200) return translate("pj.err.tooLong");
  const low = n.toLowerCase();
  if (otherNames.some((o) => singleSpaced(o).toLowerCase() === low)) return translate("pj.err.nameTaken");
  return null;
}
