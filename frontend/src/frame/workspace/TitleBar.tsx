// The title bar: brand or bound place, search, undo and redo, notices, update, account menu, window controls.
import { memo, useEffect } from "react";

import { platform } from "../platform";
import { createStore, useSelector } from "../primitives/store";
import { IconButton, type MenuItem } from "../primitives/primitives";
import { useTheme } from "../prefs";
import { currentRoute, formatRoute, showInMain, windowBinding } from "../route";
import { translate as t } from "../texts/texte";
import { openDialog, setPalette, toast, uiStore, useUIValue } from "../ui";
import { activityStore, hinweisStore, visibleActivities } from "../notices/hinweise";
import { getState, mePerson, store, useSelect } from "../../state/store";
const useHistory = store.useHistory;
import { doUndo, mod, openMenu, undoSource } from "./shared";
import { placeName } from "../../windows/place";

const maximised = createStore(false);

function WindowControls() {
  const w = platform.window;
  const max = useSelector(maximised, (m) => m);
  useEffect(() => {
    if (!w) return;
    let off: (() => void) | undefined;
    const read = () => w.isMaximized().then((m: boolean) => maximised.set(!!m), () => undefined);
    read();
    w.onResized(read).then((u: () => void) => (off = u), () => undefined);
    return () => off?.();
  }, [w]);
  if (!w) return null;
  const safe = (f: () => Promise<unknown>) => () => void f().catch((e: unknown) => console.warn("[Fenster]", e));
  return (
    <div className="window-controls">
      <IconButton label={t("shell.minimize")} onClick={safe(w.minimize)}>
        –
      </IconButton>
      <IconButton label={t(max ? "shell.restore" : "shell.maximize")} onClick={safe(w.toggleMaximize)}>
        {max ? "❐" : "□"}
      </IconButton>
      <IconButton label={t("common.close")} className="close" onClick={safe(w.close)}>
        ×
      </IconButton>
    </div>
  );
}

function accountMenu(theme: string, toggleTheme: () => void): MenuItem[] {
  const me = mePerson(getState());
  const desktop = platform.kind === "desktop";
  const items: MenuItem[] = [
    { label: me?.email ?? t("shell.localMode"), disabled: true },
    { divider: true },
    { label: t(theme === "dark" ? "shell.lightTheme" : "shell.darkTheme"), run: toggleTheme },
    { label: t("common.mySettings"), opens: true, run: () => openDialog({ type: "personal-setup" }) },
    { label: t("common.companySettings"), opens: true, run: () => openDialog({ type: "company-setup" }) },
    { label: t("shell.automations"), opens: true, run: () => openDialog({ type: "automations" }) },
    { divider: true },
    { label: t("help.tour"), run: () => openDialog({ type: "tour" }) },
    { label: t("access.title"), opens: true, run: () => openDialog({ type: "full-access" }) },
  ];
  if (desktop) items.push({ divider: true }, { label: t("update.checkForUpdates"), run: () => openDialog({ type: "update" }) });
  items.push({ label: t("about.menu"), opens: true, run: () => openDialog({ type: "about" }) });
  if (desktop) items.push({ label: t("logzip.save"), run: () => void saveZipWithToasts() });
  items.push({ divider: true }, { label: t("common.signOut"), run: () => openDialog({ type: "sign-out" }) });
  return items;
}

async function saveZipWithToasts(): Promise<void> {
  const { saveLogBundle } = await import("../diagnostics");
  toast(t("logzip.saving"));
  const r = await saveLogBundle(undefined, uiStore.get().appUpdate);
  toast("path" in r ? t("logzip.saved", { path: r.path }) : t("logzip.failed", { error: r.error }));
}

// The bound place of a secondary window: the project's name, or the area's.
function BoundTitle() {
  const b = windowBinding();
  const name = useSelect((s) => placeName(s, b) || (b?.kind === "project" ? b.id : ""));
  return (
    <span className="bound-title truncate">
      <span className={b?.kind === "project" ? "project-icon" : b?.scope === "company" ? "company-icon" : "avatar"} />
      {name}
    </span>
  );
}

