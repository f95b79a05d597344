import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";

import { defineLazy } from "../state/patch";
import { emptyState, type AppState, type Rec } from "../state/store";
import { cleanLocation, goToLocation, looksLikeLocation, resolveLocation } from "./locate";
import { fold, joinedInSlices, joinedOf, matching, searchState, startSearchWarm, type Kind } from "./search";

function state(extra: Partial<AppState> = {}): AppState {
  return {
    ...emptyState(),
    me: "u1",
    doraduza: [
      { id: "p1", name: "Grünfläche Nord", number: "26-014" },
      { id: "p2", name: "Rathaus", number: "26-015" },
    ],
    tasks: [
      { id: "t1", projectId: "p1", title: "Pläne prüfen", notes: "" },
      { id: "t2", projectId: "p1", title: "Rathaus Termin", notes: "", deleted: true },
      { id: "t3", projectId: "p2", title: "Angebot", notes: "Rathaus anrufen" },
    ],
    mailboxes: [
      { id: "mb-me", ownerId: "u1" },
      { id: "mb-other", ownerId: "u2" },
    ],
    mails: [
      { id: "m1", mailboxId: "mb-me", subject: "Rathaus Angebot", from: { name: "Eva" }, body: "" },
      { id: "m2", mailboxId: "mb-other", subject: "Rathaus privat", from: { name: "Udo" }, body: "" },
    ],
    // this page's device is "web"; "d2" is a colleague's computer
    fileRoots: [{ id: "r1", kind: "project", projectId: "p2", localPaths: { web: "\\\\server\\share\\Projekte\\26-014 Neubau", d2: "D:\\Ablage\\Neubau" } }],
    files: [
      { id: "f1", rootId: "r1", parentId: null, name: "Pläne", kind: "folder" },
      { id: "f2", rootId: "r1", parentId: "f1", name: "Rathaus.pdf", kind: "file" },
      { id: "f3", rootId: "r1", parentId: null, name: "Rathaus alt.pdf", kind: "file", trashedAt: 5 },
    ],
    people: [{ id: "u1", name: "Anna Berg", title: "Bauleitung Rathaus" }],
    contacts: [{ id: "c1", name: "Udo Rathaus", organization: "Stadt Lindau" }],
    events: [
      { id: "e1", ownerId: "u1", title: "Rathaus Begehung", location: "" },
      { id: "e2", ownerId: "u2", title: "Rathaus fremd", location: "" },
    ],
    ...extra,
  };
}

describe("folding", () => {
  it.each([
    ["Grünfläche", "grunflache"],
    ["Gruenflaeche", "grunflache"],
    ["26-014", "26014"],
    ["Straße", "strasse"],
    ["Crème", "creme"],
    ["a._/\\b", "ab"],
  ])("%s → %s", (a, b) => expect(fold(a)).toBe(b));
});

describe("searching the state", () => {
  const kinds = (q: string, o = {}) => searchState(state(), q, o).map((h) => `${h.kind}:${h.id}`);
  it.each<[string, string[]]>([
    // kinds in their fixed order; deleted tasks, others' mailboxes and events, binned files left out
    ["rathaus", ["project:p2", "task:t3", "mail:m1", "file:f2", "contact:c1", "person:u1", "event:e1"]],
    ["gruenflache 26014", ["project:p1"]],
    ["plane", ["task:t1", "file:f1"]],
    ["rathaus angebot", ["task:t3", "mail:m1"]],
    ["nichts", []],
    // a contact by organisation, a person by job title
    ["lindau", ["contact:c1"]],
    ["bauleitung", ["person:u1"]],
  ])("%s", (q, want) => expect(kinds(q)).toEqual(want));
  it("without a query only projects", () => expect(kinds("")).toEqual(["project:p1", "project:p2"]));
  it("stops a kind at its limit and all at the total", () => {
    expect(kinds("rathaus", { perKind: 1, limit: 3 })).toEqual(["project:p2", "task:t3", "mail:m1"]);
  });
  it("skips kinds that are off", () => {
    const off: Kind[] = ["mail", "task"];
    expect(kinds("rathaus", { enabled: (k: Kind) => !off.includes(k) })).not.toContain("mail:m1");
    expect(kinds("rathaus", { kinds: ["file"] })).toEqual(["file:f2"]);
  });
  it("a changed record is folded again", () => {
    const s = state();
    expect(searchState(s, "neu").length).toBe(0);
    const renamed = { ...s, doraduza: [{ id: "p1", name: "Neu" }] };
    expect(searchState(renamed, "neu").map((h) => h.id)).toEqual(["p1"]);
  });
});

