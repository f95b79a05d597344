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
