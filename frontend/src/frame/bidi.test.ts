import { describe, expect, it } from "vitest";
import { isolated, visibleControls } from "./bidi";

describe("shown names", () => {
  it.each([
    ["Rechnung\u202Efdp.exe", "Rechnung\uFFFDfdp.exe"],
    ["a\u2066b\u2069\u200F.txt", "a\uFFFDb\uFFFD\uFFFD.txt"],
    ["تقرير.pdf", "تقرير.pdf"], // a right-to-left name itself is kept
    ["Plan.pdf", "Plan.pdf"],
  ])("%j shows as %j", (name, want) => expect(visibleControls(name)).toBe(want));
  it("isolates a name inside a text", () => expect(isolated("Rechnung\u202Efdp.exe")).toBe("\u2068Rechnung\uFFFDfdp.exe\u2069"));
});