describe("locations", () => {
  it.each<[string, boolean]>([
    ["https://example.org/a", true],
    ["C:\\Projekte", true],
    ["d:/x", true],
    ["\\\\server\\share", true],
    ["/home/anna/Projekte", true],
    ["Rathaus › Pläne", true],
    ["Rathaus/Pläne", true],
    ['"C:\\Projekte"', true],
    ["C:\\Projekte\nzweite Zeile", false],
    ["nur Text", false],
    ["Rathaus/", false],
  ])("%s is a location: %s", (text, want) => expect(looksLikeLocation(text)).toBe(want));

  it.each(["\\\\server\\share\\x\r\n", "C:\\a\nC:\\b"])("a line break is never a path: %j", (text) => {
    expect(cleanLocation(text)).toBeNull();
    expect(resolveLocation(state(), text)).toEqual({ kind: "none" });
  });

  it.each<[string, unknown]>([
    ["\\\\server\\share\\Projekte\\26-014 Neubau\\Pläne", { kind: "project", projectId: "p2", folderId: "f1", missing: [] }],
    ['"\\\\SERVER\\share\\projekte\\26-014 neubau\\pläne"', { kind: "project", projectId: "p2", folderId: "f1", missing: [] }],
    ["\\\\server\\share\\Projekte\\26-014 Neubau\\Pläne\\2026\\Mai", { kind: "project", folderId: "f1", missing: ["2026", "Mai"] }],
    ["\\\\server\\share\\Projekte\\26-014 Neubau", { kind: "project", folderId: null, missing: [] }],
    ["Rathaus › Pläne", { kind: "project", projectId: "p2", folderId: "f1" }],
    ["26-015 › Pläne", { kind: "project", projectId: "p2", folderId: "f1" }],
    ["\\\\server\\share\\Projekte\\26-014 Neubau\\..\\..\\geheim", { kind: "none" }],
    ["\\\\server\\andere\\x", { kind: "outside", via: "path" }],
    // a file is selected in its folder; only the last part may name one
    ["\\\\server\\share\\Projekte\\26-014 Neubau\\Pläne\\rathaus.PDF", { kind: "project", projectId: "p2", folderId: "f1", fileId: "f2", missing: [] }],
    ["\\\\server\\share\\Projekte\\26-014 Neubau\\Pläne\\Rathaus.pdf\\x", { kind: "project", folderId: "f1", missing: ["Rathaus.pdf", "x"] }],
    ["Rathaus › Pläne › Rathaus.pdf", { kind: "project", projectId: "p2", folderId: "f1", fileId: "f2" }],
    // another device's copy of the root is not this device's path
    ["D:\\Ablage\\Neubau\\Pläne", { kind: "outside", via: "path" }],
    ["https://example.org/x", { kind: "outside", via: "web" }],
    ["Unbekannt › Pläne", { kind: "none" }],
  ])("%s", (text, want) => expect(resolveLocation(state(), text)).toMatchObject(want as object));

  it("prefers the shown root of two that hold a path equally far", () => {
    const path = "\\\\server\\share\\Projekte\\26-014 Neubau";
    const s = state({ fileRoots: [{ id: "r1", kind: "project", projectId: "p2", localPaths: { web: path } }, { id: "r2", kind: "project", projectId: "p1", localPaths: { web: path } }] });
    expect(resolveLocation(s, path)).toMatchObject({ rootId: "r1" });
    expect(resolveLocation(s, path, { currentRootId: "r2" })).toMatchObject({ rootId: "r2", projectId: "p1" });
    expect(resolveLocation(s, path, { deviceId: "d9" })).toEqual({ kind: "outside", via: "path" });
  });

  it("tells two projects of one library apart by the path below the library", () => {
    const lib = "https://firma.sharepoint.com/sites/Projekte/Freigegebene%20Dokumente";
    const s = state({
      fileRoots: [
        { id: "ra", kind: "project", projectId: "p1", storage: { kind: "sharepoint", url: lib, path: "26-014 Grünfläche Nord" } },
        { id: "rb", kind: "project", projectId: "p2", storage: { kind: "sharepoint", url: `${lib}/`, path: "26-015 Rathaus" } },
      ],
      files: [{ id: "fb", rootId: "rb", parentId: null, name: "Pläne", kind: "folder" }],
    });
    expect(resolveLocation(s, `${lib}/26-015%20Rathaus/Pl%C3%A4ne`)).toMatchObject({ kind: "project", projectId: "p2", folderId: "fb", missing: [] });
    expect(resolveLocation(s, `${lib}/26-014%20Gr%C3%BCnfl%C3%A4che%20Nord/Neu`)).toMatchObject({ kind: "project", projectId: "p1", folderId: null, missing: ["Neu"] });
  });

  it.each<[string, string]>([
    ["https://teams.microsoft.com/l/message/19:ch-p1@thread.tacv2/m9?tenantId=x", "project"],
    ["https://teams.microsoft.com/l/channel/19:ch-gen@thread.tacv2/General", "root"],
    ["https://teams.microsoft.com/l/channel/19:weg@thread.tacv2/x", "outside"],
  ])("the Teams link %s leads to %s", (link, want) => {
    const s = state({
      channels: [
        { id: "ch-p1", kind: "channel", name: "Rathaus", memberIds: ["u1"], projectId: "p2" },
        { id: "ch-gen", kind: "channel", name: "General", memberIds: ["u1"] },
      ],
      chat: [{ id: "m9", channelId: "ch-p1", authorId: "u1", text: "x", at: "", reactions: [], attachments: [] }],
    });
    expect(goToLocation(s, link, { outside: "quiet" })).toBe(want);
  });
});

