import { describe, expect, it } from "vitest";

import { datePlaceholder, readDate, readTime } from "./entry";
import { companyRegion, dayWeight, easterSunday, holidayOn, holidaysOf, regionOfPostalCode } from "./holidays";
import { collator, compareText, dateFormat, localeText, numberFormat } from "./format";

describe("readTime", () => {
  it.each([
    ["9", "09:00"],
    ["930", "09:30"],
    ["0930", "09:30"],
    ["9:30", "09:30"],
    ["9.30", "09:30"],
    ["9,30", "09:30"],
    ["9 30", "09:30"],
    [" 14 Uhr ", "14:00"],
    ["14:15 uhr", "14:15"],
    ["24", "00:00"],
    ["24:00", "00:00"],
    ["12 a.m.", "00:00"],
    ["12 p.m.", "12:00"],
    ["2 p.m.", "14:00"],
    ["2pm", "14:00"],
    ["9:45am", "09:45"],
    ["25", null],
    ["24:30", null],
    ["13 p.m.", null],
    ["23:60", null],
    ["2460", null],
    ["12345", null],
    ["", null],
    ["abc", null],
    ["9:3", null],
  ])("%j → %j", (text, want) => expect(readTime(text)).toBe(want));
});

describe("readDate", () => {
  const today = new Date(2026, 2, 31, 15, 0); // Tuesday 31 March 2026
  it.each([
    ["heute", "de-DE", "2026-03-31"],
    ["Morgen", "de-DE", "2026-04-01"],
    ["tomorrow", "de-DE", "2026-04-01"],
    ["today", "en-US", "2026-03-31"],
    ["2026-4-3", "de-DE", "2026-04-03"],
    ["3.4.", "de-DE", "2026-04-03"],
    ["3.4", "de-DE", "2026-04-03"],
    ["3.4.27", "de-DE", "2027-04-03"],
    ["03.04.2027", "de-DE", "2027-04-03"],
    ["3/4", "en-US", "2026-03-04"],
    ["3/4", "en-GB", "2026-04-03"],
    ["3/4", "de-DE", "2026-04-03"],
    ["12/31/26", "en-US", "2026-12-31"],
    ["31.2.", "de-DE", null],
    ["29.2.2026", "de-DE", null],
    ["29.2.2028", "de-DE", "2028-02-29"],
    ["2026-13-01", "de-DE", null],
    ["3.4.202", "de-DE", null],
    ["Fr", "de-DE", null],
    ["31122026", "de-DE", "2026-12-31"],
    ["31122026", "en-GB", "2026-12-31"],
    ["12312026", "en-US", "2026-12-31"],
    ["311226", "de-DE", "2026-12-31"],
    ["12312026", "de-DE", null],
    ["3112202", "de-DE", null],
  ])("%j in %s → %j", (text, locale, want) => expect(readDate(text, today, locale)).toBe(want));

  it("shows the locale's letters in its order", () => {
    expect(datePlaceholder("de-DE")).toBe("TT.MM.JJJJ");
    expect(datePlaceholder("en-US")).toBe("MM/DD/YYYY");
    expect(datePlaceholder("en-GB")).toBe("DD/MM/YYYY");
  });
});

describe("holidays", () => {
  it.each([
    [2024, "2024-03-31"],
    [2025, "2025-04-20"],
    [2026, "2026-04-05"],
    [2038, "2038-04-25"],
    [1900, "1900-04-15"],
    [2199, "2199-04-14"],
  ])("Easter %i is %s", (y, want) => expect(easterSunday(y)).toBe(want));

  it("knows the moving feasts of 2026", () => {
    expect(holidayOn("2026-06-04", "BY")?.key).toBe("dt.h.corpusChristi");
    expect(holidayOn("2026-06-04", "NI")).toBeNull();
    expect(holidayOn("2026-04-03", "HH")?.key).toBe("dt.h.goodFriday");
    expect(holidayOn("2026-05-14", "SH")?.key).toBe("dt.h.ascension");
    expect(holidayOn("2026-11-18", "SN")?.key).toBe("dt.h.repentance");
    expect(holidayOn("2025-11-19", "SN")?.key).toBe("dt.h.repentance");
    expect(holidayOn("2026-11-18", "BY")).toBeNull();
  });

  it.each([
    ["2017-10-31", "BY", true],
    ["2016-10-31", "NI", false],
    ["2018-10-31", "NI", true],
    ["2018-10-31", "BY", false],
    ["2018-03-08", "BE", false],
    ["2019-03-08", "BE", true],
    ["2022-03-08", "MV", false],
    ["2023-03-08", "MV", true],
    ["2025-05-08", "BE", true],
    ["2026-05-08", "BE", false],
    ["2026-09-20", "TH", true],
    ["2026-04-05", "BB", true],
    ["2026-04-05", "BE", false],
    ["2026-01-06", "ST", true],
  ] as const)("%s in %s: %s", (day, region, want) => expect(!!holidayOn(day, region)).toBe(want));

  it("counts every state's common holidays", () => {
    expect(holidaysOf(2026, "HB").map((h) => h.day)).toEqual([
      "2026-01-01", "2026-04-03", "2026-04-06", "2026-05-01", "2026-05-14", "2026-05-25", "2026-10-03", "2026-10-31", "2026-12-25", "2026-12-26",
    ]);
  });

  it("weighs half days and holidays", () => {
    expect(dayWeight("2026-12-24", "BY", true)).toBe(0.5);
    expect(dayWeight("2026-12-24", "BY", false)).toBe(1);
    expect(dayWeight("2026-12-25", "BY", true)).toBe(0);
    expect(dayWeight("2026-12-23", null)).toBe(1);
  });

  it.each([
    ["80331", "BY"],
    ["01067", "SN"],
    ["10115", "BE"],
    ["20095", "HH"],
    ["28195", "HB"],
    ["70173", "BW"],
    ["99084", "TH"],
    ["00999", null],
    ["8033", null],
    ["8033x", null],
  ])("postal code %s → %s", (code, want) => expect(regionOfPostalCode(code)).toBe(want));

  it.each([
    [{ region: "none" }, { postalCode: "80331" }, null],
    [{ region: "HE" }, { postalCode: "80331" }, "HE"],
    [undefined, { state: "DE-BY", postalCode: "10115" }, "BY"],
    [undefined, { state: "Bayern" }, "BY"],
    [undefined, { state: "Lower Saxony" }, "NI"],
    [undefined, { country: "Germany", postalCode: "01067" }, "SN"],
    [undefined, { country: "Austria", postalCode: "80331" }, null],
  ])("company region %j %j → %s", (setting, address, want) => expect(companyRegion(setting, address)).toBe(want));
});

