// The title bar: brand or bound place, search, undo and redo, notices, update, account menu, window controls.
import { Download, Redo2, Search, Undo2, Workflow } from "lucide-react";
import { memo, useMemo } from "react";

import { platform } from "../../frame/platform";
import { useSelector } from "../../frame/primitives/store";
import { IconButton, type MenuItem } from "../../frame/primitives/primitives";
import { useTheme } from "../../frame/prefs";
import { currentRoute, formatRoute, showInMain, windowBinding } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { confirmAction, openDialog, progressToast, setPalette, toast, uiStore, useUIValue } from "../../frame/ui";
import { activityStore, hinweisStore, visibleActivities } from "../../frame/notices/hinweise";
import { getState, mePerson, store, useSelect } from "../../state/store";
const useHistory = store.useHistory;
import { doUndo, isPhone, mod, openMenu, undoSource } from "../../frame/shared";
import { PhoneContext } from "./PhoneNav";
import { placeName } from "../../windows/place";
import { entries } from "../../frame/entries";
import { barHandlers, maximised, WindowControls } from "../../frame/windowBar";

function accountMenu(theme: string, toggleTheme: () => void): MenuItem[] {
  const me = mePerson(getState());
  const desktop = platform.kind === "desktop";
  const real = store.getMode() === "real";
  const connect = real && !me?.email;
  const items: MenuItem[] = [
    { label: me?.email || t("shell.localMode"), disabled: true },
    { divider: true },
    { label: t(theme === "dark" ? "shell.lightTheme" : "shell.darkTheme"), run: toggleTheme },
    { label: t("common.mySettings"), opens: true, run: () => openDialog({ type: "personal-setup" }) },
    { label: t("common.companySettings"), opens: true, run: () => openDialog({ type: "company-setup" }) },
    ...(entries.reopenSetup && store.getMode() !== "demo" ? [{ label: t("einr.menu.reopen"), run: entries.reopenSetup }] : []),
    ...(() => {
      const open = real ? entries.setupProposals?.() : null;
      return open ? [{ label: t("stand.proposals.title"), opens: true, run: open }] : [];
    })(),
    { label: t("shell.automations"), opens: true, run: () => openDialog({ type: "automations" }) },
    { divider: true },
    { label: t("help.tour"), run: () => openDialog({ type: "tour" }) },
    { label: t(connect ? "access.connect" : "access.title"), opens: true, run: () => openDialog({ type: "full-access", connect }) },
  ];
  if (desktop) items.push({ label: t("shell.connections"), opens: true, run: () => openDialog({ type: "connections" }) });
  if (desktop) items.push({ divider: true }, { label: t("update.checkForUpdates"), run: () => openDialog({ type: "update" }) });
  items.push({ label: t("about.menu"), opens: true, run: () => openDialog({ type: "about" }) });
  if (desktop) items.push({ label: t("logzip.save"), run: () => void saveZipWithToasts() });
  if (real && !connect && entries.rebuild) items.push({ label: t("help.rebuild"), run: entries.rebuild });
  items.push({ divider: true });
  if (store.getMode() === "demo") items.push({ label: t("shell.resetSampleData"), opens: true, run: askResetSamples });
  items.push({ label: t("common.signOut"), run: () => (entries.signOut ? void entries.signOut() : openDialog({ type: "sign-out" })) });
  return items;
}

function askResetSamples(): void {
  const body = t(platform.kind === "desktop" ? "shell.allChangesInTheDemo" : "shell.allChangesInThisBrowser");
  confirmAction(t("shell.resetSampleData2"), t("shell.resetSampleData"), () => {
    store.resetDemo();
    toast(t("shell.sampleDataRestored"));
  }, { body, danger: true });
}

async function saveZipWithToasts(): Promise<void> {
  const { saveLogBundle } = await import("../../frame/diagnostics");
  const p = progressToast(t("logzip.saving"));
  const r = await saveLogBundle(undefined, uiStore.get().appUpdate);
  p.done("path" in r ? t("logzip.saved", { path: r.path }) : t("logzip.failed", { error: r.error }));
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
  const phone = useMemo(isPhone, []);
  const w = platform.window;
  const { onEmpty, onMouseDown, onDoubleClick } = barHandlers(w);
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
    { label: t("shell.keyboardShortcuts"), opens: true, run: () => window.dispatchEvent(new Event("tolvenar:shortcuts")) },
  ];
  return (
    <header
      className="titlebar"
      data-lang={lang}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
      onContextMenu={(e) => {
        if (!onEmpty(e)) return;
        e.preventDefault();
        openMenu(contextItems(), e.clientX, e.clientY);
      }}
    >
      {secondary && <BoundTitle />}
      {!secondary && phone && <PhoneContext />}
      {!secondary && !phone && (
        <a className="brand" href="#/personal/mail" aria-label="Tolvenar Doraduza">
          <img src="/doraduza-mark.svg" alt="" width={22} height={22} />
          <b>Tolvenar</b> <span>Doraduza</span>
        </a>
      )}
      <div className="spacer" />
      <button className="search-btn" onClick={() => setPalette(true)} data-tip={t("shell.search")} aria-label={phone ? t("shell.search") : undefined}>
        {phone ? <Search size={20} aria-hidden /> : <>{t("shell.search")} <kbd>{`${mod}K`}</kbd></>}
      </button>
      <IconButton label={t("common.undo")} disabled={!undoSource.canUndo()} onClick={() => doUndo(false)}>
        <Undo2 size={18} aria-hidden />
      </IconButton>
      <IconButton label={t("shell.redo")} disabled={!undoSource.canRedo()} onClick={() => doUndo(true)}>
        <Redo2 size={18} aria-hidden />
      </IconButton>
      {notices + activities > 0 && (
        <IconButton label={t("hw.title")} testId="notices-button" onClick={() => openDialog({ type: "notices" })}>
          <span className="badge">{notices + activities}</span>
        </IconButton>
      )}
      {(appUpdate.phase === "ready" || appUpdate.phase === "installing") && (
        <IconButton label={t("update.title", { version: appUpdate.version ?? "" })} onClick={() => openDialog({ type: "update" })}>
          <Download size={18} aria-hidden />
        </IconButton>
      )}
      {secondary ? (
        <button className="btn ghost" onClick={() => showInMain(formatRoute(currentRoute()))}>
          {t("fenster.showInMain")}
        </button>
      ) : phone ? null : (
        <IconButton label={t("shell.automations")} onClick={() => openDialog({ type: "automations" })}>
          <Workflow size={18} aria-hidden />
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
