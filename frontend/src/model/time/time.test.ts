import { describe, expect, it, vi } from "vitest";

import type { AppState } from "../../state/store";
import { useFixedDate, workspace } from "../../test/workspace";
import { defuse, exportName, exportRows, toCsv, toJson } from "./export";
import { addRateOp, addServiceOp, clockInOp, clockOutOp, editSegmentOp, markBilledOp, pauseOp, removeServiceOp, startActivityOp, stopActivityOp } from "./ops";
import { groupKeyOf, groupsOf } from "./insights";
import { historyOf } from "./history";
import { dayState, isBillable, priced, rateFor, reachOf, workDay, type Activity, type Rate, type Region } from "./records";

const NOW = new Date(2026, 11, 17, 9, 30);
useFixedDate(NOW);

const at = (h: number, m = 0, day = 16) => new Date(2026, 11, day, h, m).toISOString();
const seg = (id: string, more: Partial<Activity> = {}): Activity => ({ id, userId: "u1", projectId: "p1", start: at(9), end: at(10, 30), ...more });
const rate = (id: string, amount: number, more: Partial<Rate> = {}): Rate => ({ id, kind: "sell", amount, validFrom: "2026-01-01", ...more });

function state(extra: Partial<AppState> = {}, billing: Record<string, unknown> = {}, projects: Record<string, unknown>[] = [{ id: "p1", name: "Halle", number: "26-001" }]) {
  return workspace({ doraduza: projects as AppState["doraduza"], setup: { billing }, ...extra }).get();
}

describe("rates and amounts", () => {
  it.each([
    ["project (8) beats person (4)", [rate("person", 80, { personId: "u1" }), rate("project", 120, { projectId: "p1" })], "project"],
    ["person (4) beats service+role (3)", [rate("svc", 70, { serviceTypeId: "s1", role: "Planer" }), rate("person", 80, { personId: "u1" })], "person"],
    ["equal weight: the later valid-from", [rate("old", 80, { personId: "u1", validFrom: "2025-01-01" }), rate("new", 85, { personId: "u1", validFrom: "2026-06-01" })], "new"],
    ["not yet valid on the start day", [rate("base", 60), rate("future", 99, { projectId: "p1", validFrom: "2026-12-17" })], "base"],
    ["a restriction that doesn't match", [rate("base", 60), rate("other", 99, { projectId: "p2" })], "base"],
    ["the day of the start, not of the end", [rate("late", 99, { validFrom: "2026-12-16" })], "late"],
  ])("%s", (_, rates, want) => {
    const s = state({ people: [{ id: "u1", name: "Anna", title: "Planer" }] }, { rates });
    expect(rateFor(s, seg("a", { serviceTypeId: "s1" }), "sell")?.id).toBe(want);
  });

  it.each([
    ["1 h 30 min at 90", {}, {}, { hours: 1.5, billable: true, rate: 90, amount: 135 }],
    ["non-billable project: amount 0", { budget: { billable: false } }, {}, { hours: 1.5, billable: false, rate: 90, amount: 0 }],
    ["the segment's own flag wins", { budget: { billable: false } }, { billable: true }, { billable: true, amount: 135 }],
    ["no rate: amount unknown", {}, {}, { amount: null }],
    ["20 minutes at 85 round to cents", {}, { end: at(9, 20) }, { hours: 1 / 3, amount: 28.33 }],
  ])("%s", (name, project, more, want) => {
    const rates = name.startsWith("no rate") ? [] : [rate("r", name.includes("85") ? 85 : 90)];
    const s = state({}, { rates }, [{ id: "p1", name: "Halle", ...project }]);
    expect(priced(s, seg("a", more), NOW)).toMatchObject(want);
  });

  it.each([
    ["no project", { projectId: "" }, {}, false],
    ["service not billable", { serviceTypeId: "s1" }, { serviceTypes: [{ id: "s1", name: "Intern", billable: false }] }, false],
    ["company default off", {}, { defaultBillable: false }, false],
    ["company default on", {}, {}, true],
  ])("billable: %s", (_, more, billing, want) => {
    expect(isBillable(state({}, billing), seg("a", more))).toBe(want);
  });
});

