// Event writes and free/busy against the mock Graph server: the state's changes become queue
// operations, the runner sends them, the mock holds the result.
import { beforeEach, expect, it } from "vitest";

import { performOp, type Op, type OpResult } from "../../state/op";
import { emptyState, type AppState } from "../../state/store";
import { memoryKv, useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { Queue } from "../../sync/engine/queue";
import { createRunner } from "../../sync/engine/run";
import { markRecord, pushSyncEntry } from "../../sync/engine/state";
import { eventOperations } from "./capture";
import { createEvent, deleteEvent, moveEvent, patchEvent, respond, setRecurrence } from "./ops";
import { extProp } from "../../sync/graph/mailbox";
import { getSchedule } from "./schedule";
import "./executors";
import { produce } from "immer";
import { capabilities } from "../../sync/graph/capabilities";
import { pullAll } from "../../sync/graph/pull";
import { applySnapshot } from "../../sync/apply";

const mock = useGraphMock();
let graph: GraphHttp;
let state: AppState;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", {
    users: [
      { id: "u-anna", displayName: "Anna", mail: "anna@firma.test" },
      { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" },
    ],
  });
  graph = mock.client("anna@firma.test");
  state = { ...emptyState(), me: "anna", people: [{ id: "anna", name: "Anna", email: "anna@firma.test" }, { id: "ben", name: "Ben", email: "ben@firma.test", graph: { id: "u-ben" } }] };
});

// One operation on the state, its queue operations sent.
async function step<I>(op: Op<I, OpResult & { id?: string }>, input: I) {
  const before = state;
  const r = performOp(state, op, input, { now: new Date(), me: "anna", uid: (p) => `${p}-${Math.random().toString(36).slice(2, 8)}` });
  expect(r.result.ok).toBe(true);
  state = r.state;
  const q = new Queue(memoryKv());
  await q.enqueue(eventOperations(before, state));
  const counts = await createRunner(q, {
    ctx: () => ({ state, graph, caps: null as never }),
    applyChange: (c) => {
      state = structuredClone(state);
      c(state);
    },
    syncLog: (o, text) => pushSyncEntry(state, o, text, Date.now()),
    mark: (o, text) => markRecord(state, o, text, Date.now()),
  }).run();
  return { id: r.result.id, counts };
}
const sent = async () => (await mock.server.control<any[]>("GET", "log")).filter((l) => l.path.includes("/events") || l.path.includes("getSchedule"));

