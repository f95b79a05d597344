// The account dialogs in the test mode's screen tour.
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { getState, mutate, type Rec } from "../../state/store";

const resolve = () => undefined;

// A work account without Teams and the company mailbox, signed in as the organisation's
// administrator, in a company that has a shared mailbox.
const APPROVAL_CAPS = { kind: "work", mail: true, calendar: true, contacts: true, onenote: true, onedrive: true, tasks: "planner", sharepoint: true, teams: false, channelMessages: false, chats: true, sharedMailbox: false, teamMembers: false, adminConsent: true };
let saved: { people: Rec[]; mailboxes: Rec[]; shared: string } | null = null;
function asAdminWithMailbox(): void {
  const s = getState();
  saved = { people: s.people, mailboxes: s.mailboxes, shared: s.company.sharedMailboxId };
  mutate("", (d) => {
    const me = d.people.find((p) => p.id === d.me);
    if (me) me.msRoles = [...new Set([...((me.msRoles as string[] | undefined) ?? []), "global-admin"])];
    const domain = String(me?.email ?? "anna@firma.de").split("@")[1];
    if (!d.mailboxes.some((m) => m.id === "mb-info")) d.mailboxes.push({ id: "mb-info", kind: "shared", name: d.company.name || "Firma", address: `info@${domain}` } as Rec);
    d.company.sharedMailboxId = "mb-info";
  }, { undoable: false, quiet: true });
}
const restore = () =>
  mutate("", (d) => {
    if (!saved) return;
    d.people = saved.people;
    d.mailboxes = saved.mailboxes;
    d.company.sharedMailboxId = saved.shared;
  }, { undoable: false, quiet: true });

export const SCREENS: Record<string, Screen> = {
  "full-access": { open: () => openDialog({ type: "full-access" }), wait: "[data-testid=access-list], .dialog" },
  "full-access-approval": { open: () => (asAdminWithMailbox(), openDialog({ type: "full-access", caps: APPROVAL_CAPS })), wait: "[data-testid=access-self-admin]", also: "[data-testid=access-mailbox]", close: restore },
  "account-switch": { open: () => openDialog({ type: "account-switch", from: "anna@firma.de", to: "anna.berg@neu.de", pending: 3, resolve }), wait: "[data-testid=switch-go]" },
  "sign-out": { open: () => openDialog({ type: "sign-out", email: "anna@firma.de", pending: 2, resolve }), wait: "[data-testid=signout-keep]" },
  "account-restore": { open: () => openDialog({ type: "account-restore", email: "anna@firma.de", at: "2026-12-01T09:30:00.000Z", resolve }), wait: "[data-testid=restore-yes]" },
};