describe("the time clock", () => {
  it("clocks in, starts and switches activities, pauses with memory and clocks out", () => {
    const w = workspace({ doraduza: [{ id: "p1", name: "Halle" }] as AppState["doraduza"] });
    expect(w.run(clockInOp, {}).ok).toBe(true);
    expect(w.run(clockInOp, {}).ok).toBe(false);
    w.run(startActivityOp, { projectId: "p1", taskId: "t1" });
    expect(w.run(startActivityOp, { projectId: "p1", taskId: "t1" })).toMatchObject({ ok: false, reason: "Diese Tätigkeit läuft schon." });
    expect(dayState(w.get(), "u1", NOW)).toBe("working");
    vi.setSystemTime(new Date(NOW.getTime() + 3_600_000));
    w.run(pauseOp, {});
    expect(dayState(w.get(), "u1", NOW)).toBe("paused");
    expect(w.get().timerMemory).toEqual({ projectId: "p1", taskId: "t1" });
    w.run(clockInOp, {});
    vi.setSystemTime(new Date(NOW.getTime() + 7_200_000));
    w.run(clockOutOp, {});
    expect(w.get().timerMemory).toBeNull();
    expect(w.get().work.map((x) => x.closedBy)).toEqual(["pause", "out"]);
    expect(w.get().activities).toMatchObject([{ projectId: "p1", taskId: "t1", end: new Date(NOW.getTime() + 3_600_000).toISOString() }]);
  });
  it("removes a record that would end at or before its start", () => {
    const w = workspace({ doraduza: [{ id: "p1", name: "Halle" }] as AppState["doraduza"] });
    w.run(startActivityOp, { projectId: "p1" });
    expect(w.get().activities).toHaveLength(1);
    w.run(stopActivityOp, {});
    expect(w.get().activities).toHaveLength(0);
    w.run(clockOutOp, {});
    expect(w.get().work).toHaveLength(0);
  });
  it("edits only the user's own ended segments; a new start keeps the duration", () => {
    const w = workspace({ activities: [seg("a"), seg("b", { userId: "u2" }), seg("c", { end: undefined })] as unknown as AppState["activities"] });
    w.run(editSegmentOp, { id: "a", start: at(14) });
    expect(w.get().activities[0]).toMatchObject({ start: at(14), end: at(15, 30), source: "manual" });
    expect(w.run(editSegmentOp, { id: "b", start: at(14) }).ok).toBe(false);
    expect(w.run(editSegmentOp, { id: "c", start: at(14) }).ok).toBe(false);
    expect(w.run(editSegmentOp, { id: "a", end: at(13) })).toMatchObject({ ok: false, reason: "Das Ende liegt vor dem Beginn." });
  });
});

describe("billing settings", () => {
  const owner = [{ id: "u1", name: "Anna", msRoles: ["team-owner"] }];
  it("are refused to members in the operation itself", () => {
    const w = workspace();
    expect(w.run(addRateOp, {})).toMatchObject({ ok: false, reason: "Ändern dürfen Team-Besitzer und Globale Administratoren." });
  });
  it("add a rate with the defaults and archive a service already booked", () => {
    const w = workspace({ people: owner, activities: [seg("a", { serviceTypeId: "svc-x" })] as unknown as AppState["activities"] });
    w.run(addRateOp, {});
    const svc = w.run(addServiceOp, {}).id!;
    expect((w.get().setup as any).billing.rates[0]).toMatchObject({ kind: "sell", amount: 90, validFrom: "2026-12-17" });
    expect((w.get().setup as any).billing.serviceTypes[0]).toMatchObject({ name: "Neue Leistung", billable: true });
    w.run(removeServiceOp, { id: svc });
    expect((w.get().setup as any).billing.serviceTypes).toHaveLength(0);
    (w.get().setup as any).billing.serviceTypes.push({ id: "svc-x", name: "Planung" });
    expect(w.run(removeServiceOp, { id: "svc-x" }).text).toBe("Planung archiviert (schon gebucht)");
  });
  it("bill only ended segments with a project", () => {
    const w = workspace({ people: owner, activities: [seg("a"), seg("b", { projectId: "" }), seg("c", { end: undefined })] as unknown as AppState["activities"] });
    expect(w.run(markBilledOp, { ids: ["a", "b", "c"], billed: true, invoice: " R-7 " }).count).toBe(1);
    expect(w.get().activities[0].billing).toMatchObject({ status: "billed", invoice: "R-7", by: "u1" });
  });
});

