// The palette and shortcut help screens of the test mode's screen tour.
import type { Screen } from "../frame/screens";
import { navigate } from "../frame/route";
import { openDialog, setPalette } from "../frame/ui";
import { paletteForm } from "./Palette";

// Types into the palette's field the way a person would, once it shows (its module may load
// late on a loaded machine: as long as the tour waits for a screen).
function typeQuery(q: string, tries = 600): void {
  const input = document.querySelector<HTMLInputElement>("[data-testid=palette-input]");
  if (!input) {
    if (tries > 0) setTimeout(() => typeQuery(q, tries - 1), 100);
    return;
  }
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, q);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

export const SCREENS: Record<string, Screen> = {
  palette: { open: () => (setPalette(true), typeQuery("au")), wait: "[data-testid=palette-entry]", also: ".palette-group + .palette-entry" },
  // the phone form inside a phone-sized frame of the desktop window
  "palette-phone": {
    open: () => {
      setPalette(false);
      document.documentElement.classList.add("e2e-phone-frame");
      paletteForm.phone = true;
      navigate({ scope: "company", projectId: "p1", tab: "tasks" });
      setTimeout(() => (setPalette(true), typeQuery("a")), 50);
    },
    wait: "[data-testid=palette-chips]",
    also: "[data-testid=palette-entry]",
    close: () => {
      document.documentElement.classList.remove("e2e-phone-frame");
      paletteForm.phone = false;
    },
  },
  shortcuts: { open: () => openDialog({ type: "shortcuts" }), wait: "[data-testid=shortcuts] kbd" },
};
