// The bounds of every text a run keeps or hands on (its error, result, log lines, calls and
// notice): cut where the text leaves the sandbox, so a run that throws or logs megabytes leaves
// no megabytes in the page, the saved state or an answer of the local interface.
import { boundText } from "../frame/bound";

export const LOG_LINE_CHARS = 2000;
export const ERROR_CHARS = 2000;
export const NOTICE_CHARS = 300;
// an operation's or a folder's name is short; longer ones are cut before they cross
export const NAME_CHARS = 200;

export { boundText };

// What of a notice's options crosses: an error level and a folder (a path, or {path, projectId,
// area}), each text bounded; anything else the code put there stays inside.
export type NoticeOptions = { level?: "error"; folder?: string | { path?: string; projectId?: string; area?: string } };
export function noticeOptions(o: unknown): NoticeOptions {
  if (typeof o !== "object" || o === null) return {};
  const { level, folder } = o as { level?: unknown; folder?: unknown };
  const out: NoticeOptions = level === "error" ? { level: "error" } : {};
  const text = (v: unknown) => (typeof v === "string" ? boundText(v, LOG_LINE_CHARS) : undefined);
  if (typeof folder === "string") out.folder = text(folder);
  else if (typeof folder === "object" && folder !== null) {
    const f = folder as Record<string, unknown>;
    out.folder = Object.fromEntries(["path", "projectId", "area"].flatMap((k) => (typeof f[k] === "string" ? [[k, text(f[k])]] : [])));
  }
  return out;
}
