// The templates screen of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";

export const SCREENS: Record<string, Screen> = {
  templates: { open: () => navigate({ scope: "company", projectId: null, tab: "templates", item: null }), wait: "[data-testid=template-row]" },
};
