import { describe, expect, it } from "vitest";

import { boundText, NOTICE_CHARS, noticeOptions } from "./bound";
import { charCount } from "../frame/bound";
import { noticeOf } from "./engine";
import { emptyState } from "../state/store";

describe("boundText", () => {
  const a299 = "a".repeat(299);
  it.each([
    ["short stays", "kurz", 300, false, "kurz"],
    ["exactly the bound stays", "a".repeat(300), 300, false, "a".repeat(300)],
    ["one over is cut with …", "a".repeat(301), 300, false, `${a299}…`],
    ["a pair of surrogates is one character", `${"a".repeat(298)}😀b`, 300, false, `${"a".repeat(298)}😀b`],
    ["300 emoji are 300 characters", "😀".repeat(300), 300, false, "😀".repeat(300)],
    ["301 emoji keep 299 and …", "😀".repeat(301), 300, false, `${"😀".repeat(299)}…`],
    ["a cut never splits a family of four", "👨‍👩‍👧‍👦".repeat(300), 300, false, `${"👨‍👩‍👧‍👦".repeat(42)}…`],
    ["a cut never splits a flag", `${"a".repeat(298)}🇩🇪🇩🇪🇩🇪`, 300, false, `${"a".repeat(298)}…`],
    ["a letter with its mark is not parted", "e\u0301".repeat(200), 300, false, `${"e\u0301".repeat(149)}…`],
    ["blanks and line breaks become one blank", "  Plan \n\n\t abgelegt  ", 300, true, "Plan abgelegt"],
    ["collapsed first, then cut", `${"a ".repeat(200)}`, 300, true, `${"a ".repeat(149)}a…`],
    ["whitespace only leaves nothing", " \n \r\n ", 300, true, ""],
    ["not a text is its text", 12345, 3, false, "12…"],
  ])("%s", (_name, text, max, collapse, want) => {
    const out = boundText(text, max, collapse);
    expect(out).toBe(want);
    expect(charCount(out)).toBeLessThanOrEqual(max);
  });

  it("cuts a letter with a million marks all the same", () => expect(boundText(`a${"\u0301".repeat(1_000_000)}`, 300).length).toBeLessThanOrEqual(301));

  it("costs no more for 16 MB than for a line", () => {
    const t0 = performance.now();
    expect(boundText("E".repeat(16 * 2 ** 20), 2000)).toHaveLength(2000);
    expect(performance.now() - t0).toBeLessThan(1000);
  });
});

describe("a notice's text and folder", () => {
  // the folders' lookup is the run's table (notice.test.ts); none of these folders is there
  it.each([
    ["a plain text", "Plan abgelegt", undefined, { text: "Plan abgelegt", error: false }],
    ["line breaks and blanks collapsed", "Zeile 1\n\n   Zeile 2", { level: "error" }, { text: "Zeile 1 Zeile 2", error: true }],
    ["cut at 300 after collapsing", `${"x ".repeat(400)}`, undefined, { text: `${"x ".repeat(149)}x…`, error: false }],
    ["a folder path not there", "Ordner", { folder: "Pläne", other: "weg" }, { text: "Ordner", error: false }],
    ["a long folder path not there", "Ordner", { folder: { path: "F".repeat(5000), projectId: "p2" } }, { text: "Ordner", error: false }],
    ["no level or folder of another kind", "Stufe", { level: "warn", folder: 5 }, { text: "Stufe", error: false }],
  ])("%s", (_name, text, options, want) => {
    const n = noticeOf(emptyState(), text, options, "p1");
    expect(n).toEqual(want);
    expect(charCount(n.text)).toBeLessThanOrEqual(NOTICE_CHARS);
  });

  it("takes nothing but level and folder from the options", () => expect(noticeOptions({ level: "error", folder: { path: "a", area: "project", x: 1 }, y: "z".repeat(10) })).toEqual({ level: "error", folder: { path: "a", area: "project" } }));
});
