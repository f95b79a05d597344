import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import { barState, clockOutAtOp, suggestedEnd } from "./bar";
import { addCostCenterOp, changeRateOp, removeRateOp, setBudgetOp, setDefaultBillableOp } from "./billing";
import { isBillable } from "./records";
import { summaryOf, workingDays } from "./days";
import { addTimeNotice, hideTimeNoticeOp, restoreTimeNoticeOp, timeNoticesOf } from "./notices";
import { contextFor, performOp } from "../../state/op";
import { activitiesOf } from "./records";
import { pricedOf, warmTimeFigures } from "./warm";
import { historyOf, MORE, utilisationOf } from "./history";

// Thursday 17 December 2026
const NOW = new Date(2026, 11, 17, 15, 0);
useFixedDate(NOW);

const t = (day: number, h: number, m = 0) => new Date(2026, 11, day, h, m).toISOString();
const work = (id: string, day: number, [h0, m0]: number[], [h1, m1]: number[] | [] = [], closedBy?: string) => ({ id, userId: "u1", start: t(day, h0, m0), ...(h1 !== undefined ? { end: t(day, h1, m1 ?? 0) } : {}), ...(closedBy ? { closedBy } : {}) });
const owner = { id: "u1", name: "Anna", msRoles: ["team-owner"] };

describe("working-time days", () => {
  // 7 h of work with 20 minutes between: short in Germany and Austria (30), not in Switzerland (15 over 5.5 h, 30 over 7 h: 7 h is not over 7)
  const sevenHours = [work("a", 14, [8, 0], [12, 0]), work("b", 14, [12, 20], [15, 20])];
  const fiveHours = [work("a", 14, [8, 0], [10, 0]), work("b", 14, [10, 10], [13, 10])];
  it.each([
    ["DE", sevenHours, true],
    ["DE", fiveHours, false],
    ["AT", sevenHours, true],
    ["CH", sevenHours, false],
    ["CH", [work("a", 14, [8, 0], [11, 0]), work("b", 14, [11, 10], [14, 0])], true],
    ["none", sevenHours, false],
    ["custom", sevenHours, true],
  ])("region %s: short break %#", (region, w, short) => {
    const s = workspace({ work: w, setup: { region } } as never).get();
    expect(workingDays(s, "u1", new Date(2026, 11, 14), new Date(2026, 11, 15), NOW)[0].shortBreak).toBe(short);
  });

  it("targets: weekly hours over working days; holiday, absence, future and weekend give 0; half days on 24 December", () => {
    const s = workspace({
      work: [work("a", 14, [8, 0], [17, 0])],
      personalSetup: { u1: { targetTime: { weekHours: 40, workDays: [1, 2, 3, 4, 5] } } },
      events: [{ id: "e", ownerId: "u1", title: "Urlaub", start: "2026-12-15", end: "2026-12-16", allDay: true, showAs: "oof" }],
      setup: { holidays: { region: "BY", halfDays: true } },
    } as never).get();
    const rows = workingDays(s, "u1", new Date(2026, 11, 14), new Date(2026, 11, 27), new Date(2026, 11, 24, 18));
    const by = Object.fromEntries(rows.map((r) => [r.day.slice(8), r]));
    expect(by["14"]).toMatchObject({ workedMin: 540, targetMin: 480, balanceMin: 60 });
    expect(by["15"]).toMatchObject({ absence: "Urlaub", targetMin: 0 });
    expect(by["19"].targetMin).toBe(0);
    expect(by["24"].targetMin).toBe(240);
    expect(by["25"]).toMatchObject({ targetMin: 0, holiday: expect.any(String) });
    const sum = summaryOf(rows);
    expect(sum).toMatchObject({ workedMin: 540, absences: 1, holidays: 1, workingDays: 8 });
    expect(sum.targetMin).toBe(480 * 7 + 240);
  });
});

