// The join dialog in the test mode's screen tour, with a company setup given in place of the read.
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";

const company = {
  format: 1,
  numberScheme: "P-{yyyy}-{n}",
  projectDepth: 2,
  modules: ["projects", "tasks", "mail"],
  shareProjectMails: true,
  templates: [{ id: "tpl-angebot", name: "Angebot", body: "Firma" }],
  doraduzaStorage: { kind: "sharepoint", driveId: "d-firma", itemId: "i-projekte" },
};

export const SCREENS: Record<string, Screen> = {
  join: { open: () => openDialog({ type: "setup-join", anchor: "d-firma/i-root", company: "Firma GmbH", setup: company }), wait: "[data-testid=join-row]" },
};
