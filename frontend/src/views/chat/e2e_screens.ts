// The chat screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";

export const SCREENS: Record<string, Screen> = {
  "chat-channel": { open: () => navigate({ scope: "company", projectId: null, tab: "chat", item: "ch-gen" }), wait: "[data-testid=chat-thread] [data-testid=chat-message]" },
  "chat-project": { open: () => navigate({ scope: "company", projectId: "p1", tab: "chat", item: null }), wait: "[data-testid=chat-thread]" },
};
