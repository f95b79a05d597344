// The prompts of the test mode's screen tour: a pairing request, and two confirmations waiting.
import type { Screen } from "../frame/screens";
import { askConfirmation, closePairPrompt, promptQueue, showPairPrompt } from "./prompts";

const writer = { id: "c-screen", name: "Claude Desktop", scopes: ["read", "write"], confirm: "all" as const };
const PAIR_ID = 9001;

// the prompts go before the next screen: they stand over every view, not in a dialog
const close = () => {
  closePairPrompt(PAIR_ID);
  for (const p of promptQueue.get()) if (p.kind === "confirm") p.answer(false, false);
};

export const SCREENS: Record<string, Screen> = {
  "api-pair": {
    open: () => (promptQueue.set([]), showPairPrompt({ id: PAIR_ID, name: "Claude Desktop", scopes: ["read", "write"] })),
    wait: ".api-prompts .dialog",
    close,
  },
  "api-confirm": {
    open: () => {
      promptQueue.set([]);
      void askConfirmation({ client: writer, title: "", detail: "Dach prüfen", destructive: true });
      void askConfirmation({ client: writer, title: "", detail: "Gerüst", destructive: false });
    },
    wait: ".api-prompts .api-more",
    close,
  },
};
