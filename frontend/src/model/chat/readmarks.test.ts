import { expect, it } from "vitest";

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
