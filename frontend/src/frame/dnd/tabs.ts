// Drops on the tabs of the tab bar: every tab springs open while hovered; the areas that own a
// tab add what a drop on it does.
import type { MenuItem } from "../primitives/primitives";
import { currentRoute, navigate, type Route } from "../route";
import { translate as t } from "../texts/texte";
import { tabTitle } from "../shared";
import { useDropTarget, type Drag, type DropOffer } from "./index";

export type TabDropRule = (drag: Drag, place: Pick<Route, "scope" | "projectId">) => Omit<DropOffer, "key" | "el" | "spring"> | null;

const rules = new Map<string, TabDropRule>();
export function registerTabDrop(tab: string, rule: TabDropRule): () => void {
  rules.set(tab, rule);
  return () => void (rules.get(tab) === rule && rules.delete(tab));
}

export function tabOffer(tab: string, el: Element, drag: Drag, route: Pick<Route, "scope" | "projectId">): DropOffer | null {
  if (drag.kind === "project") return null;
  const spring = () => navigate({ tab });
  const own = rules.get(tab)?.(drag, route);
  if (own) return { ...own, key: `tab:${tab}`, el, spring };
  return { key: `tab:${tab}`, label: t("dnd.openTab", { tab: tabTitle(tab) }), el, spring };
}

// The tab bar's drop target; tabs carry data-tab.
export function useTabDrops(route: Route): (el: HTMLElement | null) => void {
  return useDropTarget({
    resolve: (under, drag) => {
      const el = under.closest<HTMLElement>("[data-tab]");
      return el ? tabOffer(el.dataset.tab!, el, drag, route) : null;
    },
  });
}

// What the files tab answers before its own rule may run: it needs a project with storage, or the
// personal area. Its owner's rule returns this refusal when it is not null.
export function filesTabRefusal(state: any, place: Pick<Route, "scope" | "projectId">): { label: string } | null {
  if (!place.projectId) return place.scope === "personal" ? null : { label: t("dnd.openAProjectFirst") };
  const root = (state?.fileRoots ?? []).find((r: any) => r?.kind === "project" && r.projectId === place.projectId);
  return root?.storage ? null : { label: t("dnd.projectHasNoStorage") };
}

// --- the "send to" menu and the project an action needs --------------------------------------------
const SEND_TABS = ["mail", "tasks", "calendar", "files", "contacts", "notes", "chat"];
const MOVABLE = new Set(["task", "event", "contact", "note", "mailFolder"]);

// The project picker of the project views: title, subtitle and the projects left out.
export type ProjectPicker = (o: { title: string; subtitle?: string; exclude?: string[] }) => Promise<string | null>;
let picker: ProjectPicker | null = null;
export const setProjectPicker = (p: ProjectPicker | null) => void (picker = p);
// What moving the dragged items into a project does; the areas owning the kinds set it.
let mover: ((drag: Drag, projectId: string) => void) | null = null;
export const setProjectMover = (m: ((drag: Drag, projectId: string) => void) | null) => void (mover = m);

export interface SendToOptions {
  exclude?: string[];
  place?: Pick<Route, "scope" | "projectId">;
}
// One entry per tab whose drop applies to the drag (tab title, ": ", its label), then the move.
export function sendToMenu(drag: Drag, o: SendToOptions = {}): MenuItem {
  const place = o.place ?? currentRoute();
  const items: MenuItem[] = [];
  for (const tab of SEND_TABS) {
    if (o.exclude?.includes(tab)) continue;
    const offer = rules.get(tab)?.(drag, place);
    if (offer?.run) items.push({ label: `${tabTitle(tab)}: ${offer.label}`, run: () => void offer.run!(drag) });
  }
  if (MOVABLE.has(drag.kind) && picker && mover)
    items.push({
      label: t("dnd.moveToProject"),
      opens: true,
      run: async () => {
        const id = await picker!({ title: t("dnd.moveToProject"), exclude: place.projectId ? [place.projectId] : [] });
        if (id) mover!(drag, id);
      },
    });
  return { label: t("common.sendTo"), items, disabled: items.length === 0 };
}

// The project of a dragged item, where the state knows one.
export function projectOfItem(state: any, item: { kind: string; id: string }): string | null {
  const find = (list: any[] | undefined, id: string) => (list ?? []).find((x) => x?.id === id);
  switch (item.kind) {
    case "task":
    case "event":
      return find(item.kind === "task" ? state.tasks : state.events, item.id.split("@")[0])?.projectId ?? null;
    case "mail":
      return state.conversations?.[item.id] ?? find(state.mails, item.id)?.projectId ?? null;
    case "file": {
      const f = find(state.files, item.id);
      return (f && find(state.fileRoots, f.rootId)?.projectId) ?? null;
    }
    case "note": {
      const page = find(state.pages, item.id);
      const section = page && find(state.sections, page.sectionId);
      return (section && find(state.notebooks, section.notebookId)?.projectId) ?? page?.projectId ?? null;
    }
    case "contact":
      return (find(state.contacts, item.id)?.projectIds ?? [])[0] ?? null;
  }
  return null;
}

// The routed project, else the first dragged item's, else the person picks one.
export async function projectForDrop(state: unknown, drag: Drag, routed: string | null = currentRoute().projectId): Promise<string | null> {
  if (routed) return routed;
  const first = drag.items[0];
  const own = first ? projectOfItem(state, first) : null;
  if (own) return own;
  if (!picker) return null;
  return picker({ title: t("dnd.whichProject"), subtitle: drag.items.length === 1 ? drag.items[0].title : undefined });
}
