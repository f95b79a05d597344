// The tour in the test mode's screen tour: the offer card, the dialog with its clip playing on a
// wide layout and inside a phone-sized frame.
import type { Screen } from "../frame/screens";
import { closeDialog, openDialog } from "../frame/ui";
import { mutate } from "../state/store";
import { firstRunOf } from "../signin/firstrun";
import { ensureRecord, moveToChapter } from "./tour";
import { tourForm } from "./TourDialog";

// A fresh tour record, as after the first run.
function freshTour(): void {
  ensureRecord();
  mutate("e2e", (d) => {
    const r = firstRunOf(d);
    if (r) r.tour = { seen: [] };
  }, { undoable: false, quiet: true });
}

// What the clip did, for the log of a run where it never plays.
let listening = false;
function reportClip(): void {
  if (!listening) {
    listening = true;
    document.addEventListener("error", (e) => {
      const el = e.target as HTMLElement;
      if (!el.closest?.("[data-testid=tour-media]")) return;
      const v = el.closest("[data-testid=tour-media]")!.querySelector("video");
      console.info(`[e2e] tour-clip-error ${el.tagName} code=${v?.error?.code ?? "-"} ${v?.error?.message ?? ""}`);
    }, true);
  }
  setTimeout(() => {
    const v = document.querySelector<HTMLVideoElement>("[data-testid=tour-media] video");
    const state = document.querySelector("[data-testid=tour-media]")?.getAttribute("data-state");
    console.info(`[e2e] tour-clip ${state} ready=${v?.readyState} network=${v?.networkState} error=${v?.error?.code ?? "-"} src=${v?.currentSrc ?? "-"}`);
  }, 4000);
}

function at(chapter: string, seen: string[] = []): void {
  freshTour();
  for (const id of [...seen, chapter]) moveToChapter(id);
  openDialog({ type: "tour" });
  reportClip();
}

export const SCREENS: Record<string, Screen> = {
  "tour-offer": { open: () => (closeDialog(), freshTour()), wait: "[data-testid=tour-offer]" },
  tour: { open: () => at("work", ["doraduza", "intake"]), wait: "[data-testid=tour]", also: "[data-testid=tour-media][data-state=playing], [data-testid=tour-media][data-state=still] img" },
  "tour-phone": {
    open: () => {
      document.documentElement.classList.add("e2e-phone-frame");
      tourForm.phone = true;
      at("commands", ["doraduza", "intake", "work", "drag"]);
    },
    wait: "[data-testid=tour] .tour-dots",
    also: "[data-testid=tour-media][data-state=playing], [data-testid=tour-media][data-state=still] img",
    close: () => {
      document.documentElement.classList.remove("e2e-phone-frame");
      tourForm.phone = false;
    },
  },
};