describe("warm-up", () => {
  it("folds the lists ahead, once per record, and stops when told", () => {
    vi.useFakeTimers();
    let reads = 0;
    const task = { id: "t9", projectId: "p1", notes: "", get title() { reads++; return "Vorlauf"; } };
    const s = state({ tasks: [task] });
    let changed: () => void = () => undefined;
    const stop = startSearchWarm(() => s, (cb) => ((changed = cb), () => undefined));
    vi.advanceTimersByTime(50);
    expect(reads).toBe(1);
    expect(searchState(s, "vorlauf").map((h) => h.id)).toEqual(["t9"]);
    expect(reads).toBe(2); // the hit's own title, the folded text is kept
    changed();
    stop();
    vi.advanceTimersByTime(2000);
    expect(reads).toBe(2);
    vi.useRealTimers();
  });
});

describe("warm-up of a loaded state", () => {
  it("leaves a list the start has not read yet to the start, and takes it once read", () => {
    vi.useFakeTimers();
    const s = state();
    const mails = s.mails;
    let loaded = false;
    let reads = 0;
    defineLazy(s, "mails", { get loaded() { return loaded; }, load: () => (reads++, (loaded = true), mails) });
    let changed: () => void = () => undefined;
    const stop = startSearchWarm(() => s, (cb) => ((changed = cb), () => undefined));
    vi.advanceTimersByTime(50);
    expect(reads).toBe(0);
    // read by the start: the next warm-up takes it
    loaded = true;
    changed();
    vi.advanceTimersByTime(2000);
    expect(reads).toBeGreaterThan(0);
    stop();
    vi.useRealTimers();
  });
});

