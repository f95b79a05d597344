// Browser tests of the automations: the built front end in Debian's chromium, the desktop kind
// against the real command layer. An automation written in the dialog runs for a mail that
// arrives in the state as the pull merges it, through the catch-up with its claims.
// usage: node e2e/automations.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { caseRunner } from "./harness.mjs";
import { STEP, check, finish } from "./runner.mjs";
import { site, state, toast, until, withWorkspace } from "./workspace-page.mjs";

const { test } = caseRunner();

const CODE = `export const manifest = {
  id: "eingang-probe",
  name: "Eingang melden",
  trigger: { event: "mail.received" },
  permissions: ["mail.read"],
};

export default async function (event, tn) {
  tn.log("Mail:", event.mail.subject, tn.xml.get("<a b='1'/>", "/a/@b"));
  tn.notify("Neue Mail " + event.mail.subject);
}
`;

await test("a mail automation written in the dialog runs once for a mail that arrives", () =>
  withWorkspace({ lang: "en" }, async ({ page }) => {
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "automations" }));
    await page.getByRole("button", { name: "New automation" }).click();
    const editor = page.getByTestId("au-code");
    await editor.fill(CODE);
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await until(page, (s) => s.personalSetup?.[s.me]?.automations?.some((a) => a.id === "eingang-probe"), "the automation is saved");
    // mails that were there before the automation are not its events
    const before = await state(page, (s) => s.mails.length);
    await page.evaluate(() => {
      const at = new Date(Date.now() + 1000).toISOString();
      window.__tolvenarTest.state.store.mutate("pull", (d) => {
        d.mails.push({ id: "m-auto-1", mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: "c-auto-1", direction: "in", from: { name: "Kunde", email: "kunde@bau.example" }, to: [{ name: "Anna Berg", email: "anna@mein-unternehmen.de" }], subject: "Lieferschein 4711", body: "Anbei.", date: at, read: false, done: false, flagged: false, attachments: [] });
      });
    });
    await toast(page, "Eingang melden: Neue Mail Lieferschein 4711");
    await until(page, (s) => (s.automationRuns ?? []).some((r) => r.trigger === "mail.received" && r.status === "ok"), "the run is recorded");
    const runs = await state(page, (s) => s.automationRuns.filter((r) => r.automationId === "eingang-probe").map((r) => [r.trigger, r.subject, r.logs[0], r.target?.id]));
    check(JSON.stringify(runs) === JSON.stringify([["mail.received", "Lieferschein 4711", "Mail: Lieferschein 4711 1", "m-auto-1"]]), `one run for the new mail: ${JSON.stringify(runs)}`);
    check((await state(page, (s) => s.mails.length)) === before + 1, "the mail stays");
    // the next pass leaves the handled mail alone
    await page.waitForTimeout(3000);
    check((await state(page, (s) => s.automationRuns.filter((r) => r.automationId === "eingang-probe").length)) === 1, "the mail ran once");
    // the run shows in the dialog
    await page.getByRole("button", { name: "Back" }).click().catch(() => undefined);
    await page.getByTestId("au-item").filter({ hasText: "Eingang melden" }).locator(".au-open").click();
    await page.getByTestId("au-runs").getByText("Lieferschein 4711").first().waitFor({ timeout: STEP });
  }),
);

await site.close();
finish();
process.exit(0);