describe("working-time days", () => {
  const day = (hoursWorked: number, pauseMin: number) => {
    const start = new Date(2026, 11, 16, 8).getTime();
    const firstEnd = start + (hoursWorked / 2) * 3_600_000;
    const secondStart = firstEnd + pauseMin * 60_000;
    return [
      { id: "w1", userId: "u1", start: new Date(start).toISOString(), end: new Date(firstEnd).toISOString() },
      { id: "w2", userId: "u1", start: new Date(secondStart).toISOString(), end: new Date(secondStart + (hoursWorked / 2) * 3_600_000).toISOString() },
    ];
  };
  it.each([
    ["DE", 7, 20, true],
    ["DE", 5, 0, false],
    ["DE", 9.5, 40, true],
    ["DE", 9.5, 45, false],
    ["AT", 9.5, 30, false],
    ["AT", 6.5, 20, true],
    ["CH", 6, 10, true],
    ["CH", 6, 15, false],
    ["CH", 8, 25, true],
    ["CH", 9.5, 45, true],
    ["none", 10, 0, false],
    ["custom", 7, 20, true],
  ] as [Region, number, number, boolean][])("%s: %d h with %d min pause short: %s", (region, h, pause, want) => {
    const d = workDay(day(h, pause), "2026-12-16", NOW, region);
    expect(d.workedMin).toBeCloseTo(h * 60);
    expect(d.shortBreak).toBe(want);
  });
  it("is no short-break day while an interval still runs", () => {
    expect(workDay([{ id: "w", userId: "u1", start: at(1, 0, 17) }], "2026-12-17", NOW, "DE").shortBreak).toBe(false);
  });
});

describe("reach", () => {
  const people = [
    { id: "u1", name: "Anna", msRoles: ["team-owner"] },
    { id: "u2", name: "Ben", msRoles: ["team-member"] },
    { id: "u3", name: "Cleo", msRoles: ["global-admin"] },
  ];
  it.each([
    ["off: own only", { others: "off" }, "u1", "company", "own"],
    ["personal scope is always own", { others: "people" }, "u1", "personal", "own"],
    ["doraduza: owner sees project totals", { others: "doraduza" }, "u1", "company", "doraduza"],
    ["owners: a member sees own", { others: "people" }, "u2", "company", "own"],
    ["members: a member sees people", { others: "people", viewers: "members" }, "u2", "company", "people"],
    ["selected: a listed member", { others: "people", viewers: "selected", viewerIds: ["u2"] }, "u2", "company", "people"],
    ["a global admin", { others: "people" }, "u3", "company", "people"],
    ["the project's lead", { others: "doraduza" }, "u2", "project", "doraduza"],
  ] as const)("%s", (_, insights, viewer, scope, want) => {
    const s = workspace({ people, setup: { insights }, doraduza: [{ id: "p1", name: "Halle", ownerId: "u2" }] as AppState["doraduza"] }).get();
    expect(reachOf(s, viewer, scope, scope === "project" ? "p1" : null)).toBe(want);
  });
});

