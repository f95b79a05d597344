import { produce } from "immer";
import { describe, expect, it } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";

installMemoryStorage();
const { emptyState, store } = await import("../state/store");
const { applyLanguage, withLanguage } = await import("../frame/texts/texte");
const { uiStore } = await import("../frame/ui");
const { useFixedDate } = await import("../test/workspace");
const fr = await import("../signin/firstrun");
const tour = await import("./tour");
await import("./register");
type S = ReturnType<typeof emptyState>;

const NOW = new Date("2026-12-17T09:30:00Z");
useFixedDate(NOW);

const apply = (s: S, f: (d: S) => void) => produce(s, f);
const base = (extra: Record<string, unknown> = {}): S => ({ ...emptyState(), me: "u1", ...extra }) as S;
// a finished first run with a company setup
const finished = (extra: Record<string, unknown> = {}) =>
  apply(base(extra), (d) => {
    fr.beginFirstRun(d, "local", NOW);
    fr.finishFirstRun(d, NOW);
  });
const ALL_OFF = { setup: { modules: { tasks: false, time: false }, shareProjectMails: false } };
const ALL_ON = { setup: { modules: { tasks: true, time: true }, shareProjectMails: true } };

describe("chapters and the offer's length", () => {
  it.each([
    ["tasks and time off, project mail not shared", ALL_OFF, ["doraduza", "intake", "drag", "commands", "templates"], "5 Kapitel · etwa 2 Minuten"],
    ["everything on", ALL_ON, ["doraduza", "intake", "work", "drag", "commands", "sharedMail", "time", "templates"], "8 Kapitel · etwa 3 Minuten"],
  ])("%s", (_n, extra, ids, text) => {
    const s = finished(extra);
    expect(tour.tourChapters(s)).toEqual(ids);
    expect(tour.offerText(ids.length)).toBe(text);
  });

  it.each([
    [1, "1 Kapitel · unter einer Minute"],
    [2, "2 Kapitel · etwa 1 Minuten"],
  ])("%i chapters read %s", (count, text) => expect(tour.offerText(count)).toBe(text));

  it("a module without the company's entry follows what Microsoft 365 makes available", () => {
    const s = finished({ setup: {}, graph: { available: { tasks: false } } });
    expect(tour.tourChapters(s)).not.toContain("work");
    expect(tour.tourChapters(finished({ setup: { modules: { tasks: true } }, graph: { available: { tasks: false } } }))).toContain("work");
  });
});

describe("chapter texts", () => {
  it("fills the statuses without canceled ones, joined by arrows", () => {
    const s = finished({ setup: { workflow: [{ name: "Neu", kind: "open" }, { name: "Verworfen", kind: "canceled" }, { name: "Fertig", kind: "done" }] } });
    expect(tour.chapterContent(s, "work").text).toBe("Aufgaben laufen durch: Neu → Fertig. Ziehen zwischen den Spalten ändert den Status, der Haken schließt ab.");
    expect(tour.chapterContent(s, "work").change).toBe("Unternehmenseinstellungen › Neue Projekte");
  });

  it("without active templates and without a number scheme", () => {
    const s = finished({ templates: [{ id: "t1", name: "Alt", active: false }] });
    expect(tour.chapterContent(s, "templates").text).toBe(
      "Neue Projekte entstehen aus Vorlagen: noch keine – „Als Vorlage speichern“ im Rechtsklick eines Projekts. Nächste Nummer —.",
    );
    expect(tour.chapterContent(s, "templates").change).toBe("Unternehmen › Vorlagen");
  });

  it("names each template with at most three variable labels and the next number", () => {
    const year = String(NOW.getFullYear() % 100).padStart(2, "0");
    const s = finished({
      setup: { numberScheme: "{JJ}-{NNN}" },
      doraduza: [{ id: "p1", name: "Haus", number: `${year}-007` }],
      templates: [
        { id: "t1", name: "Vermessung", variables: [{ label: "Gemarkung" }, { label: "Flur" }, { label: "Flurstück" }, { label: "Termin" }] },
        { id: "t2", name: "Leer", variables: [] },
      ],
    });
    expect(tour.chapterContent(s, "templates").text).toBe(`Neue Projekte entstehen aus Vorlagen: Vermessung (Gemarkung, Flur, Flurstück), Leer. Nächste Nummer ${year}-008.`);
  });

  it("shows the palette key with the catalogue's name of the control key, in English too", async () => {
    expect(tour.chapterContent(finished(), "commands").title).toBe("Rechtsklick und Strg K");
    await applyLanguage("en");
    expect(tour.chapterContent(finished(), "commands").title).toBe("Right-click and Ctrl K");
    expect(tour.chapterContent(finished(), "doraduza").change).toBe("Company settings › Apps");
  });
});

