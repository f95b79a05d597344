// The prompts of the test mode's screen tour: a pairing request, and two confirmations waiting.
import type { Screen } from "../frame/screens";
import { askConfirmation, promptQueue, showPairPrompt } from "./prompts";

const writer = { id: "c-screen", name: "Claude Desktop", scopes: ["read", "write"], confirm: "all" as const };

export const SCREENS: Record<string, Screen> = {
  "api-pair": {
    open: () => (promptQueue.set([]), showPairPrompt({ id: 9001, name: "Claude Desktop", scopes: ["read", "write"] })),
    wait: ".api-prompts .dialog",
  },
  "api-confirm": {
    open: () => {
      promptQueue.set([]);
      void askConfirmation({ client: writer, title: "", detail: "Dach prüfen", destructive: true });
      void askConfirmation({ client: writer, title: "", detail: "Gerüst", destructive: false });
    },
    wait: ".api-prompts .api-more",
  },
};
