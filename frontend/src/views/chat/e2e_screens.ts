// The chat screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";
import { sheetFor } from "./Extras";

export const SCREENS: Record<string, Screen> = {
  "chat-channel": { open: () => navigate({ scope: "company", projectId: null, tab: "chat", item: "ch-gen" }), wait: "[data-testid=chat-thread] [data-testid=chat-message]" },
  "chat-card": { open: () => navigate({ scope: "company", projectId: null, tab: "chat", item: "m10" }), wait: "[data-testid=chat-card]", also: "[data-testid=chat-image]" },
  // the touch sheet of a message, in a phone-sized frame of the desktop window
  "chat-reactions-phone": {
    open: () => {
      document.documentElement.classList.add("e2e-phone-frame");
      navigate({ scope: "company", projectId: null, tab: "chat", item: "m10" });
      setTimeout(() => sheetFor.set("m10"), 300);
    },
    wait: "[data-testid=chat-sheet]",
    close: () => {
      sheetFor.set(null);
      document.documentElement.classList.remove("e2e-phone-frame");
    },
  },
  "chat-project": { open: () => navigate({ scope: "company", projectId: "p1", tab: "chat", item: null }), wait: "[data-testid=chat-thread]" },
};
