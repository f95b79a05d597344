// Whether the time bar is shown: kept apart so the frame needs nothing else of the time model at start.
import { personalSetupOf, type AppState, type Rec } from "../../state/store";

// The bar is shown while the time module is on and the user's own time clock is on.
export function timeBarShown(s: AppState): boolean {
  const m = (s.setup as Rec | undefined)?.modules as Record<string, unknown> | string[] | undefined;
  const on = Array.isArray(m) ? m.includes("time") : !(m && "time" in m) || !!m.time;
  const mine = personalSetupOf(s, s.me);
  return on && (mine?.timeClock as { on?: boolean } | undefined)?.on !== false;
}

// Clocking in is offered while the bar is shown and I am not clocked in.
export const clockInOffered = (s: AppState): boolean => timeBarShown(s) && !((s.work as Rec[] | undefined) ?? []).some((w) => w.userId === s.me && !w.end);