it("a new event reaches the owner's calendar and keeps its identity; a move is a patch of start and end", async () => {
  const { id } = await step(createEvent, { title: "Baustelle", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T09:30:00.000Z", attendeeIds: ["ben"], optional: ["ben@firma.test"], location: "Rathaus" });
  const e = state.events.find((x) => x.id === id)!;
  expect(e.graph?.id).toBeTruthy();
  const remote = (await graph.request({ path: `/me/events/${e.graph.id}` })).body;
  expect(remote).toMatchObject({ subject: "Baustelle", isAllDay: false, start: { dateTime: "2026-03-24T08:00:00.000", timeZone: "UTC" }, location: { displayName: "Rathaus" } });
  expect(remote.attendees).toEqual([{ emailAddress: { address: "ben@firma.test", name: "Ben" }, type: "optional" }]);

  await step(moveEvent, { id: id!, start: "2026-03-24T10:00:00.000Z", end: "2026-03-24T11:30:00.000Z" });
  const patch = (await sent()).filter((l) => l.method === "PATCH");
  expect(patch).toHaveLength(1);
  const moved = (await graph.request({ path: `/me/events/${e.graph.id}` })).body;
  expect([moved.start.dateTime, moved.end.dateTime]).toEqual(["2026-03-24T10:00:00.000", "2026-03-24T11:30:00.000"]);

  await step(deleteEvent, { id: id! });
  expect((await graph.request({ path: `/me/events/${e.graph.id}` })).status).toBe(404);
});

it("the project goes out as the event's link property, on creation and when it changes", async () => {
  const prop = extProp("TolvenarProject");
  const linkOf = async (gid: string) => ((await graph.request({ path: `/me/events/${gid}?$expand=singleValueExtendedProperties` })).body.singleValueExtendedProperties ?? []).find((p: any) => p.id === prop)?.value;
  const { id } = await step(createEvent, { title: "Abnahme", start: "2026-03-27T08:00:00.000Z", end: "2026-03-27T09:00:00.000Z", projectId: "p1" });
  const gid = state.events.find((x) => x.id === id)!.graph!.id;
  expect(await linkOf(gid)).toBe("p1");
  await step(patchEvent, { id: id!, fields: { projectId: "p2" } });
  expect(await linkOf(gid)).toBe("p2");
  expect((await sent()).filter((l) => l.method === "PATCH")).toHaveLength(1);
});

// Outlook repeats a series at the wall-clock time of its start's zone: a weekly "Mo 22:00" made in
// Berlin goes out in Berlin's zone, also when someone in Kolkata (where it is Tuesday 02:30) sends
// its next change; an all-day day off made at UTC+14 goes out as that zone's dates.
it.each([
  ["a series made in Berlin, changed in Kolkata", "Europe/Berlin", "Asia/Kolkata", { start: "2026-03-02T21:00:00.000Z", end: "2026-03-02T22:00:00.000Z", recurrence: { freq: "weekly", interval: 1, days: [1] } }, ["2026-03-02T21:00:00.0000000", "Europe/Berlin"], { daysOfWeek: ["monday"], startDate: "2026-03-02" }],
  ["a monthly series made in New York on the 1st, changed in Berlin", "America/New_York", "Europe/Berlin", { start: "2026-04-01T23:30:00.000Z", end: "2026-04-02T00:30:00.000Z", recurrence: { freq: "monthly", interval: 1 } }, ["2026-04-01T23:30:00.0000000", "America/New_York"], { dayOfMonth: 1, startDate: "2026-04-01" }],
  ["a day off made at UTC+14, changed in Berlin", "Pacific/Kiritimati", "Europe/Berlin", { start: "2026-03-09T10:00:00.000Z", end: "2026-03-10T09:59:00.000Z", allDay: true }, ["2026-03-09T10:00:00.0000000", "Pacific/Kiritimati"], null],
] as const)("%s goes out in the zone it was made in", async (_, made, changed, input, [utc, zone], pattern) => {
  const before = process.env.TZ;
  try {
    process.env.TZ = made;
    const { id } = await step(createEvent, { title: "Jour fixe", ...input, recurrence: "recurrence" in input ? { ...input.recurrence, days: "days" in input.recurrence ? [...input.recurrence.days] : undefined } : undefined });
    const gid = state.events.find((x) => x.id === id)!.graph!.id;
    const remote = async () => (await graph.request({ path: `/me/events/${gid}` })).body;
    expect([(await remote()).start, (await remote()).originalStartTimeZone]).toEqual([{ dateTime: utc, timeZone: "UTC" }, zone]);
    process.env.TZ = changed;
    if (pattern) await step(setRecurrence, { id: id!, recurrence: { ...state.events.find((x) => x.id === id)!.recurrence!, until: "2026-06-30" } });
    else await step(patchEvent, { id: id!, fields: { end: "2026-03-11T09:59:00.000Z" } });
    const after = await remote();
    expect([after.start, after.originalStartTimeZone]).toEqual([{ dateTime: utc, timeZone: "UTC" }, zone]);
    if (pattern) expect({ ...after.recurrence.pattern, startDate: after.recurrence.range.startDate }).toMatchObject(pattern);
    else expect(after.end).toEqual({ dateTime: "2026-03-11T10:00:00.0000000", timeZone: "UTC" });
  } finally {
    process.env.TZ = before;
  }
});

it("an occurrence removed in Kolkata cancels the series' instance of that day in Berlin", async () => {
  const before = process.env.TZ;
  try {
    process.env.TZ = "Europe/Berlin";
    const { id } = await step(createEvent, { title: "Jour fixe", start: "2026-03-02T21:00:00.000Z", end: "2026-03-02T22:00:00.000Z", recurrence: { freq: "weekly", interval: 1, days: [1] } });
    const gid = state.events.find((x) => x.id === id)!.graph!.id;
    const made: Record<string, string> = {};
    for (const day of ["2026-03-02", "2026-03-09", "2026-03-16"]) {
      const at = (h: number) => ({ dateTime: `${day}T${h}:00:00.0000000`, timeZone: "UTC" });
      made[day] = (await graph.request({ method: "POST", path: `/me/events/${gid}/instances`, body: { type: "occurrence", seriesMasterId: gid, start: at(21), end: at(22) } })).body.id;
    }
    process.env.TZ = "Asia/Kolkata";
    await step(deleteEvent, { id: `${id}@2026-03-09` });
    expect((await sent()).filter((l) => l.method === "DELETE").map((l) => l.path.split("/").pop())).toEqual([made["2026-03-09"]]);
  } finally {
    process.env.TZ = before;
  }
});

it("a colleague's event goes to the colleague's calendar; an answer to an invitation is sent", async () => {
  const { id } = await step(createEvent, { ownerId: "ben", title: "Vertretung", start: "2026-03-25T08:00:00.000Z", end: "2026-03-25T09:00:00.000Z" });
  expect((await sent()).some((l) => l.method === "POST" && l.path.endsWith("/users/u-ben/events"))).toBe(true);
  expect(state.events.find((x) => x.id === id)!.graph?.id).toBeTruthy();
  const mine = await graph.request({ method: "POST", path: "/me/events", body: { subject: "Einladung", start: { dateTime: "2026-03-26T08:00:00", timeZone: "UTC" }, end: { dateTime: "2026-03-26T09:00:00", timeZone: "UTC" } } });
  state.events.push({ id: "ev-inv", ownerId: "anna", title: "Einladung", start: "2026-03-26T08:00:00.000Z", end: "2026-03-26T09:00:00.000Z", allDay: false, isOrganizer: false, graph: { id: mine.body.id } });
  await step(respond, { id: "ev-inv", response: "declined" });
  expect((await graph.request({ path: `/me/events/${mine.body.id}` })).body.responseStatus.response).toBe("declined");
});

it("25 attendees take two schedule requests; strangers and failures are told apart", async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }] });
  const ben = mock.client("ben@firma.test");
  const at = (t: string) => ({ dateTime: t, timeZone: "UTC" });
  await ben.request({ method: "POST", path: "/me/events", body: { subject: "B", showAs: "tentative", start: at("2026-03-24T12:00:00"), end: at("2026-03-24T13:00:00") } });
  await ben.request({ method: "POST", path: "/me/events", body: { subject: "A", start: at("2026-03-24T09:00:00"), end: at("2026-03-24T10:00:00") } });
  await ben.request({ method: "POST", path: "/me/events", body: { subject: "F", showAs: "free", start: at("2026-03-24T14:00:00"), end: at("2026-03-24T15:00:00") } });
  const others = Array.from({ length: 24 }, (_, i) => `gast${i}@extern.test`);
  const got = await getSchedule(graph, ["Ben@firma.test", ...others], "2026-03-24");
  const asks = (await sent()).filter((l) => l.path.endsWith("/getSchedule"));
  expect(asks).toHaveLength(2);
  expect(got.get("ben@firma.test")).toEqual({
    busy: [
      { start: Date.parse("2026-03-24T09:00:00Z"), end: Date.parse("2026-03-24T10:00:00Z"), showAs: "busy" },
      { start: Date.parse("2026-03-24T12:00:00Z"), end: Date.parse("2026-03-24T13:00:00Z"), showAs: "tentative" },
    ],
  });
  expect(got.get("gast3@extern.test")).toEqual({ error: "ErrorMailboxNotFound" });
  await mock.server.control("POST", "script", { method: "POST", path: "*getSchedule", status: 500, times: 5 });
  expect((await getSchedule(graph, ["ben@firma.test"], "2026-03-24")).get("ben@firma.test")).toBe("unknown");
});

