// The account dialogs in the test mode's screen tour.
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";

const resolve = () => undefined;

export const SCREENS: Record<string, Screen> = {
  "full-access": { open: () => openDialog({ type: "full-access" }), wait: "[data-testid=access-list], .dialog" },
  "account-switch": { open: () => openDialog({ type: "account-switch", from: "anna@firma.de", to: "anna.berg@neu.de", pending: 3, resolve }), wait: "[data-testid=switch-go]" },
  "sign-out": { open: () => openDialog({ type: "sign-out", email: "anna@firma.de", pending: 2, resolve }), wait: "[data-testid=signout-keep]" },
  "account-restore": { open: () => openDialog({ type: "account-restore", email: "anna@firma.de", at: "2026-12-01T09:30:00.000Z", resolve }), wait: "[data-testid=restore-yes]" },
};
