import { strToU8 } from "fflate";
import { describe, expect, it } from "vitest";
import { markdownHtml, rtfDepth } from "./markdown";

describe("markdown and RTF off the page", () => {
  it("renders Markdown with raw HTML as text", async () => {
    const html = await markdownHtml("# Titel\n\n<script>x()</script>\n\n*kursiv*");
    expect(html).toContain("<h1>Titel</h1>");
    expect(html).toContain("&lt;script&gt;");
    expect(html).toContain("<em>kursiv</em>");
  });
  it.each([
    ["{\\rtf1 {\\b fett} text}", 2],
    ["{\\rtf1 \\{ kein Gruppe \\} }", 1],
    ["{".repeat(100_000) + "}".repeat(100_000), 100_000],
  ])("RTF %#: depth %d", (rtf, depth) => expect(rtfDepth(strToU8(rtf))).toBe(depth));
});