describe("the time bar", () => {
  it("a clock-in left from yesterday is offered to end at its last activity's end; clocking out then ends the activity too", () => {
    const w = workspace({ work: [work("w1", 16, [8, 0])], activities: [{ id: "a1", userId: "u1", workIntervalId: "w1", projectId: "p1", start: t(16, 8), end: t(16, 12, 15) }, { id: "a2", userId: "u1", workIntervalId: "w1", projectId: "p1", start: t(16, 13) }] } as never);
    const b = barState(w.get(), NOW);
    expect(b.state).toBe("working");
    expect(b.forgot?.suggested).toBe(t(16, 12, 15));
    expect(b.running?.id).toBe("a2");
    expect(w.run(clockOutAtOp, { at: t(16, 7) })).toMatchObject({ ok: false });
    w.run(clockOutAtOp, { at: t(16, 12, 15) });
    expect(w.get().work[0]).toMatchObject({ end: t(16, 12, 15), closedBy: "out" });
    // a2 began after the chosen end: nothing of it is left
    expect(w.get().activities.map((a) => a.id)).toEqual(["a1"]);
  });

  it("today's total counts closed and open intervals; paused after a break; the suggestion stays within the day", () => {
    const s = workspace({ work: [work("w1", 17, [8, 0], [12, 0], "pause")], personalSetup: { u1: { targetTime: { weekHours: 60, workDays: [1, 2, 3, 4, 5] } } } } as never).get();
    expect(barState(s, NOW)).toMatchObject({ state: "paused", todayMin: 240, since: t(17, 12) });
    expect(suggestedEnd(s, { id: "x", userId: "u1", start: t(16, 14) })).toBe(new Date(2026, 11, 16, 23, 59).toISOString());
  });
});

describe("time notices", () => {
  it("keep the last 50; restoring re-adds the copy without its Outlook link; hiding drops the notice", () => {
    const w = workspace({} as never);
    const s0 = performOp(w.get(), { name: "n", label: () => "", perform: (d, _i, ctx) => {
      for (let i = 0; i < 52; i++) addTimeNotice(d, { kind: "deleted", text: `n${i}`, activity: { id: `a${i}`, userId: "u1", start: t(16, 8), end: t(16, 9), graph: { id: "g" } } }, ctx);
      return { ok: true };
    } }, {}, contextFor(w.get())).state;
    w.store.startReal(s0);
    const list = timeNoticesOf(w.get());
    expect(list).toHaveLength(50);
    expect(list[0].text).toBe("n2");
    w.run(restoreTimeNoticeOp, { id: list[0].id });
    expect(w.get().activities).toEqual([{ id: "a2", userId: "u1", start: t(16, 8), end: t(16, 9) }]);
    w.run(hideTimeNoticeOp, { id: list[1].id });
    expect(timeNoticesOf(w.get())).toHaveLength(48);
    expect(w.run(hideTimeNoticeOp, { id: list[1].id }).ok).toBe(false);
  });
});

describe("billing settings", () => {
  const rates = [{ id: "r1", kind: "sell", amount: 90, validFrom: "2026-01-01", projectId: "p1", role: "Planer" }];
  const bill = (people = [owner]) => workspace({ people, doraduza: [{ id: "p1", name: "Halle" }], setup: { billing: { serviceTypes: [], rates, costCenters: ["Nord"], defaultBillable: true } } } as never);

  it.each([
    ["empty optional fields are removed", { role: " ", amount: 95 }, { id: "r1", kind: "sell", amount: 95, validFrom: "2026-01-01", projectId: "p1" }],
    ["kind and valid-from change", { kind: "cost", validFrom: "2026-07-01" }, { kind: "cost", validFrom: "2026-07-01", role: "Planer" }],
  ] as const)("rate change: %s", (_, patch, want) => {
    const w = bill();
    expect(w.run(changeRateOp, { id: "r1", patch: patch as never }).ok).toBe(true);
    expect((w.get().setup as any).billing.rates[0]).toMatchObject(want);
    if ("role" in patch) expect("role" in (w.get().setup as any).billing.rates[0]).toBe(false);
  });

  it.each([
    ["a negative amount", changeRateOp, { id: "r1", patch: { amount: -1 } }, /Zahl ab 0/],
    ["a bad day", changeRateOp, { id: "r1", patch: { validFrom: "1.7.2026" } }, /JJJJ-MM-TT/],
    ["a gone rate", removeRateOp, { id: "r9" }, /Satz/],
    ["a taken cost centre (any case)", addCostCenterOp, { name: " nord " }, /gibt es schon/],
  ] as const)("refuses %s", (_, op, input, reason) => {
    expect(bill().run(op as never, input as never)).toMatchObject({ ok: false, reason: expect.stringMatching(reason) });
  });

  it("members are refused; owners remove rates, add trimmed cost centres, set budgets with positions", () => {
    expect(bill([{ ...owner, msRoles: ["team-member"] }]).run(removeRateOp, { id: "r1" })).toMatchObject({ ok: false, reason: "Ändern dürfen Team-Besitzer und Globale Administratoren." });
    const w = bill();
    w.run(removeRateOp, { id: "r1" });
    w.run(addCostCenterOp, { name: "  Süd " });
    w.run(setBudgetOp, { projectId: "p1", budget: { hours: 120, amount: Number.NaN, positions: [{ id: "", name: " ", hours: 10 }] }, costCenter: "Süd" });
    const s = w.get();
    expect((s.setup as any).billing).toMatchObject({ rates: [], costCenters: ["Nord", "Süd"] });
    expect(s.doraduza[0] as any).toMatchObject({ costCenter: "Süd", budget: { hours: 120, positions: [{ id: expect.stringMatching(/^pos/), name: "Neue Position", hours: 10 }] } });
    expect("amount" in (s.doraduza[0] as any).budget).toBe(false);
  });

  it("the default billability decides for segments without own, budget or service choice; members can't turn it", () => {
    const seg = { id: "a1", userId: "u1", projectId: "p1", start: t(16, 8), end: t(16, 9) };
    expect(bill([{ ...owner, msRoles: [] }]).run(setDefaultBillableOp, { billable: false }).ok).toBe(false);
    const w = bill();
    expect(w.run(setDefaultBillableOp, { billable: false }).ok).toBe(true);
    expect(isBillable(w.get(), seg as never)).toBe(false);
    expect(isBillable(w.get(), { ...seg, billable: true } as never)).toBe(true);
    expect(w.run(setDefaultBillableOp, { billable: false }).ok).toBe(false);
  });
});

