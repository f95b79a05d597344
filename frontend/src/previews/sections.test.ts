import { describe, expect, it } from "vitest";
import { sectionSlices } from "./sections";

describe("an office file's text as sections", () => {
  it("heads each slide, trims its lines, escapes them, and cuts a long line and a long text", () => {
    const r = sectionSlices([
      { heading: "Folie 1", text: "\t\t Aufmaß <Kirchplatz> \n\n  Stand\tDezember\n" },
      { heading: null, text: "x".repeat(10_000) },
    ]);
    expect(r.slices.join("")).toBe(`<h3>Folie 1</h3><p>Aufmaß &lt;Kirchplatz&gt;</p><p>Stand\tDezember</p><p>${"x".repeat(4096)}</p><p>${"x".repeat(4096)}</p><p>${"x".repeat(1808)}</p>`);
    const long = sectionSlices([{ heading: null, text: "Zeile\n".repeat(5000) }], 3000, { first: 60, blocks: 150, bytes: 32 * 1024 });
    expect([long.shown, long.total, long.slices[0].match(/<p>/g)?.length]).toEqual([3000, 5000, 60]);
  });
});
