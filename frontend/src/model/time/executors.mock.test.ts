// Time records into the Outlook time calendar: which changes become queue operations, and what
// the mock Graph server holds once the runner sent them.
import { beforeEach, describe, expect, it } from "vitest";

import { performOp, type Op, type OpResult } from "../../state/op";
import { emptyState, outsideOnly, type AppState, type Rec } from "../../state/store";
import { memoryKv, useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { Queue } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { pushSyncEntry } from "../../sync/engine/state";
import { timeOperations } from "./capture";
import { clockInOp, clockOutOp, deleteSegmentsOp, editSegmentOp, startActivityOp, stopActivityOp } from "./ops";
import { TIME_ID, TIME_KIND, TIME_PROJECT, TIME_TASK } from "./executors";
import { applyTimeCalendar, readTimeCalendar } from "./readback";
import { timeNoticesOf } from "./notices";

const base = (): AppState => ({
  ...emptyState(),
  me: "anna",
  people: [{ id: "anna", name: "Anna", email: "anna@firma.test" }],
  doraduza: [{ id: "p1", name: "Rathaus", number: "2026-04" }],
  tasks: [{ id: "t1", projectId: "p1", title: "Statik", graph: { id: "PL-7" } }],
});
const seg = (x: Partial<Rec> = {}): Rec => ({ id: "act-1", userId: "anna", projectId: "p1", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T09:00:00.000Z", ...x });
const keys = (ops: ReturnType<typeof timeOperations>) => ops.map((o) => ("kind" in o ? `${o.kind}${o.fields ? ` ${Object.keys(o.fields).join(",")}` : ""}` : `cancel ${o.cancel}`));

describe("capture", () => {
  const linked = { graph: { id: "AAMk1" } };
  it.each([
    ["a running segment waits", [], [seg({ end: undefined })], {}, []],
    ["an ended one is created", [seg({ end: undefined })], [seg()], {}, ["segment.create"]],
    ["a linked one sends its changed fields", [seg(linked)], [seg({ ...linked, title: "Statik prüfen", end: "2026-03-24T10:00:00.000Z" })], {}, ["segment.patch end,title"]],
    ["a removed linked one is deleted", [seg(linked)], [], {}, ["segment.delete"]],
    ["a removed unsent one cancels its creation", [seg()], [], {}, ["cancel segment.create:act-1"]],
    ["a colleague's records stay out", [], [seg({ userId: "ben" })], {}, []],
    ["nothing while the user turned it off", [], [seg()], { timeCalendar: false }, []],
  ])("%s", (_name, before, after, entry, want) => {
    const s0 = { ...base(), activities: before as Rec[], personalSetup: { anna: { id: "anna", ...entry } } };
    expect(keys(timeOperations(s0, { ...s0, activities: after as Rec[] }))).toEqual(want);
  });

  it("working time goes out only when chosen", () => {
    const w = { id: "work-1", userId: "anna", start: "2026-03-24T07:00:00.000Z", end: "2026-03-24T12:00:00.000Z" };
    const s0 = base();
    expect(keys(timeOperations(s0, { ...s0, work: [w] }))).toEqual([]);
    const on = { ...s0, personalSetup: { anna: { id: "anna", timeCalendarWork: true } } };
    expect(keys(timeOperations(on, { ...on, work: [w] }))).toEqual(["workSegment.create"]);
  });
});

describe("against the mock", () => {
  const mock = useGraphMock();
  let graph: GraphHttp;
  let state: AppState;
  let kv: ReturnType<typeof memoryKv>;
  let clock: Date;

  beforeEach(async () => {
    await mock.server.control("POST", "reset");
    await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }] });
    graph = mock.client("anna@firma.test");
    kv = memoryKv();
    state = { ...base(), personalSetup: { anna: { id: "anna", timeCalendarWork: true } } };
    clock = new Date("2026-03-24T08:00:00.000Z");
  });

  async function step<I>(op: Op<I, OpResult & { id?: string }>, input: I, minutes = 0, unknown = false) {
    clock = new Date(clock.getTime() + minutes * 60_000);
    const before = state;
    const r = performOp(state, op, input, { now: clock, me: "anna", uid: (p) => `${p}-${Math.random().toString(36).slice(2, 8)}` });
    expect(r.result.ok).toBe(true);
    state = r.state;
    return { id: r.result.id, ...(await send(before, unknown)) };
  }
  // what the capture sends for the change from `before` to the state now
  async function send(before: AppState, unknown = false) {
    const q = new Queue(memoryKv());
    await q.enqueue(timeOperations(before, state));
    if (unknown) for (const o of q.ops) o.unknown = true;
    const logs: string[] = [];
    await createRunner(q, {
      ctx: () => ({ state, graph, caps: null as never, kv }),
      applyChange: (c) => {
        state = structuredClone(state);
        c(state);
      },
      syncLog: (o, text) => {
        logs.push(text);
        pushSyncEntry(state, o, text, Date.now());
      },
      mark: () => undefined,
    }).run();
    return { logs, left: q.ops.length };
  }
  const calendars = async () => (await graph.request({ path: "/me/calendars?$top=100" })).body.value as Rec[];
  const eventsOf = async (cal: string) => (await graph.request({ path: `/me/calendars/${cal}/events?$top=100&$expand=singleValueExtendedProperties` })).body.value as Rec[];

  it("an ended segment and its working time land in one calendar made for them; a move and a removal follow", async () => {
    await step(startActivityOp, { projectId: "p1", taskId: "t1" });
    expect(await calendars()).toHaveLength(1);
    await step(clockOutOp, {}, 90);
    const cal = (await calendars()).find((c) => c.name === "Tolvenar Zeiten")!;
    expect(cal).toBeTruthy();
    const events = await eventsOf(cal.id);
    expect(events).toHaveLength(2);
    const a = state.activities[0];
    const ev = events.find((e) => e.id === a.graph?.id)!;
    expect(ev).toMatchObject({ subject: "Rathaus · Statik", start: { dateTime: "2026-03-24T08:00:00.000" }, end: { dateTime: "2026-03-24T09:30:00.000" }, sensitivity: "private", showAs: "free", isReminderOn: false, categories: ["Tolvenar Zeit"] });
    expect(ev.body.content).toBe("Projekt: 2026-04 Rathaus\nAufgabe: Statik");
    const props = Object.fromEntries((ev.singleValueExtendedProperties as Rec[]).map((p) => [p.id, p.value]));
    expect([props[TIME_ID], props[TIME_KIND], props[TIME_TASK]]).toEqual([a.id, "activity", "g:PL-7"]);
    expect(events.find((e) => e.id === state.work[0].graph?.id)?.subject).toBe("Arbeitszeit");

    await step(editSegmentOp, { id: a.id, start: "2026-03-24T10:00:00.000Z" });
    const moved = (await graph.request({ path: `/me/events/${a.graph!.id}` })).body;
    expect([moved.start.dateTime, moved.end.dateTime]).toEqual(["2026-03-24T10:00:00.000", "2026-03-24T11:30:00.000"]);
    await step(deleteSegmentsOp, { ids: [a.id] });
    expect((await graph.request({ path: `/me/events/${a.graph!.id}` })).status).toBe(404);
    expect(await eventsOf(cal.id)).toHaveLength(1);
  });

  it("an existing calendar is found by its kind; after a lost answer the event made before is taken", async () => {
    const made = await graph.request({ method: "POST", path: "/me/calendars", body: { name: "Meine Zeiten", singleValueExtendedProperties: [{ id: TIME_KIND, value: "time-calendar" }] } });
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 30);
    expect(await calendars()).toHaveLength(2);
    const [ev] = await eventsOf(made.body.id);
    expect(ev.subject).toBe("Rathaus");
    const a = state.activities[0];
    state = structuredClone(state);
    delete state.activities[0].graph;
    const before = state;
    state = { ...state, activities: [{ ...a, graph: undefined, title: "Statik" }] };
    const q = new Queue(memoryKv());
    await q.enqueue(timeOperations({ ...before, activities: [{ ...a, graph: undefined, end: undefined }] }, state));
    q.ops[0].unknown = true;
    await createRunner(q, { ctx: () => ({ state, graph, caps: null as never, kv }), applyChange: (c) => c((state = structuredClone(state))), syncLog: () => undefined, mark: () => undefined }).run();
    expect(await eventsOf(made.body.id)).toHaveLength(1);
    expect(state.activities[0].graph?.id).toBe(ev.id);
    // a look that fails says nothing: nothing is posted on it, the look is made again later
    delete state.activities[0].graph;
    await mock.server.control("POST", "script", { method: "GET", path: "*/calendarView", status: 500, times: -1 });
    await q.enqueue(timeOperations({ ...before, activities: [{ ...a, graph: undefined, end: undefined }] }, state));
    q.ops[0].unknown = true;
    const counts = await createRunner(q, { ctx: () => ({ state, graph, caps: null as never, kv }), applyChange: (c) => c((state = structuredClone(state))), syncLog: () => undefined, mark: () => undefined }).run();
    await mock.server.control("DELETE", "script");
    expect(counts).toMatchObject({ retried: 1 });
    expect(await eventsOf(made.body.id)).toHaveLength(1);
  });

  it("a calendar deleted in Outlook switches the feature off and drops the links", async () => {
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 30);
    const cal = (await calendars()).find((c) => c.name === "Tolvenar Zeiten")!;
    await graph.request({ method: "DELETE", path: `/me/calendars/${cal.id}` });
    await step(startActivityOp, { projectId: "p1" }, 5);
    const { logs } = await step(stopActivityOp, {}, 30);
    expect(logs).toContain("Kalender „Tolvenar Zeiten“ wurde in Outlook gelöscht – Abgleich ausgeschaltet");
    expect((state.personalSetup as Rec).anna.timeCalendar).toBe(false);
    expect(state.activities.every((x) => !x.graph)).toBe(true);
    const after = state;
    expect(timeOperations(after, { ...after, activities: [...after.activities, seg({ id: "act-9" })] })).toEqual([]);
  });

  // the pass after a pull, its changes applied as the pull's are: what it decided on its own is
  // sent as the store's capture sends it
  async function readBack(now = Date.parse("2026-03-25T12:00:00.000Z")) {
    let text: string | undefined;
    let base = state;
    await readTimeCalendar({
      graph,
      kv,
      state,
      pending: new Set(),
      apply: (recipe, log) => {
        const old = state;
        const decided = new Map<string, Set<string>>();
        state = structuredClone(state);
        recipe(state, (list, id) => void (decided.get(list) ?? decided.set(list, new Set()).get(list)!).add(id));
        base = { ...state, ...outsideOnly(old, state, decided) };
        text = log;
      },
    }, now);
    if (base !== state) await send(base);
    return text;
  }

  const at = (t: string) => ({ dateTime: t, timeZone: "UTC" });
  const reads = async () => ((await mock.server.control("GET", "log")) as Rec[]).filter((l) => l.method === "GET" && /calendarView/.test(l.path));

  it("reads back by the calendar view's delta: the link is kept per mailbox, the next read goes on from it", async () => {
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 60);
    await readBack();
    const saved = (await kv.get("delta:time:anna@firma.test")) as Rec;
    expect(saved).toMatchObject({ link: expect.stringContaining("deltatoken"), calendarId: expect.any(String), from: "2026-02-23T12:00:00.000Z" });
    await readBack();
    const [first, second] = (await reads()).slice(-2);
    expect([first.path.endsWith("/calendarView/delta"), /startDateTime/.test(first.query), /deltatoken/.test(second.query), /startDateTime/.test(second.query)]).toEqual([true, true, true, false]);
    expect(first.prefer).toContain("odata.maxpagesize=100");
    // a window more than a week old is read whole again
    await readBack(Date.parse("2026-04-02T12:00:00.000Z"));
    expect(/startDateTime=2026-03-03/.test((await reads()).at(-1)!.query)).toBe(true);
  });

  it.each<[string, string, string, Record<string, string>]>([
    ["inside its working time: only the activity moves", "2026-03-24T08:30:00.000", "2026-03-24T09:00:00.000", { start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T09:30:00.000Z" }],
    ["outside it: the working time stretches to hold it", "2026-03-24T11:00:00.000", "2026-03-24T12:00:00.000", { start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T12:00:00.000Z" }],
    ["to the afternoon: the working time stretches to hold it", "2026-03-24T15:00:00.000", "2026-03-24T17:00:00.000", { start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T17:00:00.000Z" }],
  ])("a move in Outlook %s; Outlook gets the working time, a whole read later keeps both", async (_, start, end, work) => {
    await step(clockInOp, {});
    await step(startActivityOp, { projectId: "p1" }, 0);
    await step(stopActivityOp, {}, 60);
    await step(clockOutOp, {}, 30);
    await readBack();
    const a = state.activities[0];
    await graph.request({ method: "PATCH", path: `/me/events/${a.graph!.id}`, body: { start: at(start), end: at(end) } });
    await readBack();
    expect(state.activities[0]).toMatchObject({ id: a.id, start: `${start}Z`, end: `${end}Z` });
    expect(state.work).toHaveLength(1);
    expect(state.work[0]).toMatchObject(work);
    expect(timeNoticesOf(state)).toEqual([]);
    const held = (await graph.request({ path: `/me/events/${state.work[0].graph!.id}` })).body;
    expect([`${held.start.dateTime}Z`, `${held.end.dateTime}Z`]).toEqual([work.start, work.end]);
    // eight days on the window is read whole
    await readBack(Date.parse("2026-04-02T12:00:00.000Z"));
    expect(state.activities.map((x) => [x.id, x.start, x.end])).toEqual([[a.id, `${start}Z`, `${end}Z`]]);
    expect(state.work[0]).toMatchObject(work);
    expect(timeNoticesOf(state)).toEqual([]);
  });

  it("an activity clipped or removed by a working time shortened in Outlook, and one taken over with its working time, reach Outlook", async () => {
    await step(clockInOp, {});
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 60);
    await step(startActivityOp, { projectId: "p1" }, 30);
    await step(stopActivityOp, {}, 30);
    await step(clockOutOp, {}, 10);
    await readBack();
    const [a, b] = state.activities;
    const w = state.work[0];
    const cal = (await calendars()).find((c) => c.name === "Tolvenar Zeiten")!;
    // 08:00–09:00 and 09:30–10:00 in 08:00–10:10: the working time now ends 08:30
    await graph.request({ method: "PATCH", path: `/me/events/${w.graph!.id}`, body: { end: at("2026-03-24T08:30:00.000") } });
    await graph.request({ method: "POST", path: `/me/calendars/${cal.id}/events`, body: { subject: "Nachtrag", start: at("2026-03-24T12:00:00.000"), end: at("2026-03-24T13:00:00.000"), singleValueExtendedProperties: [{ id: TIME_PROJECT, value: "p1" }] } });
    await readBack();
    const clippedEv = (await graph.request({ path: `/me/events/${a.graph!.id}` })).body;
    expect([clippedEv.start.dateTime, clippedEv.end.dateTime]).toEqual(["2026-03-24T08:00:00.000", "2026-03-24T08:30:00.000"]);
    expect((await graph.request({ path: `/me/events/${b.graph!.id}` })).status).toBe(404);
    const cover = state.work.find((x) => x.id !== w.id)!;
    expect(cover).toMatchObject({ start: "2026-03-24T12:00:00.000Z", end: "2026-03-24T13:00:00.000Z", graph: { id: expect.any(String) } });
    // the next whole read finds everything where the state has it
    const kept = structuredClone(state.activities);
    await readBack(Date.parse("2026-04-02T12:00:00.000Z"));
    expect(state.activities.map((x) => [x.id, x.start, x.end])).toEqual(kept.map((x) => [x.id, x.start, x.end]));
    expect(state.work).toHaveLength(2);
  });

  it("a round names what was deleted, a moved working time stays working time, a new event brings its properties", async () => {
    await step(clockInOp, {});
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 60);
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 30);
    await step(clockOutOp, {}, 30);
    await readBack();
    const [a, b] = state.activities;
    const w = state.work[0];
    const cal = (await calendars()).find((c) => c.name === "Tolvenar Zeiten")!;
    await graph.request({ method: "DELETE", path: `/me/events/${a.graph!.id}` });
    await graph.request({ method: "PATCH", path: `/me/events/${w.graph!.id}`, body: { start: at("2026-03-24T07:00:00.000") } });
    await graph.request({ method: "POST", path: `/me/calendars/${cal.id}/events`, body: { subject: "Nachtrag", start: at("2026-03-24T09:40:00.000"), end: at("2026-03-24T09:50:00.000"), singleValueExtendedProperties: [{ id: TIME_PROJECT, value: "p1" }] } });
    await readBack();
    expect(state.activities.map((x) => [x.id === b.id ? "b" : x.source, x.projectId])).toEqual([["b", "p1"], ["outlook", "p1"]]);
    expect(state.work).toHaveLength(1);
    expect(state.work[0]).toMatchObject({ id: w.id, start: "2026-03-24T07:00:00.000Z" });
    expect(state.activities[1]).toMatchObject({ title: "Nachtrag", workIntervalId: w.id });
    expect(timeNoticesOf(state).map((n) => n.text)).toEqual(["In Outlook gelöscht: Rathaus"]);
  });

  it("reads back: a move and a new subject in Outlook change the segment, a removal leaves a restorable notice, a deleted calendar turns it off", async () => {
    await step(startActivityOp, { projectId: "p1" });
    await step(stopActivityOp, {}, 60);
    const a = state.activities[0];
    await graph.request({ method: "PATCH", path: `/me/events/${a.graph!.id}`, body: { start: at("2026-03-24T13:00:00.000"), end: at("2026-03-24T14:30:00.000"), subject: "Statik prüfen" } });
    await readBack();
    expect(state.activities[0]).toMatchObject({ id: a.id, start: "2026-03-24T13:00:00.000Z", end: "2026-03-24T14:30:00.000Z", title: "Statik prüfen" });
    await graph.request({ method: "DELETE", path: `/me/events/${a.graph!.id}` });
    await readBack();
    expect(state.activities).toEqual([]);
    expect(timeNoticesOf(state).map((n) => n.text)).toEqual(["In Outlook gelöscht: Statik prüfen"]);
    const cal = (await calendars()).find((c) => c.name === "Tolvenar Zeiten")!;
    await graph.request({ method: "DELETE", path: `/me/calendars/${cal.id}` });
    expect(await readBack()).toBe("Kalender „Tolvenar Zeiten“ wurde in Outlook gelöscht – Abgleich ausgeschaltet");
    expect((state.personalSetup as Rec).anna.timeCalendar).toBe(false);
  });
});

describe("applying the time calendar", () => {
  const ev = (id: string, kind: string, start: string, end: string, subject = "") => ({ id: `g-${id}`, subject, start: { dateTime: start }, end: { dateTime: end }, singleValueExtendedProperties: [{ id: TIME_ID, value: id }, { id: TIME_KIND, value: kind }] });
  const ctx = { now: new Date("2026-03-25T12:00:00Z"), me: "anna", uid: (p: string) => `${p}-1` };
  const s0 = (): AppState => ({
    ...base(),
    work: [{ id: "work-1", userId: "anna", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T16:00:00.000Z", graph: { id: "g-work-1" } }],
    activities: [
      seg({ id: "act-1", workIntervalId: "work-1", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T10:00:00.000Z", graph: { id: "g-act-1" } }),
      seg({ id: "act-2", workIntervalId: "work-1", start: "2026-03-24T14:00:00.000Z", end: "2026-03-24T15:00:00.000Z", graph: { id: "g-act-2" } }),
    ],
  });
  const both = [ev("act-1", "activity", "2026-03-24T08:00:00", "2026-03-24T10:00:00", "Rathaus"), ev("act-2", "activity", "2026-03-24T14:00:00", "2026-03-24T15:00:00", "Rathaus")];

  it("a working time shortened in Outlook clips its activities and removes those left outside", () => {
    const d = s0();
    applyTimeCalendar(d, [ev("work-1", "work", "2026-03-24T09:00:00", "2026-03-24T12:00:00"), ...both], { from: "2026-03-01T00:00:00.000Z", pending: new Set(), ctx });
    expect(d.activities.map((a) => [a.id, a.start, a.end])).toEqual([["act-1", "2026-03-24T09:00:00.000Z", "2026-03-24T10:00:00.000Z"]]);
    expect(timeNoticesOf(d).map((n) => n.text)).toEqual(["„Rathaus“ lag außerhalb der in Outlook geänderten Arbeitszeit"]);
  });

  it("leaves records with queued changes, and removes nothing after an incomplete read", () => {
    const d = s0();
    applyTimeCalendar(d, [ev("act-1", "activity", "2026-03-24T11:00:00", "2026-03-24T12:00:00")], { from: "2026-03-01T00:00:00.000Z", pending: new Set(["act-1"]), ctx, removals: false });
    expect(d.activities.map((a) => a.start)).toEqual(["2026-03-24T08:00:00.000Z", "2026-03-24T14:00:00.000Z"]);
    expect(d.work).toHaveLength(1);
  });
});