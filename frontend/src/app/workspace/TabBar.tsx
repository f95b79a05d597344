// The tab bar of the routed place: tabs with colours, context menu, the overflow menu, actions.
import { AppWindow, PanelRight } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";

import { platform } from "../../frame/platform";
import { fittingTabs, IconButton } from "../../frame/primitives/primitives";
import {
  allowedTabs,
  absoluteLink,
  tabFilterStore,
  navigate,
  openAreaWindow,
  openProjectWindow,
  windowBinding,
  windowsSupported,
  type Route,
} from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { setPropsPeek, toast, uiStore } from "../../frame/ui";
import { copyText } from "../../frame/clipboard";
import { useTabDrops } from "../../frame/dnd/tabs";
import { slots } from "../../frame/slots";
import { useSelectOf } from "../../state/store";
import { useStore } from "../../frame/primitives/store";
import { TAB_COLOURS, openMenu, tabHash, tabTitle } from "../../frame/shared";

export const TabBar = memo(function TabBar({ route }: { route: Route }) {
  useStore(tabFilterStore);
  const tabs = allowedTabs(route.projectId ? "project" : route.scope);
  // counted from the lists they read, not at every change of the state (8,000 tasks at each)
  const counts = useSelectOf(["tasks", "buckets", "events", "doraduza", "setup", "me"], (s) => (slots.tabCount ? tabs.map((tab) => slots.tabCount!(s, tab, route)) : []), [route.scope, route.projectId, tabs.join("\n")]);
  const bar = useRef<HTMLDivElement>(null);
  const widths = useRef<number[]>([]);
  const [fit, setFit] = useState(tabs.length);
  const dropRef = useTabDrops(route);
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    let measured = false;
    const measure = () => {
      if (!measured) widths.current = [...el.querySelectorAll<HTMLElement>("[role=tab]")].map((x) => x.offsetWidth);
      measured = true;
      const actions = el.querySelector<HTMLElement>(".tab-actions")?.offsetWidth ?? 0;
      setFit(fittingTabs(widths.current, el.clientWidth - actions - 16, 90));
    };
    if (typeof ResizeObserver === "undefined") return measure();
    // the observer's first call comes after the frame's own layout, before it is painted: a change
    // of place forces no layout of its own
    const ro = new ResizeObserver(() => flushSync(measure));
    ro.observe(el);
    return () => ro.disconnect();
  }, [tabs.join(","), route.tab]);
  const shown = tabs.slice(0, fit);
  const hidden = tabs.slice(fit);
  const canWindows = windowsSupported(platform.kind, platform.caps.mobile) && !windowBinding();
  const openOwn = () => {
    const hash = tabHash(route, route.tab);
    if (route.projectId) void openProjectWindow(route.projectId, route.projectId, hash);
    else void openAreaWindow(route.scope, tabTitle(route.tab), hash);
  };
  return (
    <div
      className="tabbar"
      role="tablist"
      ref={(el) => {
        bar.current = el;
        dropRef(el);
      }}
    >
      {[...shown, ...hidden].map((tab, i) => (
        <button
          key={tab}
          role="tab"
          aria-selected={tab === route.tab}
          className={`tab tab-${TAB_COLOURS[tab] ?? "grey"}${tab === route.tab ? " active" : ""}${i >= fit ? " overflow" : ""}`}
          data-testid={`tab-${tab}`}
          data-tab={tab}
          onClick={() => navigate({ tab })}
          onContextMenu={(e) => {
            e.preventDefault();
            const hide = slots.tabHide?.(tab, tabs) ?? null;
            openMenu(
              [
                { label: t("common.open2"), run: () => navigate({ tab }) },
                {
                  label: t("common.copyLink"),
                  run: async () => {
                    if (await copyText(absoluteLink(tabHash(route, tab).slice(1)))) toast(t("common.linkCopied"));
                  },
                },
                ...(hide ? [hide] : []),
              ],
              e.clientX,
              e.clientY,
            );
          }}
        >
          {tabTitle(tab)}
          {counts[i] ? <span className="tab-count">{counts[i]}</span> : null}
        </button>
      ))}
      {hidden.length > 0 && (
        <button
          className="btn ghost more-tabs"
          data-testid="more-tabs"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openMenu(
              hidden.map((tab) => ({ label: tabTitle(tab), checked: tab === route.tab, run: () => navigate({ tab }) })),
              r.left,
              r.bottom + 4,
            );
          }}
        >
          {t("shell.moreTabs")}
        </button>
      )}
      <div className="spacer" />
      <span className="tab-actions">
      {canWindows && route.tab !== "files" && (
        <IconButton label={t("fenster.open")} onClick={openOwn} testId="open-own-window">
          <AppWindow size={18} aria-hidden />
        </IconButton>
      )}
      {route.projectId && (
        <IconButton label={t("common.properties")} onClick={() => setPropsPeek(!uiStore.get().propsPeek)}>
          <PanelRight size={18} aria-hidden />
        </IconButton>
      )}
      </span>
    </div>
  );
});
