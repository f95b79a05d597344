import { describe, expect, it } from "vitest";

import { runModule } from "./sandbox";
import { xmlLibrary } from "./xml";

const x = xmlLibrary();
const DOC = `<?xml version="1.0" encoding="utf-8"?>
<!-- Einstellungen -->
<cfg:Settings xmlns:cfg="urn:x">
  <Entry key="ProjectName" value="alt"/>
  <Entry key='Number' value="1 &amp; 2"></Entry>
  <Group><Entry key="Deep">tief <![CDATA[<roh>]]> &lt;text&gt;</Entry></Group>
  <Empty/>
</cfg:Settings>
`;

describe("tn.xml", () => {
  it.each([
    ["//Entry[@key='ProjectName']/@value", "alt"],
    ["/Settings/Entry[2]/@value", "1 & 2"],
    ["//Group/*", "tief <roh> <text>"],
    ["/Settings/Entry[@key=\"Deep\"]", null],
    ["//Entry[3]", null],
    ["//Missing/@x", null],
  ])("get %s", (path, want) => expect(x.get(DOC, path)).toBe(want));

  it("lists every match", () => expect(x.getAll(DOC, "//Entry/@key")).toEqual(["ProjectName", "Number", "Deep"]));

  it.each([
    ["//Entry[@key='ProjectName']/@value", "26-001 Halle & Co", {}, `<Entry key="ProjectName" value="26-001 Halle &amp; Co"/>`],
    ["//Entry[@key='Number']/@note", "neu", {}, `<Entry key='Number' value="1 &amp; 2" note="neu"></Entry>`],
    ["//Empty", "a<b", {}, `<Empty>a&lt;b</Empty>`],
    ["//Entry/@value", "x", { all: true }, `<Entry key="ProjectName" value="x"/>`],
  ])("set %s changes only that place", (path, value, options, piece) => {
    const out = x.set(DOC, path, value, options);
    expect(out).toContain(piece);
    // everything outside the change stays as it was
    const at = out.indexOf(piece);
    expect(out.slice(0, at)).toBe(DOC.slice(0, at));
  });

  it("changes nothing when nothing is found and that is allowed, else says what was not found", () => {
    expect(x.set(DOC, "//Nope", "v", { missing: "ignore" })).toBe(DOC);
    expect(() => x.set(DOC, "//Nope", "v")).toThrow("Nothing found for //Nope");
  });

  it.each([
    ["<a><!-- offen</a>", "Unterminated comment (line 1)"],
    ["<a>\n<b></a>", "Invalid end tag (line 2)"],
    ["<a/>", "Unsupported condition: [last()]", "//a[last()]"],
  ])("refuses %s", (text, message, path = "//a") => expect(() => x.get(text, path)).toThrow(message));

  it("is there inside the interpreter as tn.xml", async () => {
    const code = `export default async function (event, tn) { return tn.xml.set(event.text, "//Entry[@key='ProjectName']/@value", tn.xml.get(event.text, "//Entry[2]/@value")); }`;
    const out = await runModule(code, { text: DOC }, {}, { ops: [], call: async () => null });
    expect(out.result).toBe(DOC.replace(`value="alt"`, `value="1 &amp; 2"`));
  });
});
