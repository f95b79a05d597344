// The join dialog in the test mode's screen tour, with a company setup given in place of the read.
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { getState, mutate } from "../../state/store";

const company = {
  format: 1,
  numberScheme: "P-{yyyy}-{n}",
  projectDepth: 2,
  modules: ["projects", "tasks", "mail"],
  shareProjectMails: true,
  templates: [{ id: "tpl-angebot", name: "Angebot", body: "Firma" }],
  doraduzaStorage: { kind: "sharepoint", driveId: "d-firma", itemId: "i-projekte" },
};

// Two colleagues' suggestions waiting for me as the setup's steward.
const proposals = {
  format: 1,
  proposals: {
    "jonas@mein-unternehmen.de": { by: { id: "u2", email: "jonas@mein-unternehmen.de", name: "Jonas Keller" }, at: "2026-12-15T09:12:00.000Z", values: { "setup.numberScheme": "P-{JJ}-{NNN}", "setup.shareProjectMails": false, "templates.tpl-j": { id: "tpl-j", name: "Gutachten", statuses: [] } }, labels: [] },
    "mira@mein-unternehmen.de": { by: { id: "u3", email: "mira@mein-unternehmen.de", name: "Mira Stein" }, at: "2026-12-16T14:40:00.000Z", values: { "setup.currency": "CHF", "setup.steward": { id: "u3" } }, labels: [] },
  },
};
let before: unknown;
function asSteward(): void {
  before = (getState() as Record<string, any>).setup;
  mutate("", (d) => {
    (d as Record<string, any>).setup = { ...((before as object) ?? {}), steward: { id: d.me } };
  }, { undoable: false, quiet: true });
}
const notSteward = () => mutate("", (d) => void ((d as Record<string, any>).setup = before), { undoable: false, quiet: true });
// the same two waiting in the state, as the steward's pull leaves them
function waiting(): void {
  asSteward();
  mutate("", (d) => void (((d as Record<string, any>).graph ??= {}).proposals = proposals.proposals), { undoable: false, quiet: true });
}
function noneWaiting(): void {
  notSteward();
  mutate("", (d) => void delete ((d as Record<string, any>).graph ?? {}).proposals, { undoable: false, quiet: true });
}

export const SCREENS: Record<string, Screen> = {
  proposals: { open: () => (asSteward(), openDialog({ type: "setup-proposals", proposals })), wait: "[data-testid=proposal]", close: notSteward },
  "proposals-notice": { open: waiting, wait: "[data-testid=proposals-open]", close: noneWaiting },
  join: { open: () => openDialog({ type: "setup-join", anchor: "d-firma/i-root", company: "Firma GmbH", setup: company }), wait: "[data-testid=join-row]" },
};
