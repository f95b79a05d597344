// The preset dialog in the test mode's screen tour, on the agency preset's plan.
import type { Screen } from "../frame/screens";
import { openDialog } from "../frame/ui";

export const SCREENS: Record<string, Screen> = {
  "company-preset": { open: () => openDialog({ type: "company-preset", presetId: "agentur" }), wait: "[data-testid=preset-plan]" },
};
