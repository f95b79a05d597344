// German public holidays by state, the state found from a company address, and how much of a
// working day a day counts.
import { addDays, validDay } from "./entry";

export const REGIONS = ["BW", "BY", "BE", "BB", "HB", "HH", "HE", "MV", "NI", "NW", "RP", "SL", "SN", "ST", "SH", "TH"] as const;
export type Region = (typeof REGIONS)[number];

// Easter Sunday by the Gregorian computus (the anonymous algorithm).
export function easterSunday(year: number): string {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return validDay(year, month, day)!;
}

export interface Holiday {
  day: string;
  // the text key of its name
  key: string;
}

const ALL = null;
type Rule = { key: string; at: (y: number, easter: string) => string | null; in: (y: number) => readonly Region[] | null };
const fixed = (m: number, d: number) => (y: number) => validDay(y, m, d);
const fromEaster = (n: number) => (_: number, e: string) => addDays(e, n);
const always = (regions: readonly Region[] | null) => () => regions;

const RULES: Rule[] = [
  { key: "dt.h.newYear", at: fixed(1, 1), in: always(ALL) },
  { key: "dt.h.epiphany", at: fixed(1, 6), in: always(["BW", "BY", "ST"]) },
  { key: "dt.h.womensDay", at: fixed(3, 8), in: (y) => [...(y >= 2019 ? (["BE"] as const) : []), ...(y >= 2023 ? (["MV"] as const) : [])] },
  { key: "dt.h.goodFriday", at: fromEaster(-2), in: always(ALL) },
  { key: "dt.h.easterSunday", at: fromEaster(0), in: always(["BB"]) },
  { key: "dt.h.easterMonday", at: fromEaster(1), in: always(ALL) },
  { key: "dt.h.labourDay", at: fixed(5, 1), in: always(ALL) },
  { key: "dt.h.liberation", at: (y) => (y === 2020 || y === 2025 ? validDay(y, 5, 8) : null), in: always(["BE"]) },
  { key: "dt.h.ascension", at: fromEaster(39), in: always(ALL) },
  { key: "dt.h.whitSunday", at: fromEaster(49), in: always(["BB"]) },
  { key: "dt.h.whitMonday", at: fromEaster(50), in: always(ALL) },
  { key: "dt.h.corpusChristi", at: fromEaster(60), in: always(["BW", "BY", "HE", "NW", "RP", "SL"]) },
  { key: "dt.h.assumption", at: fixed(8, 15), in: always(["BY", "SL"]) },
  { key: "dt.h.childrensDay", at: (y) => (y >= 2019 ? validDay(y, 9, 20) : null), in: always(["TH"]) },
  { key: "dt.h.unity", at: fixed(10, 3), in: always(ALL) },
  {
    key: "dt.h.reformation",
    at: fixed(10, 31),
    in: (y) => (y === 2017 ? ALL : y >= 2018 ? ["BB", "HB", "HH", "MV", "NI", "SN", "ST", "SH", "TH"] : ["BB", "MV", "SN", "ST", "TH"]),
  },
  { key: "dt.h.allSaints", at: fixed(11, 1), in: always(["BW", "BY", "NW", "RP", "SL"]) },
  // the Wednesday before 23 November
  { key: "dt.h.repentance", at: (y) => addDays(validDay(y, 11, 22)!, -((new Date(y, 10, 22).getDay() + 4) % 7)), in: always(["SN"]) },
  { key: "dt.h.christmas", at: fixed(12, 25), in: always(ALL) },
  { key: "dt.h.boxingDay", at: fixed(12, 26), in: always(ALL) },
];

const cache = new Map<string, Holiday[]>();

// The holidays of a year in a region, by date.
export function holidaysOf(year: number, region: Region): Holiday[] {
  const ck = `${year}:${region}`;
  const hit = cache.get(ck);
  if (hit) return hit;
  const easter = easterSunday(year);
  const out: Holiday[] = [];
  for (const r of RULES) {
    const regions = r.in(year);
    if (regions !== ALL && !regions.includes(region)) continue;
    const day = r.at(year, easter);
    if (day) out.push({ day, key: r.key });
  }
  out.sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
  cache.set(ck, out);
  return out;
}

