// The test mode's screen tour (a state carrying `e2eScreens`, a list of screen names): each area
// registers its screens lazily; each screen is opened, reported as "[e2e] screen <name> <lang>"
// and held until the test has its screenshot (screen_ack.ts), then "[e2e] screen-left <name> <how>".
import { timerBeat } from "./beat";
import { closeDialog, setPalette } from "./ui";
import { screenAck } from "./screen_ack";
import { currentLanguage } from "./texts/texte";
import { platform } from "./platform";
import { getState, subscribe, whenHydrated } from "../state/store";

export interface Screen {
  open: () => void;
  // shown when this selector matches (and `also`, when given)
  wait: string;
  also?: string;
  // the elements this selector matches stand apart: no two of them overlap or touch
  apart?: string;
  // undoes what the screen changed beyond the state, before the next one opens
  close?: () => void;
  // its page timer's gaps from opening to shown are reported, for the driver to weigh its tasks
  timed?: boolean;
  // made before the screen opens (and before it is timed)
  prepare?: () => Promise<unknown>;
}
type Screens = Record<string, Screen>;

const loaders: Array<() => Promise<{ SCREENS: Screens }>> = [];

export function registerScreens(load: () => Promise<{ SCREENS: Screens }>): void {
  loaders.push(load);
}

// Listening from the start, before any of the page's own key handlers, so none of them sees the
// handshake's keys.
const ack = screenAck();
if (typeof window !== "undefined") {
  const key = (e: KeyboardEvent) => {
    if (!ack.owns(e.key)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type === "keydown" && !e.repeat) ack.press(e.key);
  };
  window.addEventListener("keydown", key, true);
  window.addEventListener("keyup", key, true);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

// A loaded machine may take long to draw a heavy screen (a preview, the editor's interpreter):
// the bound only ends a screen that never comes.
const SHOWN_WITHIN_MS = 60_000;
async function shown(selector: string): Promise<boolean> {
  const end = performance.now() + SHOWN_WITHIN_MS;
  while (performance.now() < end) {
    if (document.querySelector(selector)) return true;
    await sleep(100);
  }
  return !!document.querySelector(selector);
}

// The first two of the elements that overlap or touch (less than 2 pixels between them), by
// their text; none when they all stand apart.
export function crowded(selector: string): string | null {
  const boxes = [...document.querySelectorAll<HTMLElement>(selector)].map((el) => ({ el, r: el.getBoundingClientRect() })).filter((b) => b.r.width > 0 && b.r.height > 0);
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, b] = [boxes[i], boxes[j]];
      if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
      const apartX = a.r.right + 2 <= b.r.left || b.r.right + 2 <= a.r.left;
      const apartY = a.r.bottom + 2 <= b.r.top || b.r.bottom + 2 <= a.r.top;
      if (!apartX && !apartY) return `"${a.el.textContent?.trim().slice(0, 40)}" / "${b.el.textContent?.trim().slice(0, 40)}"`;
    }
  return null;
}

/** Every screen the areas registered, by name (the tour's, and the tests that walk them all). */
export async function allScreens(): Promise<Screens> {
  const all: Screens = {};
  for (const m of await Promise.all(loaders.map((l) => l()))) Object.assign(all, m.SCREENS);
  return all;
}

async function runScreens(report: (line: string) => void): Promise<void> {
  const all = await allScreens();
  let prev: Screen | null = null;
  for (const [index, name] of (getState().e2eScreens as string[]).entries()) {
    const s = all[name];
    if (!s) {
      report(`screen-unknown ${name}`);
      continue;
    }
    closeDialog();
    setPalette(false);
    prev?.close?.();
    prev = s;
    await s.prepare?.();
    await frames();
    // the page's beat from the opening until the screenshot, for a driver that holds its gaps
    // against the page thread's processor time
    const beat = timerBeat();
    const t0 = performance.now();
    s.open();
    const ok = (await shown(s.wait)) && (!s.also || (await shown(s.also)));
    const first = Math.round(performance.now() - t0);
    await sleep(400);
    await frames();
    if (s.timed) report(`screen-gaps ${name} ${JSON.stringify(beat.gaps())}`);
    const close = ok && s.apart ? crowded(s.apart) : null;
    const held = ack.hold(index);
    report(!ok ? `screen-missing ${name}` : close ? `screen-crowded ${name} ${close}` : `screen ${name} ${currentLanguage()}`);
    const how = await held;
    beat.stop();
    report(`screen-beat ${name} ${JSON.stringify({ first, gaps: beat.gaps() })}`);
    report(`screen-left ${name} ${how}`);
  }
  closeDialog();
  prev?.close?.();
  report("screens done");
}

// Starts once the state that asks for it is loaded and the workspace shows.
let toured = false;
function tour(): void {
  if (toured || !platform.info.e2e || !Array.isArray(getState().e2eScreens)) return;
  toured = true;
  stop();
  const report = (line: string) => console.info(`[e2e] ${line}`);
  const start = () => (document.querySelector("[data-testid=workspace]") ? void runScreens(report) : setTimeout(start, 200));
  setTimeout(start, 1500);
}
const stop = subscribe(tour);
void whenHydrated().then(tour);
