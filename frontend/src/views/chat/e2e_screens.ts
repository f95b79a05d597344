// The chat screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";
import { sheetFor } from "./Extras";
import { stageComposerFiles } from "./files";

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
  // the composer while a file goes up to OneDrive, beside one that is up and one that was refused
  "chat-upload": {
    open: () => {
      stageComposerFiles({
        channelId: "ch-jonas",
        files: [
          { id: "e2e-a1", name: "Statik Pos 4.pdf", size: 3_200_000, mime: "application/pdf" },
          { id: "e2e-a2", name: "Auflager Detail.dwg", size: 840_000, url: "https://example.sharepoint.com/Auflager.dwg" },
          { id: "e2e-a3", name: "Fotos Baustelle.zip", size: 98_000_000 },
        ],
        uploads: { "e2e-a1": { done: 1_440_000, total: 3_200_000 }, "e2e-a3": { error: "Insufficient Space Available" } },
      });
      // through another tab, so that the composer starts anew with them
      navigate({ scope: "company", projectId: null, tab: "projects", item: null });
      setTimeout(() => navigate({ scope: "company", projectId: null, tab: "chat", item: "ch-jonas" }), 300);
    },
    wait: "[data-testid=chat-file][data-state=uploading]",
    close: () => stageComposerFiles(null),
  },
  "chat-project": { open: () => navigate({ scope: "company", projectId: "p1", tab: "chat", item: null }), wait: "[data-testid=chat-thread]" },
};