export function holidayOn(day: string, region: Region | null): Holiday | null {
  if (!region) return null;
  return holidaysOf(Number(day.slice(0, 4)), region).find((h) => h.day === day) ?? null;
}

// How much of a working day the day counts: a holiday 0, 24 and 31 December half with the
// company's half-day option, else 1.
export function dayWeight(day: string, region: Region | null, halfDays = false): number {
  if (holidayOn(day, region)) return 0;
  if (halfDays && (day.endsWith("-12-24") || day.endsWith("-12-31"))) return 0.5;
  return 1;
}

// Upper bounds of the postal code's first three digits and their state.
const POSTAL: [number, Region][] = [
  [29, "SN"], [39, "BB"], [48, "SN"], [49, "BB"], [69, "ST"], [79, "TH"], [99, "SN"], [141, "BE"], [169, "BB"], [192, "MV"],
  [193, "BB"], [199, "MV"], [211, "HH"], [214, "NI"], [215, "SH"], [219, "NI"], [227, "HH"], [238, "SH"], [239, "MV"], [259, "SH"],
  [274, "NI"], [275, "HB"], [279, "NI"], [287, "HB"], [319, "NI"], [339, "NW"], [349, "HE"], [363, "HE"], [369, "TH"], [371, "NI"],
  [372, "HE"], [373, "TH"], [387, "NI"], [399, "ST"], [489, "NW"], [499, "NI"], [533, "NW"], [535, "RP"], [539, "NW"], [569, "RP"],
  [574, "NW"], [576, "RP"], [599, "NW"], [636, "HE"], [639, "BY"], [659, "HE"], [667, "SL"], [679, "RP"], [684, "BW"], [686, "HE"],
  [766, "BW"], [768, "RP"], [799, "BW"], [879, "BY"], [880, "BW"], [881, "BY"], [891, "BW"], [894, "BY"], [899, "BW"], [978, "BY"],
  [979, "BW"], [999, "TH"],
];

export function regionOfPostalCode(code: string): Region | null {
  const c = code.trim();
  if (!/^\d{5}$/.test(c) || c < "01000") return null;
  const first = Number(c.slice(0, 3));
  return POSTAL.find(([bound]) => bound >= first)?.[1] ?? null;
}

const STATE_NAMES: Record<string, Region> = {
  "baden-württemberg": "BW", bayern: "BY", bavaria: "BY", berlin: "BE", brandenburg: "BB", bremen: "HB", hamburg: "HH",
  hessen: "HE", hesse: "HE", "mecklenburg-vorpommern": "MV", "mecklenburg-western pomerania": "MV", niedersachsen: "NI",
  "lower saxony": "NI", "nordrhein-westfalen": "NW", "north rhine-westphalia": "NW", "rheinland-pfalz": "RP",
  "rhineland-palatinate": "RP", saarland: "SL", sachsen: "SN", saxony: "SN", "sachsen-anhalt": "ST", "saxony-anhalt": "ST",
  "schleswig-holstein": "SH", thüringen: "TH", thuringia: "TH",
};

export function regionOfState(state: string): Region | null {
  const s = state.trim();
  const code = s.toUpperCase().replace(/^DE-/, "");
  if ((REGIONS as readonly string[]).includes(code)) return code as Region;
  return STATE_NAMES[s.toLowerCase()] ?? null;
}

export interface Address {
  country?: string;
  state?: string;
  postalCode?: string;
}

// The company's region: its holiday setting ("none" for none), else from its address when the
// country is Germany or not given as another.
export function companyRegion(setting: { region?: string } | undefined, address: Address | undefined): Region | null {
  const r = setting?.region;
  if (r === "none") return null;
  if (r && (REGIONS as readonly string[]).includes(r)) return r as Region;
  if (!address) return null;
  const country = (address.country ?? "").trim().toLowerCase();
  if (country && !["de", "deu", "germany", "deutschland", "custom"].includes(country)) return null;
  return (address.state ? regionOfState(address.state) : null) ?? (address.postalCode ? regionOfPostalCode(address.postalCode) : null);
}
