// What the sign-in layer gives the frame: its two layers, the about and update dialogs, sign-out,
// reopening the setup, the reminder watch, and which tabs show (modules and my hidden tabs).
import { registerEntries } from "../frame/entries";
import { setTabFilter, tabFiltersChanged } from "../frame/route";
import { registerDialog, registerSlots } from "../frame/slots";
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { runOp } from "../state/op";
import { getState, onStateChange, undoThis, type AppState } from "../state/store";
import { reopenSetup, signinChoices, signOut } from "./index";
import { hiddenTabsOf, setTabHiddenOp, tabHideable, tabShown } from "./modules";
import "../presets/register";

registerDialog("about", () => import("./AboutDialog"));
registerDialog("update", () => import("./UpdateDialog"));
registerEntries({
  signinLayer: () => import("./SigninLayer"),
  signinChoices,
  onboardingLayer: () => import("./Onboarding"),
  signOut,
  reopenSetup,
  startReminders: () => {
    let stop: (() => void) | null = null;
    let live = true;
    void import("./reminders").then((m) => {
      if (live) stop = m.startReminders(getState, (cb) => onStateChange(() => cb()));
    });
    return () => {
      live = false;
      stop?.();
    };
  },
});

setTabFilter((tab) => tabShown(getState(), tab));
const shownKey = (s: AppState) => JSON.stringify([(s.setup as { modules?: unknown } | undefined)?.modules ?? null, (s.graph as { available?: unknown } | undefined)?.available ?? null, hiddenTabsOf(s)]);
let lastShown = "";
onStateChange((_old, next) => {
  const k = shownKey(next);
  if (k === lastShown) return;
  lastShown = k;
  tabFiltersChanged();
});
registerSlots({
  tabHide: (tab, tabs) =>
    tabHideable(tab)
      ? {
          label: t("modules.hideTab"),
          disabled: tabs.length <= 1,
          run: () => {
            const r = runOp(setTabHiddenOp, { tab, hidden: true, tabs });
            if (r.ok) toast(t("modules.tabHidden", { name: t(`module.${tab}`) }), { label: t("common.undo"), run: undoThis() });
            else if (r.reason) toast(r.reason);
          },
        }
      : null,
});
