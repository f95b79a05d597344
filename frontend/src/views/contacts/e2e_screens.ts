// The contacts and people screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";

export const SCREENS: Record<string, Screen> = {
  "contacts-list": { open: () => navigate({ scope: "personal", projectId: null, tab: "contacts", item: null }), wait: "[data-testid=contact-row]" },
  "contacts-page": { open: () => navigate({ scope: "company", projectId: "p2", tab: "contacts", item: "c-e2e-1" }), wait: "[data-testid=contact-page]", also: "[data-testid=ct-role]" },
  people: { open: () => navigate({ scope: "company", projectId: null, tab: "people", item: "u2" }), wait: "[data-testid=person-row]", also: "[data-testid=person-detail]" },
};
