import { beforeEach, describe, expect, it, vi } from "vitest";

describe("variant selection", () => {
  beforeEach(() => vi.resetModules());

  it.each([
    ["web", "?seed=edge", "edge"],
    ["web", "?seed=allgemein&lang=en", "allgemein"],
    ["web", "?seed=unbekannt", null],
    ["web", "", null],
    ["desktop", "?seed=edge", null],
  ])("%s %s gives %s", async (kind, search, want) => {
    const { variant, seedFlavor } = await import("./variant");
    expect(variant(kind, search)).toBe(want);
    expect(seedFlavor(variant(kind, search))).toBe(want === "allgemein" ? "allgemein" : "standard");
  });

  it("refuses the standard sample before it is loaded, and gives it after", async () => {
    const v = await import("./variant");
    expect(v.seedReady()).toBe(false);
    expect(() => v.standardSeed()).toThrow("Beispieldaten nicht geladen (loadStandardSeed)");
    await v.loadVariant(null, true);
    expect(v.seedReady()).toBe(false);
    await v.loadVariant(null, false);
    expect(v.standardSeed().doraduza.length).toBeGreaterThan(6);
    expect(v.variantSeed()).toBeNull();
  });
});

describe("the variants", () => {
  const now = new Date(2026, 11, 17, 10);

  it("empty: the company without projects and what hangs on them", async () => {
    const { emptySeed } = await import("./variants");
    const s = emptySeed(now);
    expect([s.doraduza.length, s.buckets.length, s.tasks.length, s.activities.length, Object.keys(s.conversations).length]).toEqual([0, 0, 0, 0, 0]);
    expect(s.channels.every((c) => c.kind === "chat")).toBe(true);
    expect(s.mails.every((m) => s.mailFolders.some((f) => f.id === m.folderId))).toBe(true);
    expect(s.fileRoots.map((r) => r.kind)).not.toContain("project");
  });

  it("neu and beitritt: who starts and what is missing", async () => {
    const { seedFirstStart } = await import("./variants");
    const neu = seedFirstStart("neu", now);
    expect([neu.me, neu.signedIn, neu.setup, neu.templates.length]).toEqual(["u-martin", false, undefined, 0]);
    expect(neu.people.find((p) => p.id === "u-martin")!.msRoles).not.toContain("global-admin");
    expect((neu.folderCandidates as { id: string }[]).map((c) => c.id).slice(0, 5).every((id) => id.startsWith("fc-start-"))).toBe(true);
    const join = seedFirstStart("beitritt", now);
    expect([join.me, join.signedIn, join.me in (join.personalSetup as Record<string, unknown>)]).toEqual(["u-tobias", false, false]);
  });

  it("edge: extremes and bulk projects up to 200", async () => {
    const { edgeSeed } = await import("./variants");
    const s = edgeSeed(now);
    expect(s.doraduza).toHaveLength(200);
    const bulk = s.doraduza.filter((p) => p.id.startsWith("p-bulk-"));
    expect(bulk.find((p) => p.id === "p-bulk-017")!.number).toBe("");
    expect(bulk.find((p) => p.id === "p-bulk-020")!.ownerId).toBe("");
    expect(bulk.find((p) => p.id === "p-bulk-022")!.archived).toBe(true);
    expect(s.mails.some((m) => m.subject === "")).toBe(true);
  });

  it("agentur: six people and six projects in its own number scheme, without notes", async () => {
    const { seedAgenturForApp } = await import("./agentur");
    const s = seedAgenturForApp(now);
    expect([s.people.length, s.doraduza.length, s.demoFlavor, (s.setup as any).modules.notes]).toEqual([6, 6, "agentur", false]);
    expect(s.doraduza.every((p) => /^NL-2026-\d{3}$/.test(p.number) && p.templateId)).toBe(true);
    expect(s.notebooks).toHaveLength(0);
  });

  it("gross: the sizes of a large office, the same on every generation", async () => {
    const { GROSS, seedGross } = await import("./gross");
    const s = seedGross(now);
    expect({ projects: s.doraduza.length, people: s.people.length, mails: s.mails.length, tasks: s.tasks.length, events: s.events.length, contacts: s.contacts.length, pages: s.pages.length, chat: s.chat.length, files: s.files.length }).toEqual(GROSS);
    expect(seedGross(now).mails[20_000]).toEqual(s.mails[20_000]);
    // every project but the folders not yet made projects has its template's statuses, and every task
    // sits in one of its own project's
    const statusAt = new Map(s.buckets.map((b) => [b.id, b.projectId]));
    const named = (id: string) => s.buckets.filter((b) => b.projectId === id).map((b) => b.name);
    expect(s.doraduza.filter((p) => !p.folderOnly && named(p.id).length === 0)).toEqual([]);
    expect(named("p-g120")).toEqual(named(s.doraduza.find((p) => p.templateId === "tpl-vermessung")!.id));
    expect(s.tasks.filter((t) => statusAt.get(t.bucketId) !== t.projectId)).toEqual([]);
    expect(new Set(s.tasks.map((t) => t.projectId)).size).toBeGreaterThan(250);
    // every root and every file the sample holds lies on the browser's demo disk (and the stick's four files)
    const { diskEntries } = await import("./grossDisk");
    const onDisk = new Set(diskEntries(s).map((e) => e.path));
    expect(s.fileRoots.every((r) => onDisk.has(r.localPaths?.web))).toBe(true);
    expect(onDisk.size).toBe(s.fileRoots.length + s.files.filter((f) => !f.trashedAt).length + 4);
  });

  it("gross made in slices: the same records, with the page's turn between the slices, in the language asked for", async () => {
    const texte = await import("../frame/texts/texte");
    await import("./index");
    await texte.loadFlavourTexts("standard", "en");
    const { seedGross, seedGrossInSlices } = await import("./gross");
    let turns = 0;
    const sliced = await seedGrossInSlices(now, async () => void turns++);
    const whole = seedGross(now);
    expect(turns).toBeGreaterThan(2);
    const last = (s: typeof whole) => [s.tasks, s.contacts, s.mails, s.events, s.pages, s.chat, s.files, s.fileRoots].map((l) => [l.length, l.at(-1)]);
    expect(last(sliced)).toEqual(last(whole));
    const en = await seedGrossInSlices(now, undefined, "en");
    expect([texte.currentLanguage(), en.demoLang, en.mails.at(-1)!.body]).toEqual(["de", "en", texte.withLanguage("en", () => seedGross(now)).mails.at(-1)!.body]);
    expect(en.mails.at(-1)!.body).not.toBe(whole.mails.at(-1)!.body);
  });

  it("gross in English: its own records in English, drawn as in German", async () => {
    const texte = await import("../frame/texts/texte");
    await import("./index");
    const { seedGross } = await import("./gross");
    const de = seedGross(now);
    await texte.applyLanguage("en");
    await texte.loadFlavourTexts("standard", "en");
    const en = seedGross(now);
    const own = (s: typeof en) => [s.people.at(-1)!.title, s.doraduza.at(-1)!.name, s.tasks.at(-1)!.title, s.mails.at(-1)!.subject, s.mails.at(-1)!.body, s.events.at(-1)!.title, s.pages.at(-1)!.title, s.chat.at(-1)!.text, s.files.at(-1)!.name];
    const german = /Mitarbeiter|Rückfrage|Guten Tag|prüfen|Notiz|Datei|Neubau|Teilung|Absteckung|Einmessung|Bestand|Lageplan|Grenze|Kanal|Brücke|Wohnpark|Messung|Abstimmung|Rechnung|Bericht|Ortstermin|Besprechung|Abgabe|Telefonat|Passt|Erledigt|unterwegs|Foto|Protokoll/;
    for (const text of own(en)) expect(text).not.toMatch(german);
    expect(own(de).filter((x) => german.test(x)).length).toBeGreaterThan(5);
    expect(en.mails.map((m) => m.date)).toEqual(de.mails.map((m) => m.date));
    await texte.applyLanguage("de");
  });
});
