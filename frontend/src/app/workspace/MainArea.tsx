// The main area: tab bar, view hints, the view in its boundary, the properties panel.
import { lazy, memo, startTransition, Suspense, useDeferredValue, useEffect, useMemo, useState, type ComponentType } from "react";

import { ErrorBoundary } from "../../frame/ErrorBoundary";
import { logMark } from "../../frame/log";
import { useSelector } from "../../frame/primitives/store";
import { paneWidth } from "../../frame/prefs";
import { windowBinding, type Route } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { useUIValue } from "../../frame/ui";
import { lazyOnce, slots } from "../../frame/slots";
import { hinweisStore } from "../../frame/notices/hinweise";
import { useSelect } from "../../state/store";
import { awaitView, hasViewFor, loadedView, loadView, type ViewProps } from "../../views/registry";
import { isPhone, tabTitle } from "../../frame/shared";
import { useLargeTitle } from "./PhoneNav";
import { TabBar } from "./TabBar";

let firstViewMarked = false;
export function FirstView() {
  useEffect(() => {
    if (firstViewMarked) return;
    firstViewMarked = true;
    requestAnimationFrame(() => {
      performance.mark("tn:first-view");
      logMark("Erste Ansicht");
      console.info(`[mark] tn:first-view ${performance.now().toFixed(1)}`);
      preloadViews();
    });
  }, []);
  return null;
}

function idle(f: () => void): void {
  if (typeof requestIdleCallback === "function") requestIdleCallback(f, { timeout: 5000 });
  else setTimeout(f, 200);
}
function preloadViews(): void {
  const order = ["files", "mail", "tasks", "calendar", "chat"];
  const next = () => {
    const tab = order.shift();
    if (!tab) return;
    const p = loadView(tab);
    (p ?? Promise.resolve()).then(() => idle(next), () => idle(next));
  };
  idle(next);
}

// A tab's module is rendered once it is there rather than through a suspending component: a
// suspended boundary holds its content back up to 300 ms after it showed its fallback. A module
// preloaded or loaded before is drawn in the click's own deferred pass; one that comes later is
// drawn as a transition too, in slices, not in one task.
function ViewSlot({ tab, ...props }: ViewProps & { tab: string }) {
  const [, loaded] = useState(0);
  const [failed, setFailed] = useState<unknown>(null);
  const View = loadedView(tab);
  useEffect(
    () =>
      awaitView(
        tab,
        View,
        () => startTransition(() => loaded((n) => n + 1)),
        (e) => setFailed(() => e),
      ),
    [tab, View],
  );
  // inside the view's boundary, which shows the fault
  if (failed) throw failed;
  if (!View) return <div className="loading" aria-busy="true" />;
  return (
    <>
      <View {...props} />
      <FirstView />
    </>
  );
}

function EmptyView({ tab }: { tab: string }) {
  return (
    <section className="view-empty" data-testid={`view-${tab}`}>
      <h2>{tabTitle(tab)}</h2>
      <p>{t("shell.nothingHereYet")}</p>
      <FirstView />
    </section>
  );
}

function ViewHints({ tab }: { tab: string }) {
  const AREAS: Record<string, string> = { mail: "mail", calendar: "kalender", tasks: "aufgaben", chat: "chat", notes: "notizen", contacts: "kontakte", files: "dateien" };
  const hints = useSelector(
    hinweisStore,
    (l) => l.filter((h) => h.bereich === AREAS[tab] && h.key.startsWith("auftrag:")),
    (a, b) => a.length === b.length && a.every((x, i) => x === b[i]),
  );
  const [Line, setLine] = useState<ComponentType<{ hinweis: (typeof hints)[number] }> | null>(null);
  useEffect(() => {
    if (hints.length && !Line) void import("../../frame/notices/Hinweis").then((m) => setLine(() => m.HinweisZeile));
  }, [hints.length, Line]);
  if (!hints.length || !Line) return null;
  return (
    <div className="view-hints">
      {hints.map((h) => (
        <Line key={h.id} hinweis={h} />
      ))}
    </div>
  );
}

function Peek({ projectId }: { projectId: string }) {
  const Module = slots.peek ? lazyOnce(slots.peek, lazy) : null;
  return (
    <aside className="props-peek" style={{ width: paneWidth("props-peek") }}>
      {Module && (
        <ErrorBoundary place="peek" inline>
          <Suspense fallback={null}>
            <Module projectId={projectId} />
          </Suspense>
        </ErrorBoundary>
      )}
    </aside>
  );
}

// The view follows the route as a deferred value: the tab bar answers a click at once, and the
// new view is rendered in a pass that yields to input and timers every few milliseconds instead
// of holding the page for a large list's first render.
export function MainArea({ route }: { route: Route }) {
  const shown = useDeferredValue(route);
  const exists = useSelect((s) => !shown.projectId || s.doraduza.some((p) => p.id === shown.projectId));
  const propsPeek = useUIValue("propsPeek");
  const phone = useMemo(() => isPhone() && !windowBinding(), []);
  const title = useLargeTitle(route.tab);
  const large = phone ? title : null;
  if (!exists) {
    return (
      <main className="main-area">
        <p className="not-found" data-testid="project-not-found">
          {t("common.projectNotFound")}
        </p>
      </main>
    );
  }
  return (
    <main className="main-area">
      {large && large.title}
      <TabBar route={route} />
      <ViewHints tab={shown.tab} />
      <div className="main-body" onScrollCapture={large?.onScroll}>
        <ViewArea route={shown} />
        {/* beside the view, not under it */}
        {shown.projectId && propsPeek && <Peek projectId={shown.projectId} />}
      </div>
    </main>
  );
}

// memo: the click's own render (with the previous route) leaves the shown view alone
const ViewArea = memo(function ViewArea({ route }: { route: Route }) {
  const key = `${route.scope}|${route.projectId ?? ""}|${route.tab}`;
  return (
    <div className="view">
      <ErrorBoundary key={key} place={`ansicht:${route.tab}`} inline>
        {hasViewFor(route.tab) ? <ViewSlot tab={route.tab} scope={route.scope} projectId={route.projectId} item={route.item} /> : <EmptyView tab={route.tab} />}
      </ErrorBoundary>
    </div>
  );
});
