// The first-run record of each person and its rules: which path and step the wizard shows,
// when the tour is offered and which tips are still due. Changes are recipes on a draft of the
// state, so the wizard, the samples and the local interface apply the same steps.
import { suggestNumber } from "../model/projects/ops";
import type { AppState } from "../state/store";
import { namePerson } from "../model/contacts/records";
import {
  FIRST_RUN_STEPS,
  MODULES,
  TIPS,
  TOUR,
  type FirstRun,
  type FirstRunPath,
  type PersonalSetup,
  type Tip,
} from "./records";

type S = AppState;
const iso = (now: Date | number) => new Date(now).toISOString();

// The presets the preset step offers; none until company presets exist.
let presetCount: () => number = () => 0;
export function setPresetSource(count: () => number): void {
  presetCount = count;
}

export function stepsOf(path: FirstRunPath): string[] {
  return FIRST_RUN_STEPS[path].filter((s) => s !== "preset" || presetCount() > 0);
}

function setups(s: S): Record<string, PersonalSetup> {
  return (s.personalSetup as Record<string, PersonalSetup> | undefined) ?? {};
}
function mySetup(s: S, create = false): PersonalSetup | null {
  if (!s.me) return null;
  if (create) {
    if (!s.personalSetup || typeof s.personalSetup !== "object") s.personalSetup = {};
    const all = s.personalSetup as Record<string, PersonalSetup>;
    all[s.me] ??= {};
    return all[s.me];
  }
  return setups(s)[s.me] ?? null;
}
export const firstRunOf = (s: S, userId: string = s.me): FirstRun | null => setups(s)[userId]?.firstRun ?? null;
const run = (d: S): FirstRun | null => mySetup(d)?.firstRun ?? null;

const setupOf = (s: S): Record<string, any> | null => (s.setup as Record<string, any> | undefined) ?? null;

export function companyExists(s: S): boolean {
  if (setupOf(s)?.completedAt) return true;
  const docs = (s.microsoft365 as { documents?: Record<string, unknown> } | undefined)?.documents;
  return !!docs && Object.prototype.hasOwnProperty.call(docs, "einrichtung.json");
}

export function detectPath(s: S, localMode: boolean): FirstRunPath {
  if (localMode) return "local";
  return companyExists(s) ? "member" : "owner";
}

export function beginFirstRun(d: S, path: FirstRunPath, now: Date | number): void {
  const old = run(d);
  if (old && old.path !== "demo" && !old.doneAt && !old.skippedAt) return;
  const own = mySetup(d);
  const born = !!own?.completedAt && path !== "demo";
  const steps = stepsOf(path);
  const rec: FirstRun = {
    path,
    step: born ? (steps[steps.length - 1] ?? null) : (steps[0] ?? null),
    startedAt: iso(now),
    doneAt: born ? iso(now) : null,
    skippedAt: null,
    skipped: [],
    presetId: null,
    tour: old?.tour ?? { seen: [] },
    tips: old?.tips ?? { seen: [] },
  };
  if (old?.itAddress) rec.itAddress = old.itAddress;
  mySetup(d, true)!.firstRun = rec;
}

// The person's own name from the wizard: the person (initials with it) and the personal root.
export function renameMe(d: S, name: string): void {
  const p = d.people.find((x) => x.id === d.me);
  if (p) namePerson(p, name);
  const root = d.fileRoots.find((r) => r.kind === "personal" && r.ownerId === d.me);
  if (root) root.name = name;
}

export function setFirstRunPath(d: S, path: FirstRunPath): void {
  const r = run(d);
  if (!r) return;
  r.path = path;
  r.step = stepsOf(path)[0] ?? null;
  r.skipped = [];
}

export function goToStep(d: S, step: string): void {
  const r = run(d);
  if (r && stepsOf(r.path).includes(step)) r.step = step;
}

export function stepIndex(s: S): number {
  const r = firstRunOf(s);
  return r?.step ? stepsOf(r.path).indexOf(r.step) : -1;
}

export function nextStep(d: S, skip = false): void {
  const r = run(d);
  if (!r?.step) return;
  const steps = stepsOf(r.path);
  const at = steps.indexOf(r.step);
  r.skipped = r.skipped.filter((x) => x !== r.step);
  if (skip) r.skipped.push(r.step);
  if (at >= 0 && at < steps.length - 1) r.step = steps[at + 1];
}

export function prevStep(d: S): void {
  const r = run(d);
  if (!r?.step) return;
  const steps = stepsOf(r.path);
  const at = steps.indexOf(r.step);
  if (at > 0) r.step = steps[at - 1];
}

export function setPresetChoice(d: S, presetId: string | null): void {
  const r = run(d);
  if (r) r.presetId = presetId;
}

export function finishFirstRun(d: S, now: Date | number): void {
  const r = run(d);
  if (!r) return;
  if (r.path === "owner" || r.path === "local") {
    d.setup = { ...(setupOf(d) ?? {}) };
    const setup = d.setup as Record<string, any>;
    if (!setup.completedAt) {
      setup.completedAt = iso(now);
      setup.completedBy = d.me;
    }
  }
  const own = mySetup(d, true)!;
  own.completedAt ??= iso(now);
  r.doneAt = iso(now);
  r.step = "summary";
}

export function skipFirstRun(d: S, now: Date | number): void {
  const r = run(d);
  if (r) r.skippedAt = iso(now);
}

function restart(d: S, path: FirstRunPath): void {
  const r = run(d);
  if (!r) return;
  r.path = path;
  r.step = "role";
  r.doneAt = null;
  r.skippedAt = null;
  r.skipped = [];
}
export function reopenFirstRun(d: S, localMode: boolean, now: Date | number): void {
  if (!run(d)) beginFirstRun(d, detectPath(d, localMode), now);
  const r = run(d)!;
  restart(d, r.path === "local" ? "local" : detectPath(d, localMode));
}
export const reopenAsMember = (d: S) => restart(d, "member");

