// The palette's entries for a query: the location entry, the commands, the state's items by
// kind, and the recent projects and files of an empty query.
import { findThread, parseTeamsLink } from "../model/chat/chat";
import type { AppState, Rec } from "../state/store";
import { allowedTabs, navigate, noteFileOpen, openProject, recentFiles, recentProjectIds } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { openDialog } from "../frame/ui";
import { goToLocation, isLinkOrPath, looksLikeLocation, resolveLocation } from "./locate";
import "./texts";
import { fileHit, KIND_TAB, searchState, type Hit, type Kind } from "./search";

export interface PaletteEntry {
  id: string;
  group: string;
  icon: string;
  title: string;
  hint?: string;
  kind?: Kind;
  projectId?: string | null;
  run: () => void;
}

export interface PaletteContext {
  // the person's modules and tabs: a hidden tab hides its kind and commands
  tabOn: (tab: string) => boolean;
  modLabel: string;
  timeClockOn?: boolean;
  clockIn?: () => void;
  restricted?: boolean;
  // the phone's chips: one kind, the current project
  kind?: Kind | null;
  projectId?: string | null;
  openShortcuts: () => void;
}

export const SHORTCUTS_EVENT = "tolvenar:shortcuts";

const modules = (s: AppState): Record<string, boolean> => ((s.setup as Rec | undefined)?.modules as Record<string, boolean> | undefined) ?? {};
export function tabOnIn(s: AppState): (tab: string) => boolean {
  const m = modules(s);
  const tabs = new Set(allowedTabs("company"));
  return (tab) => m[tab] !== false && tabs.has(tab);
}

export const GROUP: Record<Kind, string> = {
  project: "common.doraduza",
  task: "common.tasks",
  mail: "shell.emails",
  file: "common.files",
  contact: "common.contacts",
  person: "common.employees",
  note: "common.notes",
  event: "common.events",
};
const ICON: Record<Kind, string> = {
  project: "folder-kanban",
  task: "square-check",
  mail: "mail",
  file: "file",
  contact: "contact",
  person: "user",
  note: "notebook-pen",
  event: "calendar",
};

// Opens an item on its tab, in its project or area, selected.
function openHit(h: Hit, s: AppState): void {
  const tab = KIND_TAB[h.kind];
  switch (h.kind) {
    case "project":
      return openProject(h.id);
    case "contact":
      return navigate({ scope: "personal", tab: "contacts", item: h.id });
    case "person":
      return navigate({ scope: "company", tab: "people", item: h.id });
    case "event":
      return navigate({ scope: "personal", tab: "calendar", item: h.id });
    case "file": {
      const f = h.rec;
      const rootId = String(f.rootId ?? "");
      noteFileOpen({ id: h.id, name: h.title, rootId, rel: relOf(s, f), projectId: h.projectId ?? undefined, scope: h.scope, folder: h.folder });
    }
  }
  if (h.projectId) openProject(h.projectId, { tab, item: h.id });
  else navigate({ scope: h.scope ?? "personal", tab, item: h.id });
}

// The file's path below its root, for the recent list.
function relOf(s: AppState, f: Rec): string {
  const byId = new Map((s.files as Rec[]).map((x) => [x.id, x]));
  const names: string[] = [];
  let cur: Rec | undefined = f;
  for (let i = 0; cur && i < 64; i++) {
    names.unshift(String(cur.name ?? ""));
    cur = cur.parentId ? byId.get(cur.parentId as string) : undefined;
  }
  return names.join("/");
}

// The records of a few ids, found in one pass that ends once all are found: a map of every file
// (200,000 in a large company) held the palette's opening for over 100 ms.
export function recordsById(items: readonly Rec[], ids: readonly string[]): Map<string, Rec> {
  const wanted = new Set(ids);
  const out = new Map<string, Rec>();
  for (let i = 0; i < items.length && out.size < wanted.size; i++) if (wanted.has(items[i].id) && !out.has(items[i].id)) out.set(items[i].id, items[i]);
  return out;
}

const words = (q: string) => q.toLocaleLowerCase().split(/\s+/).filter(Boolean);

function commands(s: AppState, q: string, c: PaletteContext): PaletteEntry[] {
  const all: Array<[string, string, () => void, string?] | null> = [
    ["common.companySettings", "building-2", () => openDialog({ type: "company-setup" })],
    ["common.mySettings", "user-cog", () => openDialog({ type: "personal-setup" })],
    ["common.newProject", "folder-plus", () => openDialog({ type: "new-project" })],
    c.timeClockOn && c.clockIn ? ["shell.clockIn", "timer", c.clockIn] : null,
    c.tabOn("mail") ? ["common.inbox", "inbox", () => navigate({ scope: "personal", tab: "mail", item: null })] : null,
    c.tabOn("calendar") ? ["shell.myCalendar", "calendar", () => navigate({ scope: "personal", tab: "calendar", item: null })] : null,
    ["shell.keyboardShortcuts", "keyboard", c.openShortcuts, `${c.modLabel}/`],
  ];
  const w = words(q);
  return all
    .filter((x): x is [string, string, () => void, string?] => !!x)
    .map(([key, icon, run, hint]) => ({ id: `cmd:${key}`, group: "shell.commands", icon, title: t(key), hint, run }))
    .filter((e) => w.every((x) => e.title.toLocaleLowerCase().includes(x)));
}

