// The phone's navigation: the title bar's context button (tab and place) that opens the drawer
// with the areas and projects, the back button to the company's projects, and the large title
// above the view that folds while the view is scrolled.
import { ChevronLeft, Menu as MenuIcon } from "lucide-react";
import { useEffect, useRef, useState, type UIEvent } from "react";

import { navigate, useRoute, type Route } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { setDrawer, useUIValue } from "../../frame/ui";
import { useSelect } from "../../state/store";
import { placeName } from "../../windows/place";
import { tabTitle } from "../../frame/shared";
import { Sidebar } from "./Sidebar";

// A project opened from the company's project list offers the way back to it.
let fromCompanyList = false;
let lastRoute: Route | null = null;
function trackOrigin(r: Route): void {
  const prev = lastRoute;
  lastRoute = r;
  if (!r.projectId) fromCompanyList = false;
  else if (prev && !prev.projectId && prev.scope === "company" && prev.tab === "projects") fromCompanyList = true;
  else if (prev?.projectId && prev.projectId !== r.projectId) fromCompanyList = false;
}

export function PhoneContext() {
  const route = useRoute();
  trackOrigin(route);
  const place = useSelect((s) => placeName(s, route.projectId ? { kind: "project", id: route.projectId } : { kind: "scope", scope: route.scope }));
  const number = useSelect((s) => (route.projectId ? (s.doraduza.find((p) => p.id === route.projectId)?.number as string | undefined) : undefined));
  const tab = tabTitle(route.tab);
  const where = [number, place].filter(Boolean).join(" ");
  return (
    <>
      {fromCompanyList && route.projectId && (
        <button className="icon-btn phone-back" aria-label={t("shell.backToProjects")} data-tip={t("shell.backToProjects")} data-testid="phone-back" onClick={() => navigate({ scope: "company", projectId: null, tab: "projects", item: null })}>
          <ChevronLeft size={22} aria-hidden />
        </button>
      )}
      <button className="phone-context" data-testid="phone-context" aria-label={t("shell.openNavigation", { tab, place: where })} onClick={() => setDrawer(true)}>
        <MenuIcon size={20} aria-hidden />
        <span className="phone-context-text">
          <b className="truncate">{tab}</b>
          <span className="truncate">{where}</span>
        </span>
      </button>
    </>
  );
}

// The drawer: the sidebar's areas, projects and footer over the page; a choice, the backdrop or
// Escape closes it.
export function Drawer({ route }: { route: Route }) {
  const open = useUIValue("drawer");
  const key = `${route.scope}|${route.projectId}|${route.tab}`;
  const shown = useRef(key);
  useEffect(() => {
    if (shown.current !== key) setDrawer(false);
    shown.current = key;
  }, [key]);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setDrawer(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
  if (!open) return null;
  return (
    <div className="drawer-backdrop" data-testid="drawer" onClick={(e) => e.target === e.currentTarget && setDrawer(false)}>
      <div className="drawer" role="dialog" aria-modal="true" aria-label={t("shell.navigation")}>
        <Sidebar route={route} drawer />
      </div>
    </div>
  );
}

const FOLD = 24;
const UNFOLD = 2;
const SHORT = 48;
// The large title with the tab's name; it folds once the view's list is scrolled past 24 pixels
// and unfolds at 2 or less; a press scrolls that list to the top.
export function useLargeTitle(tab: string) {
  const [folded, setFolded] = useState(false);
  const scroller = useRef<HTMLElement | null>(null);
  useEffect(() => setFolded(false), [tab]);
  const onScroll = (e: UIEvent) => {
    const el = e.target as HTMLElement;
    if (!(el instanceof HTMLElement) || el.scrollHeight - el.clientHeight < SHORT) return;
    scroller.current = el;
    if (el.scrollTop > FOLD) setFolded(true);
    else if (el.scrollTop <= UNFOLD) setFolded(false);
  };
  const title = (
    <h1
      className={`large-title${folded ? " folded" : ""}`}
      data-testid="large-title"
      onClick={() => scroller.current?.scrollTo({ top: 0 })}
    >
      {tabTitle(tab)}
    </h1>
  );
  return { title, onScroll };
}
