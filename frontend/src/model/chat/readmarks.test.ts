import { expect, it, vi } from "vitest";

import { onReadMarkSet, setReadMark } from "./readmarks";

it("opening moves the mark only forward, unread-from-here moves it back, and each change is told once", () => {
  const told: [string, string, string][] = [];
  const stop = onReadMarkSet((...a) => void told.push(a));
  setReadMark("ch", "2026-03-02T10:00:00.000Z");
  setReadMark("ch", "2026-03-02T10:00:00.000Z");
  setReadMark("ch", "2026-03-02T09:00:00.000Z");
  setReadMark("ch", "2026-03-02T08:59:59.999Z", true);
  stop();
  setReadMark("ch", "2026-03-03T00:00:00.000Z");
  expect(told).toEqual([
    ["ch", "2026-03-02T10:00:00.000Z", ""],
    ["ch", "2026-03-02T08:59:59.999Z", "2026-03-02T10:00:00.000Z"],
  ]);
});

it.each([
  ["no channel", { mark: "2026-03-02T10:00:00.000Z" }],
  ["a mark that is no time", { channelId: "ch", mark: "gestern" }],
  ["nothing at all", null],
])("a mark from a window with %s is dropped", async (_, args) => {
  const { onReadMarkSet: listen, readMarkFromWindow } = await import("./readmarks");
  const told: unknown[] = [];
  const stop = listen((...a) => void told.push(a));
  expect(readMarkFromWindow(args)).toBe(false);
  stop();
  expect(told).toEqual([]);
});

it("a mark set in a project window reaches the main window's listeners, and a failed hand-over is logged", async () => {
  // two pages: each has its own module instance, as each window runs its own front end
  vi.resetModules();
  const main = await import("./readmarks");
  vi.resetModules();
  const win = await import("./readmarks");
  const atMain: [string, string, string][] = [];
  main.onReadMarkSet((...a) => void atMain.push(a));
  const logs: string[] = [];
  let fail = false;
  win.forwardReadMarks((args) => (fail ? Promise.reject(new Error("Hauptfenster antwortet nicht (chat.readMark)")) : Promise.resolve(main.readMarkFromWindow(args))), (t) => logs.push(t));
  // the main window's own forwarder asks nobody
  main.forwardReadMarks(() => null, (t) => logs.push(t));
  win.setReadMark("ch-9", "2026-03-02T10:00:00.000Z");
  await Promise.resolve();
  expect(atMain).toEqual([["ch-9", "2026-03-02T10:00:00.000Z", ""]]);
  fail = true;
  win.setReadMark("ch-9", "2026-03-02T09:00:00.000Z", true);
  await new Promise((r) => setTimeout(r, 0));
  expect(logs).toEqual(["Lesemarke nicht ans Hauptfenster: Hauptfenster antwortet nicht (chat.readMark)"]);
});

it.each([
  ["no mark here yet: Teams' time is taken", "", new Set<string>(), [["c1", "2026-03-02T10:00:00Z"]]],
  ["a later time read elsewhere moves the mark on", "2026-03-02T09:00:00.000Z", new Set<string>(), [["c1", "2026-03-02T10:00:00Z"]]],
  ["a pull older than the mark set here since brings nothing back", "2026-03-02T10:05:00.000Z", new Set<string>(), []],
  ["the same time in another form is no change", "2026-03-02T10:00:00.000Z", new Set<string>(), []],
  ["a mark moved back here and not yet sent stays", "2026-03-02T08:00:00.000Z", new Set(["c1"]), []],
])("Teams' read time: %s", async (_, here, pending, want) => {
  const { marksFromTeams } = await import("./readmarks");
  const channels = [{ id: "c1", kind: "chat", graph: { id: "g1" } }, { id: "c2", kind: "channel", graph: { id: "g2" } }];
  const chats = [
    { id: "g1", viewpoint: { lastMessageReadDateTime: "2026-03-02T10:00:00Z" } },
    { id: "g2", viewpoint: { lastMessageReadDateTime: "2026-03-02T11:00:00Z" } },
    { id: "g3", viewpoint: { lastMessageReadDateTime: "2026-03-02T11:00:00Z" } },
  ];
  expect(marksFromTeams(channels, chats, () => here, pending)).toEqual(want);
  expect(marksFromTeams(channels, [{ id: "g1", viewpoint: { lastMessageReadDateTime: "1601-01-01T00:00:00Z" } }, { id: "g1" }], () => "", new Set())).toEqual([]);
});
