// The calendar screens of the test mode's screen tour.
import { addDays, dayKey } from "../../frame/dates";
import { prefs } from "../../frame/prefs";
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";

// the fixture's week is the current one
const show = (view: string, item: string | null = null, day = dayKey(new Date())) => (prefs().set("cal:view:personal", { v: view }), prefs().set("cal:cursor:personal", { day, at: Date.now() }), navigate({ scope: "personal", projectId: null, tab: "calendar", item }));
const thisWeek = (n: number) => addDays(dayKey(new Date()), n - ((new Date().getDay() + 6) % 7));

// A click on a slot of the grid, as the pointer makes it, once the lane is there (after the
// route of the screen before has settled).
function clickSlot(day: string, hour: number, tries = 50): void {
  const lane = document.querySelector<HTMLElement>(`[data-testid=cv-lane][data-day="${day}"]`);
  if (!lane) return void (tries > 0 && window.setTimeout(() => clickSlot(day, hour, tries - 1), 100));
  const r = lane.getBoundingClientRect();
  const hourPx = (lane.parentElement?.getBoundingClientRect().height ?? 24 * 48) / 24;
  const init = { bubbles: true, clientX: r.left + r.width / 2, clientY: r.top + hour * hourPx + 2, button: 0, pointerId: 1, pointerType: "mouse" };
  lane.dispatchEvent(new PointerEvent("pointerdown", init));
  lane.dispatchEvent(new PointerEvent("pointerup", init));
}

export const SCREENS: Record<string, Screen> = {
  // the fixture's Tuesday: two overlapping events over working time, an activity
  "calendar-day": { open: () => show("day", null, thisWeek(1)), wait: "[data-drawn] [data-testid=cv-block]" },
  "calendar-week": { open: () => show("week"), wait: "[data-drawn] [data-testid=cv-block]" },
  "calendar-month": { open: () => show("month"), wait: "[data-testid=cv-mcell] .cv-mline" },
  "calendar-agenda": { open: () => show("agenda"), wait: "[data-testid=cv-arow]" },
  "calendar-event": { open: () => show("week", `ev-jf@${thisWeek(0)}`), wait: "[data-testid=cv-event] [data-testid=cv-att]" },
  // the company's three days with a lane per person, working time and activities shown too
  "calendar-lanes": {
    open: () => {
      prefs().set("cal:view:company", { v: "three" });
      prefs().set("cal:cursor:company", { day: thisWeek(0), at: Date.now() });
      prefs().set("cal:layers:company", { events: true, work: true, acts: true, people: null, split: true });
      navigate({ scope: "company", projectId: null, tab: "calendar", item: null });
    },
    wait: "[data-drawn] [data-testid=cv-people]",
    close: () => prefs().set("cal:layers:company", null),
  },
  // the side panel's settings: the week with working time and activities, people and their colours
  "calendar-settings": {
    open: () => {
      prefs().set("cal:side", { open: true, width: 280 });
      prefs().set("cal:layers:personal", { events: true, work: true, acts: true, people: null, split: false });
      show("week");
    },
    wait: "[data-testid=cv-settings] .cv-dot",
    close: () => (prefs().set("cal:side", null), prefs().set("cal:layers:personal", null)),
  },
  "calendar-new": { open: () => (show("week"), window.setTimeout(() => clickSlot(thisWeek(1), 11), 300)), wait: "[data-testid=cv-new] [data-testid=cv-conflict]" },
};