// A patch whose answer was cut after Outlook applied it meets its own change as a new eTag on the
// next try: read again, it is done; a title changed elsewhere meanwhile is the only conflict.
it.each<[string, string | null, number, string | null]>([
  ["applied, answer cut", null, 0, null],
  ["changed elsewhere to something else", "Baustelle Süd", 1, "Titel inzwischen anderswo geändert"],
])("a title patch %s", async (_what, elsewhere, conflicts, text) => {
  const { id } = await step(createEvent, { title: "Baustelle", start: "2026-03-24T08:00:00.000Z", end: "2026-03-24T09:30:00.000Z" });
  const gid = state.events.find((x) => x.id === id)!.graph!.id;
  const before = state;
  const r = performOp(state, patchEvent, { id: id!, fields: { title: "Baustelle Nord" } }, { now: new Date(), me: "anna", uid: (p) => `${p}-x` });
  state = r.state;
  const q = new Queue(memoryKv());
  await q.enqueue(eventOperations(before, state));
  const runner = createRunner(q, {
    ctx: () => ({ state, graph, caps: null as never }),
    applyChange: (c) => {
      state = structuredClone(state);
      c(state);
    },
    syncLog: (o, t) => pushSyncEntry(state, o, t, Date.now()),
    mark: (o, t) => markRecord(state, o, t, Date.now()),
  });
  await mock.server.control("POST", "script", { method: "PATCH", path: "*/events/*", cut: true });
  expect((await runner.run()).stopped).toBe("offline");
  if (elsewhere) {
    const now = (await graph.request({ path: `/me/events/${gid}` })).body;
    expect((await graph.request({ method: "PATCH", path: `/me/events/${gid}`, headers: { "if-match": now["@odata.etag"] }, body: { subject: elsewhere } })).status).toBe(200);
  }
  for (const o of q.ops) Object.assign(o, { nextAt: 0, paused: undefined });
  const counts = await runner.run();
  expect([counts.done, counts.conflicts]).toEqual([1 - conflicts, conflicts]);
  const there = (await graph.request({ path: `/me/events/${gid}` })).body;
  expect(there.subject).toBe(elsewhere ?? "Baustelle Nord");
  const e = state.events.find((x) => x.id === id)!;
  if (text) expect(e.graph?.conflict?.text).toContain(text);
  else expect([e.graph?.conflict, e.graph?.etag]).toEqual([undefined, there["@odata.etag"]]);
});

