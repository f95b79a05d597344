import { beforeAll, describe, expect, it, vi } from "vitest";

import { holidayOn } from "../frame/dates";
import { loadFlavourTexts } from "../frame/texts/texte";
import { regionOf } from "../model/calendar/records";
import { workingDays } from "../model/time/days";
import type { AppState } from "../state/store";
import "./index";
import { seed } from "./seed";

const christmas = new Date(2026, 11, 28, 10);

// Every writer of the company's address and the old text form, read by the one region reader.
describe("the company's region from its address", () => {
  beforeAll(() => loadFlavourTexts("allgemein", "en"));

  const withAddress = (address: unknown, country?: string): AppState => {
    const s = seed("standard", "de", christmas);
    return { ...s, company: { ...s.company, address: address as never, country } };
  };
  it.each<[string, () => AppState, string | null]>([
    ["the standard sample", () => seed("standard", "de", christmas), "BW"],
    ["the standard sample in English", () => seed("standard", "en", christmas), "BW"],
    ["the British sample", () => seed("allgemein", "en", christmas), null],
    ["a state of older builds: one text", () => withAddress("Bahnhofstraße 14, 71063 Sindelfingen", "DE"), "BW"],
    ["a text without a country", () => withAddress("Marienplatz 1, 80331 München"), "BY"],
    ["the service's record with a state", () => withAddress({ street: "Weg 1", postalCode: "01067", city: "Dresden", state: "Bayern", country: "DE" }), "BY"],
    ["the service's record in Austria", () => withAddress({ street: "Ring 1", postalCode: "10100", city: "Wien", state: "", country: "AT" }), null],
  ])("%s", (_, make, want) => {
    const s = make();
    // the holiday setting would hide the address
    expect(regionOf({ ...s, setup: { ...(s.setup as object), holidays: undefined } })).toBe(want);
  });

  it("the agency sample is in Hamburg", async () => {
    const { seedAgenturForApp } = await import("./agentur");
    expect(regionOf(seedAgenturForApp(christmas))).toBe("HH");
  });

  it("Christmas is a holiday of the sample: no target on 25 December, both days in the calendar", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(christmas);
    try {
      const s = seed("standard", "de", christmas);
      const days = workingDays(s, s.me, new Date(2026, 11, 21), new Date(2026, 11, 28), christmas);
      const byDay = Object.fromEntries(days.map((d) => [d.day.slice(8), d]));
      expect(byDay["25"]).toMatchObject({ targetMin: 0, holiday: expect.any(String) });
      expect(["2026-12-25", "2026-12-26"].map((d) => !!holidayOn(d, regionOf(s)))).toEqual([true, true]);
      expect(byDay["24"].targetMin).toBeGreaterThan(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