describe("entry readers on any text", () => {
  it("answer a valid value or null, never throw", async () => {
    const fc = (await import("fast-check")).default;
    const today = new Date(2026, 2, 31);
    fc.assert(
      fc.property(fc.string({ maxLength: 40 }), fc.constantFrom("de-DE", "en-US", "en-GB"), (text, locale) => {
        const t = readTime(text);
        const d = readDate(text, today, locale);
        return (t === null || /^([01]\d|2[0-3]):[0-5]\d$/.test(t)) && (d === null || /^\d{4}-\d{2}-\d{2}$/.test(d));
      }),
      { numRuns: 3000 },
    );
  });
});

describe("formatters", () => {
  it("are made once per language and options", () => {
    const o = { day: "2-digit", month: "2-digit" } as const;
    expect(dateFormat("de-DE", o)).toBe(dateFormat("de-DE", { ...o }));
    expect(dateFormat("en-GB", o)).not.toBe(dateFormat("de-DE", o));
    expect(dateFormat("de-DE", o).format(new Date(2026, 11, 3))).toBe("03.12.");
    expect(numberFormat("de-DE", { maximumFractionDigits: 1 }).format(2.25)).toBe("2,3");
  });

  // German names with umlauts, ß, case and digits, in the order the old calls gave
  const names = ["Österreich", "Oberhausen", "Zürich", "Zeitz", "Äpfel", "Apfel", "apfel", "Bau 10", "Bau 9", "Bau 100", "bau 9", "Straße", "Strasse", "Müller", "Mueller", "Muller", "Ärger", "Arg", "Ölbild 2", "Ölbild 12", ""];
  it.each<[string | undefined, Intl.CollatorOptions]>([
    [undefined, {}],
    ["de", {}],
    ["de", { sensitivity: "base" }],
    [undefined, { sensitivity: "base" }],
    [undefined, { numeric: true }],
    [undefined, { sensitivity: "base", numeric: true }],
    ["de", { numeric: true, sensitivity: "base" }],
    ["en", { numeric: true }],
  ])("sort in %s with %o as localeCompare did", (locale, o) => {
    const shared = collator(locale, o);
    expect([...names].sort(shared.compare)).toEqual([...names].sort((a, b) => a.localeCompare(b, locale, o)));
    expect(collator(locale, { ...o })).toBe(shared);
    if (locale === undefined && !Object.keys(o).length) for (const a of names) for (const b of names) expect(Math.sign(compareText(a, b))).toBe(Math.sign(a.localeCompare(b)));
  });

  const when = [new Date(2026, 11, 3, 9, 5, 7), new Date(2027, 0, 31, 23, 59, 0), new Date(NaN)];
  it.each<[Intl.DateTimeFormatOptions, "date" | "time" | "both"]>([
    [{}, "date"],
    [{}, "time"],
    [{}, "both"],
    [{ hour: "2-digit", minute: "2-digit" }, "time"],
    [{ hour: "2-digit", minute: "2-digit" }, "date"],
    [{ hour: "2-digit", minute: "2-digit", second: "2-digit" }, "time"],
    [{ day: "numeric", month: "long", year: "numeric" }, "date"],
    [{ month: "long", year: "numeric" }, "both"],
    [{ dateStyle: "medium" }, "date"],
    [{ dateStyle: "medium", timeStyle: "short" }, "both"],
    [{ dateStyle: "short", timeStyle: "medium" }, "both"],
  ])("write %o as the date's %s call did", (o, of) => {
    for (const locale of ["de-DE", "en-GB", "de", "en"])
      for (const d of when) {
        const old = of === "date" ? d.toLocaleDateString(locale, o) : of === "time" ? d.toLocaleTimeString(locale, o) : d.toLocaleString(locale, o);
        expect(localeText(d, locale, o, of)).toBe(old);
      }
  });
});
