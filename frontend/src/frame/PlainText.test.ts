import { describe, expect, it } from "vitest";

import { isLongText, oneLine } from "./PlainText";
import { TEXT_PIECE } from "./mailparts";

describe("outside text in a view", () => {
  it.each([
    ["Kurz", "Kurz"],
    ["Erste Zeile\nzweite", "Erste Zeile"],
    ["x".repeat(400), `${"x".repeat(300)}…`],
    [`${"y".repeat(350)}\nz`, `${"y".repeat(300)}…`],
  ])("a row shows one line of %#", (text, want) => expect(oneLine(text)).toBe(want));

  it.each([
    ["a short text", false],
    ["x".repeat(TEXT_PIECE.chars + 1), true],
    ["z\n".repeat(TEXT_PIECE.lines), true],
    ["z\n".repeat(TEXT_PIECE.lines - 1), false],
  ])("%# is long when it is more than a piece", (text, want) => expect(isLongText(text)).toBe(want));

});