describe("clips", () => {
  it.each([
    ["en", "/tour/en/work.webm"],
    ["de", "/tour/de/work.webm"],
  ] as const)("%s", (lang, url) => expect(withLanguage(lang, () => tour.clipUrl("work", "webm"))).toBe(url));
});

describe("the shown chapter and the arrow keys", () => {
  const list = ["doraduza", "intake", "drag", "commands", "templates"];
  it.each([
    ["the chapter opened last wins", "drag", "intake", "drag"],
    ["else the asked one", null, "intake", "intake"],
    ["a recorded chapter no longer shown leads to the first", "work", null, "doraduza"],
  ])("%s", (_n, recorded, asked, want) => {
    let s = finished(ALL_OFF);
    if (recorded) s = apply(s, (d) => fr.openTourChapter(d, recorded));
    expect(tour.shownChapter(s, asked)).toBe(want);
  });

  it.each([
    ["right on the last chapter", "ArrowRight", { tagName: "BUTTON" }, 4, null],
    ["right while typing in a field", "ArrowRight", { tagName: "INPUT" }, 1, null],
    ["left in a text area", "ArrowLeft", { tagName: "TEXTAREA" }, 2, null],
    ["right in the middle", "ArrowRight", { tagName: "BUTTON" }, 1, "drag"],
    ["left on the first chapter", "ArrowLeft", null, 0, null],
    ["left from the second", "ArrowLeft", null, 1, "doraduza"],
  ])("%s", (_n, key, target, at, want) => expect(tour.arrowTarget(key, target, list, at)).toBe(want));
});

describe("the record", () => {
  it("opening a chapter collects seen chapters once; finishing keeps the last chapter to resume at", () => {
    let s = finished();
    for (const id of ["doraduza", "intake", "doraduza"]) s = apply(s, (d) => fr.openTourChapter(d, id));
    s = apply(s, (d) => fr.finishTour(d, NOW));
    expect(fr.firstRunOf(s)!.tour).toEqual({ seen: ["doraduza", "intake"], chapter: "doraduza", doneAt: NOW.toISOString() });
    expect(fr.tourOffered(s)).toBe(false);
  });

  it("a user without a first-run record gets a demo record, done at once; an existing one stays", () => {
    const s = apply(base(), (d) => fr.ensureTourRecord(d, NOW));
    expect(fr.firstRunOf(s)).toMatchObject({ path: "demo", step: "", startedAt: NOW.toISOString(), doneAt: NOW.toISOString(), tour: { seen: [] }, tips: { seen: [], off: true } });
    const own = finished();
    expect(apply(own, (d) => fr.ensureTourRecord(d, NOW))).toBe(own);
  });

  it("a new first run carries the tour over and hides the offer while pending", () => {
    let s = apply(finished(), (d) => fr.openTourChapter(d, "intake"));
    s = apply(s, (d) => fr.reopenFirstRun(d, true, NOW));
    expect(fr.firstRunOf(s)!.tour.seen).toEqual(["intake"]);
    expect(fr.tourOffered(apply(s, (d) => void (fr.firstRunOf(d)!.tour = { seen: [] })))).toBe(false);
  });
});

describe("through the store", () => {
  const toasts = () => uiStore.get().toasts.map((x) => x.text);

  it("a user who skipped the first run gets the offer; later hides it for good with the toast", () => {
    store.startReal(apply(base(), (d) => void (fr.beginFirstRun(d, "owner", NOW), fr.skipFirstRun(d, NOW))));
    expect(fr.tourOffered(store.getState())).toBe(true);
    tour.skipTheTour("tour.later");
    expect(fr.tourOffered(store.getState())).toBe(false);
    expect(fr.firstRunOf(store.getState())!.tour.skippedAt).toBe(NOW.toISOString());
    expect(toasts()).toContain("Rundgang jederzeit unter Konto › Rundgang");
  });

  it("opening the tour without a record creates one that cannot be undone, and asks for the dialog", () => {
    store.startReal(base());
    tour.openTour("intake");
    expect(fr.firstRunOf(store.getState())?.path).toBe("demo");
    expect(uiStore.get().dialog).toEqual({ type: "tour", chapter: "intake" });
    tour.moveToChapter("intake");
    tour.finishTheTour();
    expect(fr.firstRunOf(store.getState())!.tour).toMatchObject({ chapter: "intake", seen: ["intake"], doneAt: NOW.toISOString() });
  });
});
