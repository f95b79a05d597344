// Changes made before the event pump starts. The start waits on the shell first (files, updates,
// the local interface) and can take seconds: a conversation assigned meanwhile is still the event
// it is. Runs of one source are kept as one change from the first state to the last, so what is
// kept stays a few states, however much happens.
import { store, type AppState, type Source } from "../state/store";

export type EarlyChange = [prev: AppState, next: AppState, source: Source];

const EARLY_KEPT = 64;
// a start that never comes (a window without automations) keeps nothing for long
const KEPT_FOR_MS = 120_000;

const kept: EarlyChange[] = [];
let stop: (() => void) | null = null;

export function recordEarlyChanges(on: Pick<typeof store, "onStateChange"> = store): void {
  if (stop) return;
  const off = on.onStateChange((prev, next, source) => {
    // another state altogether: what came before it says nothing about this one
    if (source === "reset") return void (kept.length = 0);
    if (source !== "mutate" && source !== "external") return;
    const last = kept.at(-1);
    if (last && last[2] === source && last[1] === prev) last[1] = next;
    else kept.push([prev, next, source]);
    if (kept.length > EARLY_KEPT) kept.shift();
  });
  const timer = setTimeout(() => takeEarlyChanges(), KEPT_FOR_MS);
  // a test process need not wait for it
  (timer as { unref?: () => void }).unref?.();
  stop = () => {
    off();
    clearTimeout(timer);
  };
}

// What was recorded, once; recording ends.
export function takeEarlyChanges(): EarlyChange[] {
  stop?.();
  stop = null;
  return kept.splice(0);
}
