// What there is to see of each automation: where it stands, what it lacks, when it runs next,
// and whether something keeps it from running as it should. The start-up counts those and keeps
// one notice about them while there are any.
import { openDialog } from "../frame/ui";
import { behoben, melde } from "../frame/notices/hinweise";
import { translate as t } from "../frame/texts/texte";
import { store, type AppState } from "../state/store";
import { trustedBuiltin } from "./builtins";
import { nextRun, parseCron } from "./cron";
import { approvalState, approvedForMe, effectiveTrigger, fingerprint, isActive, listDefinitions, type ApprovalState, type Listed } from "./definitions";
import { isPaused, missingFor, runsOf, type Run } from "./engine";

export interface AutomationView {
  listed: Listed;
  active: boolean;
  approval: ApprovalState;
  // shared and not approved by me in its current form
  notMine: boolean;
  paused: boolean;
  missing: string[];
  lastRun: Run | null;
  nextRun: Date | null;
  // its last run failed, it waits for an approval, it is paused, or it calls what it may not
  problem: boolean;
}

export async function automationView(s: AppState, l: Listed, now = new Date()): Promise<AutomationView> {
  const fp = await fingerprint(l.def);
  const trusted = await trustedBuiltin(l.def);
  const notMine = l.scope !== "personal" && !trusted && !approvedForMe(s, l, fp);
  const approval = trusted ? null : approvalState(s, l, fp);
  const lastRun = runsOf(s, l.def.id).find((r) => r.status === "ok" || r.status === "error") ?? null;
  const missing = missingFor(l.def);
  const tr = effectiveTrigger(l.def);
  const cron = "schedule" in tr ? parseCron(tr.schedule) : null;
  const paused = isPaused(l.def.id);
  return {
    listed: l,
    active: l.def.enabled && (trusted || isActive(l, fp)),
    approval,
    notMine,
    paused,
    missing,
    lastRun,
    nextRun: cron && l.def.enabled ? nextRun(cron, now) : null,
    problem: lastRun?.status === "error" || paused || missing.length > 0 || notMine || approval === "approval" || approval === "gone",
  };
}

export const automationsView = (s: AppState, now = new Date()): Promise<AutomationView[]> => Promise.all(listDefinitions(s).map((l) => automationView(s, l, now)));

export const PROBLEMS_KEY = "automationen:probleme";
// The count of automations with a problem, as one notice that opens the automations; none, none.
export async function publishProblems(s: AppState = store.getState()): Promise<number> {
  const n = (await automationsView(s)).filter((v) => v.problem).length;
  if (!n) behoben(PROBLEMS_KEY);
  else melde({ key: PROBLEMS_KEY, bereich: "automationen", schwere: "warnung", was: t("automations.problemsNotice", { count: n }), aktionen: [{ label: t("automations.show"), run: () => openDialog({ type: "automations" }) }] });
  return n;
}
