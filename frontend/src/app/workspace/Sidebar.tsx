// The sidebar: the person's and the company's area rows, its footer and its pane divider.
import { lazy, memo, Suspense, useEffect, useState } from "react";

import { platform } from "../../frame/platform";
import { PaneDivider, type MenuItem } from "../../frame/primitives/primitives";
import { paneWidth, PANES, setPaneWidth } from "../../frame/prefs";
import { areaHash, navigate, openAreaWindow, windowsSupported, type Route, type Scope } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { openDialog } from "../../frame/ui";
import { lazyOnce, slots } from "../../frame/slots";
import { mePerson, useSelect } from "../../state/store";
import { openMenu } from "../../frame/shared";
import { dropsText, onTextDrop } from "../../palette/paste";

function SidebarPane({ route }: { route: Route }) {
  const Module = lazyOnce(slots.sidebarPane!, lazy);
  return (
    <Suspense fallback={null}>
      <Module route={route} />
    </Suspense>
  );
}

// `drawer`: shown in the phone's navigation drawer, without its own width and divider.
export const Sidebar = memo(function Sidebar({ route, drawer = false }: { route: Route; drawer?: boolean }) {
  const company = useSelect((s) => s.company?.name || null);
  const me = useSelect((s) => mePerson(s)?.name ?? null);
  const [width, setWidth] = useState(() => paneWidth("sidebar"));
  useEffect(() => {
    if (!drawer) document.documentElement.style.setProperty("--app-sidebar-w", `${width}px`);
  }, [width, drawer]);
  const canWindows = windowsSupported(platform.kind, platform.caps.mobile);
  const row = (scope: Scope, name: string) => {
    const active = !route.projectId && route.scope === scope;
    const items: MenuItem[] = [
      ...(canWindows
        ? [{ label: t("fenster.open"), run: () => void openAreaWindow(scope, name, areaHash(scope)) }]
        : []),
      scope === "personal"
        ? { label: t("common.mySettings"), opens: true, run: () => openDialog({ type: "personal-setup" }) }
        : { label: t("common.companySettings"), opens: true, run: () => openDialog({ type: "company-setup" }) },
      ...(scope === "company" ? [{ label: t("common.templates"), run: () => navigate({ scope, tab: "templates" }) }] : []),
    ];
    return (
      <button
        className={`area-row${active ? " active" : ""}`}
        data-testid={`area-${scope}`}
        onClick={() => navigate({ scope })}
        onAuxClick={(e) => e.button === 1 && canWindows && void openAreaWindow(scope, name, areaHash(scope))}
        onContextMenu={(e) => {
          e.preventDefault();
          openMenu(items, e.clientX, e.clientY);
        }}
      >
        <span className={scope === "personal" ? "avatar" : "company-icon"} />
        <span className="truncate">{name}</span>
      </button>
    );
  };
  return (
    <aside className={`sidebar${drawer ? " in-drawer" : ""}`} style={drawer ? undefined : { width }} onDragOver={(e) => dropsText(e)} onDrop={(e) => onTextDrop(e)}>
      <nav className="areas">
        {row("personal", me ?? t("shell.myArea"))}
        {row("company", company ?? t("common.company"))}
      </nav>
      <div className="sidebar-pane">
        {slots.sidebarPane && <SidebarPane route={route} />}
      </div>
      <footer className="sidebar-footer">
        <button className="btn ghost" onClick={() => openDialog({ type: "new-project" })}>
          {t("common.newProject")}
        </button>
        <button className="btn ghost" onClick={() => openDialog({ type: "project-folders" })}>
          {t("sidebar.addProjectFolder")}
        </button>
        <button className="btn ghost" onClick={() => navigate({ scope: "company", tab: "templates" })}>
          {t("common.templates")}
        </button>
      </footer>
      {!drawer && (
        <PaneDivider
          label={t("shell.resizeSidebar")}
          width={width}
          min={PANES.sidebar.min}
          max={PANES.sidebar.max}
          onChange={(w) => setWidth(setPaneWidth("sidebar", w))}
        />
      )}
    </aside>
  );
});
