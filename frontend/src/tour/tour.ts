// The guided tour: which chapters show, what each says with the company's own facts, where its
// clips live, and the labelled changes of the tour record (opening, moving, finishing, skipping,
// postponing). The record itself and its rules live with the first run.
import "../palette/texts";
import { currentLanguage, translate as t, type Lang } from "../frame/texts/texte";
import { openDialog, toast } from "../frame/ui";
import { getState, mutate, type AppState } from "../state/store";
import {
  companyFacts,
  ensureTourRecord,
  finishTour,
  firstRunOf,
  openTourChapter,
  skipTour,
  tourChapters,
} from "../signin/firstrun";
import { TOUR_MINUTES_PER_CHAPTER } from "../signin/records";

export { TOUR } from "../signin/records";
export { companyFacts, ensureTourRecord, finishTour, openTourChapter, skipTour, tourChapters, tourOffered } from "../signin/firstrun";

// English clips for English, the German ones for every other language.
export const clipUrl = (name: string, extension: string, lang: Lang = currentLanguage()) => `/tour/${lang === "en" ? "en" : "de"}/${name}.${extension}`;

const isApple = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
// The palette's shortcut with the platform's key names.
export const paletteKey = () => (isApple() ? "⌘ K" : `${t("keys.mod")} K`);

export const tourMinutes = (count: number) => Math.max(1, Math.round(count * TOUR_MINUTES_PER_CHAPTER));
export const offerText = (count: number) => t("tour.offerText", { count, minutes: tourMinutes(count) });

export interface Chapter {
  id: string;
  title: string;
  text: string;
  change?: string;
}

const path = (...parts: string[]) => parts.map((k) => t(k)).join(" › ");
const CHANGE: Record<string, string[]> = {
  doraduza: ["common.companySettings", "modules.title"],
  intake: ["common.mySettings"],
  work: ["common.companySettings", "tour.where.newProjects"],
  sharedMail: ["common.companySettings", "tour.where.waysOfWorking"],
  time: ["common.mySettings"],
  templates: ["common.company", "common.templates"],
};

function templatesText(templates: { name: string; variables: string[] }[]): string {
  if (!templates.length) return t("tour.templatesNone");
  return templates
    .map((x) => {
      const labels = x.variables.filter((v) => v.trim()).slice(0, 3);
      return labels.length ? `${x.name} (${labels.join(", ")})` : x.name;
    })
    .join(", ");
}

// Computed each time from the state and the current language.
export function chapterContent(s: AppState, id: string): Chapter {
  const key = paletteKey();
  let args: Record<string, unknown> = { key };
  if (id === "work") args = { statuses: companyFacts(s, currentLanguage()).statuses.join(" → ") };
  if (id === "templates") {
    const facts = companyFacts(s, currentLanguage());
    args = { templates: templatesText(facts.templates), number: facts.nextNumber || "—" };
  }
  const where = CHANGE[id];
  return {
    id,
    title: t(`tour.${id}.title`, { key }),
    text: t(`tour.${id}.text`, args),
    ...(where ? { change: path(...where) } : {}),
  };
}

// The chapter the dialog shows: the one opened last, else the asked one, else the first; an id
// no longer in the list leads to the first.
export function shownChapter(s: AppState, asked?: string | null): string | null {
  const list = tourChapters(s);
  const last = firstRunOf(s)?.tour?.chapter;
  const want = last ?? asked ?? null;
  return want && list.includes(want) ? want : (list[0] ?? null);
}

// Arrow keys move between chapters, except while typing.
export function arrowTarget(key: string, target: { tagName?: string; isContentEditable?: boolean } | EventTarget | null, list: string[], at: number): string | null {
  const el = target as { tagName?: string; isContentEditable?: boolean } | null;
  if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable)) return null;
  if (key === "ArrowRight" && at < list.length - 1) return list[at + 1];
  if (key === "ArrowLeft" && at > 0) return list[at - 1];
  return null;
}

// --- the tour's changes: labelled, never undone ----------------------------------------------------
const change = (label: string, recipe: (d: AppState) => void) => mutate(label, recipe, { undoable: false });

export function ensureRecord(now = new Date()): void {
  if (!firstRunOf(getState())) change(t("tour.title"), (d) => ensureTourRecord(d, now));
}

export function openTour(chapter?: string): void {
  ensureRecord();
  openDialog({ type: "tour", ...(chapter ? { chapter } : {}) });
}

export function moveToChapter(id: string): void {
  const tour = firstRunOf(getState())?.tour;
  if (tour?.chapter === id && tour.seen.includes(id)) return;
  change(t("tour.title"), (d) => openTourChapter(d, id));
}

export function finishTheTour(now = new Date()): void {
  change(t("tour.done"), (d) => finishTour(d, now));
}

// "Skip" in the dialog and "later" on the offer: skipped for good, with the way back in the toast.
export function skipTheTour(label: "firstRun.skip" | "tour.later", now = new Date()): void {
  change(t(label), (d) => skipTour(d, now));
  toast(t("tour.laterToast"));
}