function locationEntry(s: AppState, q: string): PaletteEntry | null {
  if (!looksLikeLocation(q)) return null;
  const path = q.trim().replace(/^"(.*)"$/, "$1");
  const teams = parseTeamsLink(path);
  if (teams && "thread" in teams) {
    const channel = findThread(s, teams.thread);
    if (!channel) return null;
    const hint = String((channel.projectId && (s.doraduza as Rec[]).find((p) => p.id === channel.projectId)?.name) || channel.name || "") || undefined;
    return { id: "locate", group: "locate.group", icon: "map-pin", title: t("locate.openPath", { path }), hint, run: () => void goToLocation(s, q) };
  }
  const loc = resolveLocation(s, q);
  // a link or path is offered even when it leads outside: going there says why
  if (loc.kind !== "project" && loc.kind !== "root" && !((loc.kind === "outside" || loc.kind === "container") && isLinkOrPath(q))) return null;
  const name =
    loc.kind === "project"
      ? String((s.doraduza as Rec[]).find((p) => p.id === loc.projectId)?.name ?? "")
      : loc.kind === "root"
        ? String((s.fileRoots as Rec[]).find((r) => r.id === loc.rootId)?.label ?? "")
        : "";
  return { id: "locate", group: "locate.group", icon: "map-pin", title: t("locate.openPath", { path }), hint: name || undefined, run: () => void goToLocation(s, q) };
}

const toEntry = (h: Hit, s: AppState): PaletteEntry => ({
  id: `${h.kind}:${h.id}`,
  group: GROUP[h.kind],
  icon: h.folder ? "folder" : ICON[h.kind],
  title: h.title,
  hint: h.hint,
  kind: h.kind,
  projectId: h.projectId,
  run: () => openHit(h, s),
});

export const fileEntry = (s: AppState, node: Rec): PaletteEntry => toEntry({ kind: "file", rec: node, ...fileHit(s, node) }, s);

export function paletteEntries(s: AppState, query: string, c: PaletteContext): PaletteEntry[] {
  const q = query.trim();
  const enabled = (k: Kind) => c.tabOn(KIND_TAB[k]);
  const wide = !!(c.restricted || c.kind || c.projectId);
  const only = { ...(c.kind ? { kinds: [c.kind] } : {}), projectId: c.projectId ?? null };
  // restricted to a kind or a project: its items, no commands
  const cmds = (query: string) => (c.kind || c.projectId ? [] : commands(s, query, c));
  if (!q && !wide) {
    const out: PaletteEntry[] = [];
    const projects = new Map((s.doraduza as Rec[]).map((p) => [p.id, p]));
    for (const id of recentProjectIds()) {
      const p = projects.get(id);
      if (!p || p.archived || out.length >= 5) continue;
      out.push({ id: `recent:${id}`, group: "projektwahl.recentDoraduza", icon: "folder-kanban", title: String(p.name ?? ""), hint: String(p.number ?? "") || undefined, kind: "project", projectId: id, run: () => openProject(id) });
    }
    const recentProjects = out.length > 0;
    if (c.tabOn("files")) {
      const recent = recentFiles();
      const files = recordsById(s.files as Rec[], recent.map((r) => r.id));
      const roots = new Map((s.fileRoots as Rec[]).map((r) => [r.id, r]));
      let n = 0;
      for (const r of recent) {
        const f = files.get(r.id);
        if (n >= 5 || !f || f.trashedAt || !r.rel) continue;
        const root = roots.get(r.rootId);
        const place = r.projectId ? String(projects.get(r.projectId)?.name ?? "") : String(root?.label ?? "");
        const parent = r.rel.split("/").slice(0, -1).pop();
        const hint = [place, parent].filter(Boolean).join(" › ") || undefined;
        const hit: Hit = { kind: "file", id: r.id, title: r.name, projectId: r.projectId ?? null, scope: r.scope, rec: f };
        out.push({ ...toEntry(hit, s), id: `recentfile:${r.id}`, group: "projektwahl.recentFiles", hint });
        n++;
      }
    }
    const items = searchState(s, "", { limit: 12, enabled })
      .filter((h) => !(recentProjects && h.kind === "project"))
      .map((h) => toEntry(h, s));
    return [...out, ...[...commands(s, "", c), ...items].slice(0, 12)];
  }
  if (!q) return searchState(s, "", { limit: 60, enabled, ...only }).map((h) => toEntry(h, s));
  const loc = locationEntry(s, q);
  const hits = searchState(s, q, { limit: wide ? 320 : 64, perKind: wide ? 40 : 8, enabled, ...only });
  return [...(loc ? [loc] : []), ...cmds(q), ...hits.map((h) => toEntry(h, s))];
}

// File-name hits of the index go after the last file entry; content hits at the end. Entries
// already listed are dropped, the others keep their order.
export function mergeLate(base: PaletteEntry[], names: PaletteEntry[], contents: PaletteEntry[]): PaletteEntry[] {
  const seen = new Set(base.map((e) => e.id));
  const fresh = names.filter((e) => !seen.has(e.id));
  let at = -1;
  base.forEach((e, i) => e.group === "common.files" && (at = i));
  const out = at < 0 ? [...base, ...fresh] : [...base.slice(0, at + 1), ...fresh, ...base.slice(at + 1)];
  return [...out, ...contents.filter((e) => !seen.has(e.id))];
}
