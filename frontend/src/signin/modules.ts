// Which tabs show: a tab of a module the company switched off is gone everywhere; each person may
// hide further tabs of optional modules for themselves (personal setting `hiddenTabs`).
import { registerTexts, translate as t } from "../frame/texts/texte";
import { defineOp, type OpResult } from "../state/op";
import { personalSetupOf, type AppState, type Rec } from "../state/store";
import { moduleOn } from "./firstrun";
import { MODULES } from "./records";
import { de, en } from "./texts";

registerTexts(de, en);

// the tab each switchable module brings; the time clock has none
export const MODULE_TABS: Record<string, string> = { tasks: "tasks", chat: "chat", notes: "notes", insights: "insights" };
const TAB_MODULE = Object.fromEntries(Object.entries(MODULE_TABS).map(([m, tab]) => [tab, m]));

export const hiddenTabsOf = (s: AppState): string[] => {
  const v = personalSetupOf(s, s.me)?.hiddenTabs;
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
};
export const tabHideable = (tab: string): boolean => tab in TAB_MODULE;

export function tabShown(s: AppState, tab: string): boolean {
  const m = TAB_MODULE[tab];
  if (!m) return true;
  return moduleOn(s, m) && !hiddenTabsOf(s).includes(tab);
}

// What the licence says where the company decided nothing: "off", "on" only by it, or nothing.
export function licenceHint(s: AppState, m: string): string | null {
  const own = (s.setup as Rec | undefined)?.modules;
  if (own && typeof own === "object" && !Array.isArray(own) && m in own) return null;
  const available = (s.graph as { available?: Record<string, unknown> } | undefined)?.available?.[m];
  if (available === false) return t("modules.notLicensed");
  if (available === true) return t("modules.fromLicence");
  return null;
}

export const setModuleOp = defineOp<{ module: string; on: boolean }>({
  name: "setModule",
  label: ({ module, on }) => t(on ? "modules.switchedOn" : "modules.switchedOff", { name: t(`module.${module}`) }),
  perform(d, { module, on }) {
    if (!(MODULES as readonly string[]).includes(module)) return { ok: false };
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" })) as Rec;
    const mods = setup.modules && typeof setup.modules === "object" && !Array.isArray(setup.modules) ? setup.modules : Object.fromEntries(MODULES.map((x) => [x, moduleOn(d as AppState, x)]));
    if (moduleOn(d as AppState, module) === on && module in mods) return { ok: false };
    setup.modules = { ...mods, [module]: on };
    return { ok: true };
  },
});

// Hiding refuses fixed tabs and the last one left of the place's tabs.
export const setTabHiddenOp = defineOp<{ tab: string; hidden: boolean; tabs: string[] }, OpResult>({
  name: "setTabHidden",
  label: ({ tab, hidden }) => t(hidden ? "modules.tabHidden" : "modules.tabShown", { name: t(`module.${TAB_MODULE[tab] ?? tab}`) }),
  perform(d, { tab, hidden, tabs }, ctx) {
    if (!tabHideable(tab)) return { ok: false, reason: t("modules.fixedTab") };
    const s = d as AppState;
    if (hidden && tabs.filter((x) => x !== tab && tabShown(s, x)).length === 0) return { ok: false, reason: t("modules.lastTab") };
    if (!d.personalSetup || typeof d.personalSetup !== "object" || Array.isArray(d.personalSetup)) d.personalSetup = {};
    const all = d.personalSetup as Record<string, Rec>;
    const e = (all[ctx.me] ??= { id: ctx.me });
    const now = hiddenTabsOf(s);
    const next = hidden ? [...new Set([...now, tab])] : now.filter((x) => x !== tab);
    if (next.length === now.length) return { ok: false };
    if (next.length) e.hiddenTabs = next;
    else delete e.hiddenTabs;
    return { ok: true };
  },
});