describe("the joined text of a prepared list", () => {
  const items = [{ id: "a", t: "Dach Dach Rathaus" }, { id: "b", t: "dach" }, { id: "c", t: "Rathausdach" }, { id: "d", t: "Statik" }, { id: "e", t: "rathaus" }];
  const fields = (r: Rec) => [r.t];
  it.each([
    ["dach", ["a", "b", "c"]],
    ["rathaus dach", ["a", "c"]],
    ["rathaus", ["a", "c", "e"]],
    ["hausdach", ["c"]],
    ["ach stat", []],
    ["zz", []],
  ])("%j finds the same items as item by item", (q, want) => {
    const words = q.split(" ").map(fold);
    const list = items.map((x) => ({ ...x }));
    expect([...matching(list, fields, words)].map((r) => r.id)).toEqual(want);
    joinedOf(list, fields);
    expect([...matching(list, fields, words)].map((r) => r.id)).toEqual(want);
  });
});

describe("a query typed key by key", () => {
  const fields = (r: Rec) => [r.t];
  const word = fc.stringMatching(/^[abc]{1,3}$/);
  // typing on, taking keys back, a new query, the list joined or replaced between keys; each search
  // read only as far as its first few hits, as the palette reads a kind
  const step = fc.oneof(
    fc.record({ type: fc.constant("type" as const), text: fc.stringMatching(/^[abc ]$/) }),
    fc.record({ type: fc.constant("back" as const) }),
    fc.record({ type: fc.constant("new" as const), text: word }),
    fc.record({ type: fc.constant("join" as const) }),
    fc.record({ type: fc.constant("replace" as const), at: fc.nat(), text: word }),
  );
  it("finds the items a fresh search finds, in list order", () => {
    fc.assert(
      fc.property(fc.array(fc.array(word, { maxLength: 3 }), { maxLength: 40 }), fc.array(fc.tuple(step, fc.integer({ min: 1, max: 6 })), { maxLength: 30 }), (texts, steps) => {
        let list: Rec[] = texts.map((w, i) => ({ id: `r${i}`, t: w.join(" ") }));
        let q = "";
        for (const [st, take] of steps) {
          if (st.type === "type") q += st.text;
          else if (st.type === "back") q = q.slice(0, -1);
          else if (st.type === "new") q = st.text;
          else if (st.type === "join") joinedOf(list, fields);
          else if (list.length) list = list.map((r, i) => (i === st.at % list.length ? { id: r.id, t: st.text } : r));
          const words = q.split(/\s+/).map(fold).filter(Boolean);
          const got: string[] = [];
          for (const r of matching(list, fields, words)) if (got.push(r.id as string) >= take) break;
          const want = list.filter((r) => words.every((w) => fold(String(r.t)).includes(w))).slice(0, take).map((r) => r.id);
          expect(got).toEqual(want);
        }
      }),
      { numRuns: 300 },
    );
  });
});

describe("the joined text made in slices", () => {
  const fields = (r: Rec) => [r.t];
  const make = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, t: i % 5 ? `Plan ${i}` : "" }));
  it.each([0, 1, 8, 2000, 4501])("of %i items equals the one made at once, a few items per slice", (n) => {
    const sliced = make(n);
    const step = joinedInSlices(sliced, fields);
    let calls = 1;
    // a slice whose time is up stops at its first look at the clock
    while (!step(0)) calls++;
    expect(calls).toBe(Math.max(1, Math.ceil(n / 8)));
    expect(joinedOf(sliced, fields)).toEqual(joinedOf(make(n), fields));
  });
  it("folds a long text a piece per slice, as it is folded at once", () => {
    const long = "Straße Äpfel Goethe-Str. 5 ΟΔΟΣ Ñandú Koeln\tquer/durch ".repeat(9000);
    const make = () => [{ id: "a", t: "Dach" }, { id: "b", t: long }, { id: "c", t: long.slice(0, 70_000).replace(/\s/g, "x") + " Ende" }];
    const sliced = make();
    const step = joinedInSlices(sliced, fields);
    let calls = 1;
    while (!step(0)) calls++;
    expect(calls).toBeGreaterThan(long.length / 65_536);
    expect(joinedOf(sliced, fields)).toEqual(joinedOf(make(), fields));
  });
});