export const TitleBar = memo(function TitleBar({ lang }: { lang: string }) {
  const [theme, toggleTheme] = useTheme();
  const notices = useSelector(hinweisStore, (l) => l.length);
  const activities = useSelector(activityStore, (l) => visibleActivities(l).length);
  const appUpdate = useUIValue("appUpdate");
  useHistory();
  const secondary = windowBinding() !== null;
  const w = platform.window;
  const onEmpty = (e: React.MouseEvent) => !(e.target as HTMLElement).closest("button, a, input, [role=menu]");
  const contextItems = (): MenuItem[] => [
    ...(w
      ? [
          { label: t(maximised.get() ? "shell.restore" : "shell.maximize"), run: () => void w.toggleMaximize().catch(() => undefined) },
          { label: t("shell.minimize"), run: () => void w.minimize().catch(() => undefined) },
          { label: t("common.close"), shortcut: "Alt F4", run: () => void w.close().catch(() => undefined) },
          { divider: true },
        ]
      : []),
    { label: t("shell.search"), shortcut: `${mod}K`, run: () => setPalette(true) },
    { label: t("common.undo"), disabled: !undoSource.canUndo(), run: () => doUndo(false) },
    { label: t("shell.redo"), disabled: !undoSource.canRedo(), run: () => doUndo(true) },
    { label: t(theme === "dark" ? "shell.lightTheme" : "shell.darkTheme"), run: toggleTheme },
    { label: t("shell.keyboardShortcuts"), opens: true, run: () => setPalette(true) },
  ];
  return (
    <header
      className="titlebar"
      data-lang={lang}
      onMouseDown={(e) => {
        if (e.button === 0 && e.detail === 1 && onEmpty(e)) void w?.startDragging().catch(() => undefined);
      }}
      onDoubleClick={(e) => onEmpty(e) && void w?.toggleMaximize().catch(() => undefined)}
      onContextMenu={(e) => {
        if (!onEmpty(e)) return;
        e.preventDefault();
        openMenu(contextItems(), e.clientX, e.clientY);
      }}
    >
      {secondary && <BoundTitle />}
      {!secondary && (
        <a className="brand" href="#/personal/mail" aria-label="Tolvenar Doraduza">
          <img src="/doraduza-mark.svg" alt="" width={22} height={22} />
          <b>Tolvenar</b> <span>Doraduza</span>
        </a>
      )}
      <div className="spacer" />
      <button className="search-btn" onClick={() => setPalette(true)} data-tip={t("shell.search")}>
        {t("shell.search")} <kbd>{`${mod}K`}</kbd>
      </button>
      <IconButton label={t("common.undo")} disabled={!undoSource.canUndo()} onClick={() => doUndo(false)}>
        ↶
      </IconButton>
      <IconButton label={t("shell.redo")} disabled={!undoSource.canRedo()} onClick={() => doUndo(true)}>
        ↷
      </IconButton>
      {notices + activities > 0 && (
        <IconButton label={t("hw.title")} testId="notices-button" onClick={() => openDialog({ type: "notices" })}>
          <span className="badge">{notices + activities}</span>
        </IconButton>
      )}
      {(appUpdate.phase === "ready" || appUpdate.phase === "installing") && (
        <IconButton label={t("update.title", { version: appUpdate.version ?? "" })} onClick={() => openDialog({ type: "update" })}>
          ⭳
        </IconButton>
      )}
      {secondary ? (
        <button className="btn ghost" onClick={() => showInMain(formatRoute(currentRoute()))}>
          {t("fenster.showInMain")}
        </button>
      ) : (
        <IconButton label={t("shell.automations")} onClick={() => openDialog({ type: "automations" })}>
          ⚙
        </IconButton>
      )}
      {!secondary && (
        <button
          className="account-btn"
          aria-label={t("shell.account")}
          data-tip={t("shell.account")}
          data-testid="account-button"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            openMenu(accountMenu(theme, toggleTheme), r.right - 240, r.bottom + 4);
          }}
        >
          <span className="avatar" />
        </button>
      )}
      <WindowControls />
    </header>
  );
});
