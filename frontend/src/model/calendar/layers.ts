// What the calendar grid shows per scope: events, working time and activities, whose, and whether
// each person gets a lane of their own beside the others on every day.
import type { AppState } from "../../state/store";
import { compareText } from "../../frame/dates/format";

export interface Layers {
  events: boolean;
  work: boolean;
  acts: boolean;
  // null: everyone
  people: string[] | null;
  split: boolean;
}
export type LayerScope = "personal" | "company" | "project";

export function defaultLayers(scope: LayerScope, me: string): Layers {
  if (scope === "personal") return { events: true, work: true, acts: true, people: [me], split: false };
  if (scope === "company") return { events: true, work: false, acts: false, people: null, split: false };
  return { events: true, work: false, acts: true, people: null, split: false };
}

// A stored choice over the scope's defaults; what is not a known field keeps the default.
export function readLayers(raw: unknown, scope: LayerScope, me: string): Layers {
  const d = defaultLayers(scope, me);
  if (!raw || typeof raw !== "object") return d;
  const r = raw as Record<string, unknown>;
  const flag = (k: "events" | "work" | "acts" | "split") => (typeof r[k] === "boolean" ? (r[k] as boolean) : d[k]);
  const people = Array.isArray(r.people) ? r.people.filter((x): x is string => typeof x === "string") : r.people === null ? null : d.people;
  return { events: flag("events"), work: scope === "project" ? false : flag("work"), acts: flag("acts"), people: people === null || people.length ? people : d.people, split: flag("split") };
}

// The people shown, the viewer first, then by name; a chosen person no longer there drops out.
export function layerPeople(s: AppState, l: Layers): string[] {
  const known = s.people.filter((p) => !p.hidden);
  const ids = l.people ? l.people.filter((id) => known.some((p) => p.id === id)) : known.map((p) => p.id);
  const name = (id: string) => String(known.find((p) => p.id === id)?.name ?? id);
  return [...ids].sort((a, b) => (a === s.me ? -1 : b === s.me ? 1 : compareText(name(a), name(b))));
}

// The lanes of the grid: one per day, or one per day and person when split.
export function laneColumns(days: string[], people: string[], split: boolean): { day: string; personId: string | null }[] {
  if (!split || people.length < 2) return days.map((day) => ({ day, personId: null }));
  return days.flatMap((day) => people.map((personId) => ({ day, personId })));
}

// The side panel: open or closed, and its width within bounds.
export const SIDE = { width: 248, min: 208, max: 360 };
export interface SidePrefs {
  open: boolean;
  width: number;
}
export function readSide(raw: unknown, phone = false): SidePrefs {
  const r = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const w = typeof r.width === "number" && Number.isFinite(r.width) ? Math.round(r.width) : SIDE.width;
  return { open: typeof r.open === "boolean" ? r.open : !phone, width: Math.max(SIDE.min, Math.min(SIDE.max, w)) };
}
