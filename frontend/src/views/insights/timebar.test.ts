import { describe, expect, it } from "vitest";

import { nextTurn } from "./TimeBar";

describe("the time bar's next drawing", () => {
  const now = Date.UTC(2026, 11, 17, 9, 41, 30);
  it.each([
    ["nothing running: the next full minute", [], 30_020],
    ["working since 07:55:10: its minute turns at :10", [Date.UTC(2026, 11, 17, 7, 55, 10)], 40_020],
    ["and an activity since 09:12:45: the earlier turn", [Date.UTC(2026, 11, 17, 7, 55, 10), Date.UTC(2026, 11, 17, 9, 12, 45)], 15_020],
    ["started this very moment: a whole minute", [now], 60_020],
    ["a start a little ahead of the clock (another device's)", [now + 5_000], 5_020],
  ])("%s", (_, starts, want) => expect(nextTurn(starts, now)).toBe(want));
});