describe("warming the figures", () => {
  it("fills in chunks of 1,500 per idle turn; a changed rate gives fresh figures", async () => {
    const acts = Array.from({ length: 3100 }, (_, i) => ({ id: `a${i}`, userId: "u1", projectId: "p1", start: t(16, 8), end: t(16, 9) }));
    const w = workspace({ people: [owner], doraduza: [{ id: "p1", name: "H" }], activities: acts, setup: { billing: { serviceTypes: [], rates: [{ id: "r", kind: "sell", amount: 90, validFrom: "2026-01-01" }], costCenters: [], defaultBillable: true } } } as never);
    const turns: (() => void)[] = [];
    const done = warmTimeFigures(w.get(), (cb) => turns.push(cb));
    let n = 0;
    while (turns.length) (turns.shift()!(), n++);
    expect(await done).toBe(3100);
    expect(n).toBe(3);
    const a0 = activitiesOf(w.get())[0];
    expect(pricedOf(w.get(), a0, NOW).amount).toBe(90);
    w.run(changeRateOp, { id: "r", patch: { amount: 100 } });
    expect(pricedOf(w.get(), activitiesOf(w.get())[0], NOW).amount).toBe(100);
  });
});

describe("history and utilisation", () => {
  const seg = (i: number, day: number, projectId: string, h = 1, userId = "u1") => ({ id: `s${i}`, userId, projectId, start: t(day, 8), end: new Date(Date.parse(t(day, 8)) + h * 3_600_000).toISOString() });
  it("a 60-day period gives weekly bins; the six largest groups stack, the rest is more; idle time is work without activity", () => {
    const acts = ["p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"].map((p, i) => seg(i, 14, p, 8 - i * 0.5));
    const s = workspace({ people: [owner], activities: acts, work: [work("w", 15, [8, 0], [12, 0])] } as never).get();
    const h = historyOf(s, acts as never, { from: new Date(2026, 10, 1), to: new Date(2026, 11, 31) }, "project", NOW, { personId: "u1" });
    expect(h.grain).toBe("week");
    expect(h.top).toEqual(["p1", "p2", "p3", "p4", "p5", "p6"]);
    const wk = h.bins.find((b) => b.label === "KW 51")!;
    expect(wk.parts).toMatchObject({ p1: 8, p6: 5.5, [MORE]: 5 + 4.5 });
    expect(wk.idleHours).toBe(0);
    const days = historyOf(s, [], { from: new Date(2026, 11, 14), to: new Date(2026, 11, 21) }, "project", NOW, { personId: "u1" });
    expect(days.grain).toBe("day");
    expect(days.bins[1]).toMatchObject({ idleHours: 4, targetHours: 8 });
  });

  it("utilisation per person: worked against target, time on projects, billable time", () => {
    const acts = [seg(1, 14, "p1", 3), seg(2, 14, "", 1), seg(3, 14, "p1", 2, "u2")];
    const s = workspace({ people: [owner, { id: "u2", name: "Ben" }], doraduza: [{ id: "p1", name: "H" }], activities: acts, work: [work("w", 14, [8, 0], [14, 0])] } as never).get();
    const u = utilisationOf(s, acts as never, new Date(2026, 11, 14), new Date(2026, 11, 15), NOW);
    expect(u).toEqual([
      { personId: "u1", workedHours: 6, targetHours: 8, assignedHours: 3, billableHours: 3 },
      { personId: "u2", workedHours: 0, targetHours: 8, assignedHours: 2, billableHours: 2 },
    ]);
  });
});