// --- what shows ----------------------------------------------------------------------------------
export function needsFirstRun(s: S): boolean {
  const r = firstRunOf(s);
  return !!r && r.path !== "demo" && !r.doneAt && !r.skippedAt;
}
export function tourOffered(s: S): boolean {
  const r = firstRunOf(s);
  if (!r || needsFirstRun(s)) return false;
  if (!(r.doneAt || r.skippedAt || r.path === "demo")) return false;
  return !r.tour.doneAt && !r.tour.skippedAt && !r.tour.chapter;
}
export function tipsActive(s: S): boolean {
  const r = firstRunOf(s);
  if (!r || !(r.doneAt || r.skippedAt) || r.tips.off || needsFirstRun(s)) return false;
  return TIPS.some((t) => !r.tips.seen.includes(t.id));
}
export const onboardingLayerActive = (s: S) => needsFirstRun(s) || tourOffered(s) || tipsActive(s);

export function pendingTips(s: S, route: { tab: string; scope: string; projectId: string | null }): Tip[] {
  const r = firstRunOf(s);
  if (!r) return [];
  const scope = route.projectId ? "project" : route.scope;
  return TIPS.filter((t) => !r.tips.seen.includes(t.id) && (t.tab === "*" || t.tab === route.tab) && (!t.scope || t.scope === scope));
}
export function markTipSeen(d: S, id: string): void {
  const r = run(d);
  if (r && !r.tips.seen.includes(id)) r.tips.seen.push(id);
}
export function setTipsOff(d: S, off: boolean): void {
  const r = run(d);
  if (!r) return;
  r.tips.off = off;
  if (!off) r.tips.seen = [];
}

// --- modules and the tour -------------------------------------------------------------------------
// The company's entry decides; without one, what Microsoft 365 makes available; else on.
export function moduleOn(s: S, name: string): boolean {
  const m = setupOf(s)?.modules;
  if (Array.isArray(m)) return m.includes(name);
  if (m && typeof m === "object" && name in m) return !!(m as Record<string, unknown>)[name];
  const available = (s.graph as { available?: Record<string, unknown> } | undefined)?.available;
  if (available && typeof available === "object" && typeof available[name] === "boolean") return available[name] as boolean;
  return true;
}

export function tourChapters(s: S): string[] {
  const setup = setupOf(s);
  const clockOn = (mySetup(s)?.timeClock as { on?: boolean } | undefined)?.on !== false;
  return TOUR.filter((c) => {
    if (c === "work") return moduleOn(s, "tasks");
    if (c === "sharedMail") return !!setup && setup.shareProjectMails !== false;
    if (c === "time") return moduleOn(s, "time") && clockOn;
    return true;
  });
}
export function openTourChapter(d: S, chapter: string): void {
  const r = run(d);
  if (!r) return;
  r.tour.chapter = chapter;
  if (!r.tour.seen.includes(chapter)) r.tour.seen.push(chapter);
}
export function finishTour(d: S, now: Date | number): void {
  const r = run(d);
  if (!r) return;
  r.tour.doneAt = iso(now);
}
export function skipTour(d: S, now: Date | number): void {
  const r = run(d);
  if (!r) return;
  r.tour.skippedAt = iso(now);
}
// The record of a person who never runs the first run: done at once, without tips.
export function ensureTourRecord(d: S, now: Date | number): void {
  if (run(d)) return;
  mySetup(d, true)!.firstRun = {
    path: "demo",
    step: "",
    startedAt: iso(now),
    doneAt: iso(now),
    skippedAt: null,
    skipped: [],
    tour: { seen: [] },
    tips: { seen: [], off: true },
  };
}

export function setItAddress(d: S, address: string | null): void {
  const r = run(d);
  if (r) r.itAddress = address;
}
export function markGuideCreated(d: S, now: Date | number): void {
  const r = run(d);
  if (r) r.guideAt = iso(now);
}
export function markChecked(d: S, now: Date | number): void {
  const r = run(d);
  if (r) r.checkedAt = iso(now);
}

// --- facts for the summary and the guide -----------------------------------------------------------
export const DEFAULT_STATUS_NAMES = { de: ["Backlog", "Zu erledigen", "In Bearbeitung", "Wartet extern", "Prüfung", "Abgeschlossen"], en: ["Backlog", "To do", "In progress", "Waiting on others", "Review", "Done"] };

export interface CompanyFacts {
  statuses: string[];
  templates: { name: string; variables: string[] }[];
  nextNumber: string | null;
  storage: string | null;
  modules: string[];
}
export function companyFacts(s: S, lang: "de" | "en" = "de"): CompanyFacts {
  const setup = setupOf(s);
  const wf = setup?.workflow as { name: string; kind?: string }[] | undefined;
  const statuses = Array.isArray(wf) && wf.length ? wf.filter((x) => x.kind !== "canceled").map((x) => x.name) : DEFAULT_STATUS_NAMES[lang];
  const templates = (s.templates ?? [])
    .filter((t) => !t.archived && t.active !== false)
    .map((t) => ({ name: String(t.name ?? ""), variables: ((t.variables ?? []) as { label?: string }[]).map((v) => String(v.label ?? "")) }));
  const st = setup?.doraduzaStorage as { label?: string; name?: string; path?: string } | undefined;
  return {
    statuses,
    templates,
    nextNumber: suggestNumber(s),
    storage: st ? (st.label ?? st.name ?? st.path ?? null) : null,
    modules: MODULES.filter((m) => moduleOn(s, m)),
  };
}
