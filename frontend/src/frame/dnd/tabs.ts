// Drops on the tabs of the tab bar: every tab springs open while hovered; the areas that own a
// tab add what a drop on it does.
import { navigate, type Route } from "../route";
import { translate as t } from "../texts/texte";
import { tabTitle } from "../workspace/shared";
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