describe("a join left in the middle for a new version of its list", () => {
  let reads = 0;
  const fields = (r: Rec) => (reads++, [r.t]);
  const make = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ id: `r${from + i}`, t: `Plan ${from + i}` }));
  // [the change, how many records the new version's join folds]
  it.each<[string, (l: Rec[]) => Rec[], number]>([
    ["one replaced among those folded, one appended", (l) => [...l.map((r, i) => (i === 3 ? make(1, 100)[0] : r)), ...make(1, 101)], 40 - 16 + 2],
    ["the first taken out", (l) => l.slice(1), 40 - 16],
  ])("%s: only the records not folded before folded, the same text as made at once", (_, change, folds) => {
    const older = make(40);
    const first = joinedInSlices(older, fields);
    first(0), first(0);
    expect(reads).toBe(16);
    const next = change(older);
    reads = 0;
    const step = joinedInSlices(next, fields);
    while (!step(0));
    expect(reads).toBe(folds);
    expect(joinedOf(next, fields)).toEqual(joinedOf(next.map((r) => ({ ...r })), fields));
    reads = 0;
  });
});

describe("a new version of a warmed list", () => {
  let reads = 0;
  const task = (n: number) => ({ id: `t${n}`, projectId: "p1", notes: "", get title() { reads++; return `Plan ${n} Grünfläche`; } });
  // [the change, how many tasks the next warm-up folds: those the older version did not hold]
  it.each<[string, (l: Rec[]) => Rec[], number]>([
    ["unchanged in a new list", (l) => [...l], 0],
    ["one replaced in place", (l) => l.map((r, i) => (i === 7 ? task(100) : r)), 1],
    ["two appended", (l) => [...l, task(100), task(101)], 2],
    ["one taken out", (l) => l.filter((_, i) => i !== 5), 0],
    ["eight taken out in a row", (l) => l.filter((_, i) => i < 5 || i > 12), 0],
    ["the first and the last taken out", (l) => l.slice(1, -1), 0],
    ["one put in", (l) => [...l.slice(0, 9), task(100), ...l.slice(9)], 1],
    ["one put in first, one replaced, one taken out", (l) => [task(100), ...l.slice(0, 20).map((r, i) => (i === 3 ? task(101) : r)), ...l.slice(21)], 2],
  ])("%s: %i folded, and found as item by item", (_, change, folds) => {
    vi.useFakeTimers();
    const older = Array.from({ length: 40 }, (_, i) => task(i));
    let s = state({ tasks: older });
    let changed: () => void = () => undefined;
    const stop = startSearchWarm(() => s, (cb) => ((changed = cb), () => undefined));
    vi.advanceTimersByTime(50);
    reads = 0;
    const next = change(older);
    s = { ...s, tasks: next };
    changed();
    vi.advanceTimersByTime(2000);
    stop();
    vi.useRealTimers();
    expect(reads).toBe(folds);
    const want = next.filter((x) => String(x.title).includes("1")).map((x) => x.id);
    expect(searchState(s, "grunflache plan 1", { kinds: ["task"], limit: 100 }).map((h) => h.id)).toEqual(want);
  });
});

describe("paths on a parent folder on disk", () => {
  const BASE = "\\\\srv\\daten\\Projekte";
  const disk = (): AppState => ({
    ...state(),
    setup: { id: "setup", doraduzaStorage: { kind: "network", url: BASE, path: "", site: "", library: "" } },
    projectGroups: [{ id: "pg1", baseId: "main", path: "Bau", name: "Bau", parentId: null }],
    fileRoots: [{ id: "root:p9", kind: "project", projectId: "p9", storage: { kind: "network", url: BASE, path: "Bau/Halle" } }],
    files: [{ id: "fp", rootId: "root:p9", parentId: null, name: "Pläne", kind: "folder" }],
  });
  it.each([
    [`${BASE}\\Bau\\Halle\\Pläne`, { kind: "project", projectId: "p9", rootId: "root:p9", folderId: "fp", missing: [] }],
    [`${BASE}\\bau`, { kind: "container", baseId: "main", groupId: "pg1" }],
    [`${BASE}\\Sonstiges`, { kind: "container", baseId: "main", groupId: null }],
    ["\\\\srv\\daten\\Anderes", { kind: "outside", via: "path" }],
  ])("%s", (text, want) => expect(resolveLocation(disk(), text)).toEqual(want));
});
