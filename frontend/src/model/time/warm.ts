// The figures of ended segments, kept per record while the records they depend on (billing
// settings, projects, people) stay the same; warmed in chunks of 1,500 segments while idle.
import type { AppState } from "../../state/store";
import { activitiesOf, priced, type Activity, type Priced } from "./records";

export const WARM_CHUNK = 1500;

let basis: Pick<AppState, "setup" | "doraduza" | "people" | "templates"> | null = null;
let cache = new WeakMap<Activity, Priced>();

function current(s: AppState): WeakMap<Activity, Priced> {
  if (!basis || basis.setup !== s.setup || basis.doraduza !== s.doraduza || basis.people !== s.people || basis.templates !== s.templates) {
    basis = { setup: s.setup, doraduza: s.doraduza, people: s.people, templates: s.templates };
    cache = new WeakMap();
  }
  return cache;
}

// A running segment grows with the clock: it is never kept.
export function pricedOf(s: AppState, a: Activity, now: Date): Priced {
  if (!a.end) return priced(s, a, now);
  const c = current(s);
  let p = c.get(a);
  if (!p) c.set(a, (p = priced(s, a, now)));
  return p;
}

type Idle = (cb: () => void) => unknown;
const later: Idle = (cb) => ((globalThis as { requestIdleCallback?: (f: () => void, o?: object) => unknown }).requestIdleCallback?.(cb, { timeout: 5000 }) ?? setTimeout(cb, 200));

// Fills the figures chunk by chunk; a newer state stops the older warming. Resolves with the count.
let generation = 0;
export function warmTimeFigures(s: AppState, idle: Idle = later): Promise<number> {
  const mine = ++generation;
  const list = activitiesOf(s);
  const now = new Date();
  return new Promise((resolve) => {
    let i = 0;
    const step = () => {
      if (mine !== generation) return resolve(i);
      const end = Math.min(list.length, i + WARM_CHUNK);
      for (; i < end; i++) pricedOf(s, list[i], now);
      if (i < list.length) idle(step);
      else resolve(i);
    };
    idle(step);
  });
}