describe("exports", () => {
  const people = [{ id: "u1", name: "Anna Berg", email: "anna@berg.example" }];
  const base = () => state({ people, tasks: [{ id: "t1", title: "Plan" }] as AppState["tasks"] }, { rates: [rate("r", 90)] }, [{ id: "p1", name: "Halle", number: "26-001", budget: { billable: false } }, { id: "p2", name: "Brücke; Nord" }]);

  it("exports a 1.5 h non-billable segment with its rate and an empty amount, running ones left out", () => {
    const rows = exportRows(base(), [seg("b", { start: at(11), end: at(12) }), seg("a", { taskId: "t1" }), seg("run", { end: undefined })], NOW);
    expect(rows.map((r) => r.id)).toEqual(["a", "b"]);
    expect(rows[0]).toMatchObject({ date: "2026-12-16", start: "09:00", end: "10:30", hours: 1.5, person: "Anna Berg", project: "Halle", task: "Plan", billable: false, rate: 90, amount: null, status: "open", source: "clock" });
  });

  it("writes German CSV with ';', decimal commas, a byte order mark and CR LF; English with ',' and '.'", () => {
    const rows = exportRows(base(), [seg("a", { projectId: "p2", title: 'Sagt "hallo"\nzweite' })], NOW);
    const de = toCsv(rows, "de-DE");
    expect(de.startsWith("\uFEFFDatum;Beginn;Ende;Stunden;")).toBe(true);
    expect(de.endsWith("\r\n")).toBe(true);
    expect(de).toContain(';1,5;Anna Berg;');
    expect(de).toContain(';"Brücke; Nord";');
    expect(de).toContain(';"Sagt ""hallo""\nzweite";Ja;90;135;');
    const en = toCsv(rows, "en-GB");
    expect(en).toContain(",1.5,Anna Berg,");
    expect(en).toContain(",Brücke; Nord,");
  });

  it("gives each row its own fixed words (billable, status, source) with either separator", () => {
    const s = base();
    const rows = exportRows(s, [seg("a"), seg("b", { start: at(11), end: at(12), projectId: "p9", source: "outlook", billing: { status: "billed", invoice: "R-1", at: NOW.toISOString(), by: "u1" } }), seg("c", { start: at(13), end: at(14), source: "manual" })], NOW);
    const cells = (csv: string, sep: string) => csv.split("\r\n").slice(1, 4).map((l) => { const c = l.split(sep); return [c[12], c[18], c[20]]; });
    const de = cells(toCsv(rows, "de-DE"), ";");
    expect(de.map((c) => c.slice(1))).toEqual([["Offen", "Stempeluhr"], ["Abgerechnet", "Outlook"], ["Offen", "nachgetragen"]]);
    expect(new Set(de.map((c) => c[0])).size).toBeGreaterThan(1);
    expect(de.every((c) => c[0] === "Ja" || c[0] === "Nein")).toBe(true);
    // the locale picks the separator only; the words stay those of the language
    expect(cells(toCsv(rows, "en-GB"), ",").map((c) => c[1])).toEqual(["Offen", "Abgerechnet", "Offen"]);
  });

  it("Python's csv reads both forms back to the same cells", async () => {
    const { execFileSync } = await import("node:child_process");
    const rows = exportRows(base(), [seg("a", { projectId: "p2", title: 'Q "x", y; z\r\nneu' })], NOW);
    for (const [locale, sep] of [["de-DE", ";"], ["en-GB", ","]]) {
      const csv = toCsv(rows, locale);
      const got = JSON.parse(
        execFileSync("/usr/bin/python3", ["-c", `import csv,sys,json,io; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.buffer.read().decode("utf-8-sig"), newline=""), delimiter=${JSON.stringify(sep)}))))`], { input: csv }).toString(),
      );
      expect(got).toHaveLength(2);
      expect(got[1][11]).toBe('Q "x", y; z\r\nneu');
      expect(got[1][7]).toBe("Brücke; Nord");
    }
  });

  it.each(["=SUM(A1)", "+1", "-x", "@x", "\tTab", "\rCR"])("defuses %j in title, project and person; JSON keeps it raw", (bad) => {
    const s = state({ people: [{ id: "u1", name: bad }] }, { rates: [rate("r", 90)] }, [{ id: "p1", name: bad, number: "" }]);
    const rows = exportRows(s, [seg("a", { title: bad })], NOW);
    const cells = toCsv(rows, "en-GB").split("\r\n")[1];
    expect(defuse(bad)).toBe(`'${bad}`);
    expect(cells.split(",").filter((c) => c.replace(/^"|"$/g, "") === `'${bad}`)).toHaveLength(3);
    expect(cells).toContain(",1.5,"); // numbers stay numbers
    const json = JSON.parse(toJson(s, rows, "2026-12-01", "2026-12-31", {}, NOW));
    expect(json).toMatchObject({ format: "tolvenar.time", version: 2, company: "Berg Bau" });
    expect([json.rows[0].title, json.rows[0].project, json.rows[0].person]).toEqual([bad, bad, bad]);
  });

  it("names the file with refused characters as blanks", () => {
    expect(exportName('Halle: "A/B"', "2026-12-01", "2026-12-31")).toBe("Zeiten Halle A B 2026-12-01 bis 2026-12-31");
  });
});

describe("grouping by status and service", () => {
  const t = (h: number) => new Date(2026, 11, 16, h).toISOString();
  const s = workspace({
    tasks: [{ id: "t1", projectId: "p1", title: "A", bucketId: "b-open" }, { id: "t2", projectId: "p1", title: "B", bucketId: "b-done" }],
    activities: [
      { id: "a1", userId: "u1", projectId: "p1", taskId: "t1", start: t(8), end: t(10), serviceTypeId: "s1" },
      { id: "a2", userId: "u1", projectId: "p1", taskId: "t2", start: t(10), end: t(11), serviceTypeId: "s1" },
      { id: "a3", userId: "u1", projectId: "p1", start: t(11), end: t(14) },
    ],
  } as never).get();
  const acts = s.activities as unknown as Activity[];
  it.each([
    ["status", [["", 3], ["b-open", 2], ["b-done", 1]]],
    ["service", [["s1", 3], ["", 3]]],
  ] as const)("%s", (by, want) => {
    expect(groupsOf(s, acts, by, NOW).map((g) => [g.key, g.hours])).toEqual(want);
    for (const g of groupsOf(s, acts, by, NOW)) for (const a of g.segments) expect(groupKeyOf(s, a, by, NOW)).toBe(g.key);
    // the history stacks the same groups, none of them as "more"
    expect(historyOf(s, acts, { from: new Date(2026, 11, 14), to: new Date(2026, 11, 21) }, by, NOW).top.sort()).toEqual(want.map((w) => w[0]).sort());
  });
});
