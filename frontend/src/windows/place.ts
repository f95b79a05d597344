// The name of the place a window is bound to, as its title bar and window title show it.
import type { Binding } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { mePerson, type AppState } from "../state/store";

// "" for a project that the state does not hold (yet).
export function placeName(s: AppState, b: Binding): string {
  if (!b) return "";
  if (b.kind === "project") return s.doraduza.find((p) => p.id === b.id)?.name ?? "";
  if (b.scope === "company") return s.company?.name || t("common.company");
  return mePerson(s)?.name ?? t("shell.myArea");
}

// The key under which a window's placement and owner are kept: the project id, or
// "bereich:" + scope; "main" for the main window.
export function ownerOf(b: Binding): string {
  if (!b) return "main";
  return b.kind === "project" ? b.id : `bereich:${b.scope}`;
}
