import { describe, expect, it } from "vitest";

import { wrapText } from "./wrap";

// one unit per character
const mono = (s: string) => s.length;

describe("wrapText", () => {
  it.each([
    ["fits", "ab cd", 5, ["ab cd"]],
    ["breaks between words", "ab cd ef", 5, ["ab cd", "ef"]],
    ["drops spaces at the break", "ab    cd", 3, ["ab", "cd"]],
    ["keeps the first line's indent", "  ab cd", 5, ["  ab", "cd"]],
    ["cuts a long word", "abcdefgh", 3, ["abc", "def", "gh"]],
    ["cuts a long word after a short one", "x abcdefgh", 3, ["x", "abc", "def", "gh"]],
    ["keeps line breaks and empty lines", "a\n\nb", 5, ["a", "", "b"]],
    ["one character at least when nothing fits", "abc", 0, ["a", "b", "c"]],
  ])("%s", (_name, text, width, want) => {
    expect(wrapText(text, width, mono)).toEqual(want);
  });
});