// A weekly series made here is a series master in Outlook, its calendar view the occurrences:
// the next device reads one series with the day taken out of it as an exception.
it("a weekly series reaches a second device as one series, a cancelled day as its exception", async () => {
  const before = process.env.TZ;
  try {
    process.env.TZ = "Europe/Berlin";
    // Monday of this week, 08:00 UTC
    const now = new Date();
    const monday = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate() - ((now.getUTCDay() + 6) % 7), 8);
    const day = (weeks: number) => new Date(monday + weeks * 7 * 86400_000).toISOString().slice(0, 10);
    const { id } = await step(createEvent, { title: "Jour fixe", start: new Date(monday).toISOString(), end: new Date(monday + 3600_000).toISOString(), recurrence: { freq: "weekly", interval: 1, days: [1] } });
    const gid = state.events.find((x) => x.id === id)!.graph!.id;
    expect((await graph.request({ path: `/me/events/${gid}` })).body.type).toBe("seriesMaster");
    await step(deleteEvent, { id: `${id}@${day(1)}` });
    const view = (await graph.request({ path: `/me/calendarView?startDateTime=${day(0)}T00:00:00Z&endDateTime=${day(4)}T00:00:00Z` })).body.value as any[];
    expect(view.map((e) => [e.type, e.seriesMasterId, e.start.dateTime.slice(0, 10)])).toEqual([0, 2, 3].map((w) => ["occurrence", gid, day(w)]));
    const caps = capabilities({ email: "anna@firma.test", tenantId: "t1", userId: "u-anna", name: "Anna", scopes: ["Calendars.ReadWrite"] } as never);
    const snap = await pullAll(graph, memoryKv(), { caps });
    const other = produce(emptyState(), (d) => void applySnapshot(d as AppState, snap, { appVersion: "1.0.0" }));
    const series = other.events.filter((e) => e.title === "Jour fixe");
    expect(series).toHaveLength(1);
    expect(series[0].recurrence).toMatchObject({ freq: "weekly", days: [1], exceptions: [day(1)] });
  } finally {
    process.env.TZ = before;
  }
});
