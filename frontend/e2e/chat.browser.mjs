// Browser tests of the chat view over the fixture's channels: reading with unread marks, writing,
// reacting, editing and drafts as a person would, each change undone, a project's channel.
// usage: node e2e/chat.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { STEP, check, finish, test, waitFor } from "./runner.mjs";
import { site, state, toast, undo, until, withWorkspace } from "./workspace-page.mjs";

// noon of today: the fixture's messages of the last hours then lie on today and yesterday at any hour
const midday = () => {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  return d;
};
const messages = (page) => page.getByTestId("chat-thread").getByTestId("chat-message");
const message = (page, text) => messages(page).filter({ hasText: text }).first();

await test("the list puts the general channel first with its unread mention; the history shows days, the new mark and a thread", () =>
  withWorkspace({ hash: "/company/chat", today: midday() }, async ({ page }) => {
    const rows = page.getByTestId("chat-row");
    await rows.first().waitFor({ timeout: STEP });
    check((await rows.first().innerText()).startsWith("Allgemein"), `first row ${await rows.first().innerText()}`);
    check((await rows.first().locator(".chat-badge.mention").count()) === 1, "the mention is marked");
    await rows.first().click();
    await message(page, "Trockenbau").waitFor({ timeout: STEP });
    const text = await page.getByTestId("chat-thread").innerText();
    check(text.includes("Gestern") && text.includes("Heute"), "day headers");
    check((await page.locator(".chat-new").count()) === 1, "one new mark");
    check((await page.locator(".chat-replies").filter({ hasText: "Mengen" }).count()) === 1, "the reply under its root");
    // opened: read up to the newest shown message
    await page.waitForFunction(() => !document.querySelector("[data-testid=chat-row] .chat-badge.mention"), null, { timeout: STEP });
  }),
);

await test("a narrow chat shows its list, a channel in its place with a way back, and the list again", () =>
  withWorkspace({ hash: "/company/chat", viewport: { width: 560, height: 800 } }, async ({ page }) => {
    const rows = page.getByTestId("chat-row");
    await rows.first().click();
    await message(page, "Trockenbau").waitFor({ timeout: STEP });
    check((await rows.count()) === 0, "the list gives way to the channel");
    await page.getByTestId("chat-thread").getByRole("button", { name: "Zurück" }).click();
    await rows.first().waitFor({ timeout: STEP });
  }),
);

await test("a message is sent with Enter, a line added with Shift+Enter, and undone", () =>
  withWorkspace({ hash: "/company/chat?item=ch-gen" }, async ({ page }) => {
    const input = page.getByTestId("chat-input");
    await input.waitFor({ timeout: STEP });
    await input.fill("Erste Zeile");
    await input.press("Shift+Enter");
    await input.pressSequentially("zweite");
    await input.press("Enter");
    await message(page, "zweite").waitFor({ timeout: STEP });
    await until(page, (s) => s.chat.some((m) => m.text === "Erste Zeile\nzweite" && m.authorId === "u1"), "the message");
    await until(page, (s) => s.sync.some((e) => e.direction === "to-teams" && e.text === "Nachricht → Mein Unternehmen › Allgemein"), "the log entry");
    check((await input.inputValue()) === "", "the composer is empty");
    await undo(page);
    await until(page, (s) => !s.chat.some((m) => m.text.endsWith("zweite")), "undone");
  }),
);

// A word processor's copy (its HTML with the text beside it) pasted into the composer: the message
// is its text, none of the markup shown or run.
await test("a message pasted from another program's HTML is sent as its text, none of its markup", () =>
  withWorkspace({ hash: "/company/chat?item=ch-gen" }, async ({ page }) => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
    const input = page.getByTestId("chat-input");
    await input.waitFor({ timeout: STEP });
    const html = `<html xmlns:o="urn:schemas-microsoft-com:office:office"><head><style>p.MsoNormal{margin:0}</style><!--[if gte mso 9]><xml><o:OfficeDocumentSettings/></xml><![endif]--></head><body><!--StartFragment--><p class=MsoNormal><b>Termin</b> am <i>Dienstag</i><o:p></o:p><img src=x onerror="window.__probe='img'"></p><p class=MsoNormal>Raum 2<script>window.__probe='script'</script></p><!--EndFragment--></body></html>`;
    const text = "Termin am Dienstag\nRaum 2";
    await page.evaluate(([html, text]) => navigator.clipboard.write([new ClipboardItem({ "text/html": new Blob([html], { type: "text/html" }), "text/plain": new Blob([text], { type: "text/plain" }) })]), [html, text]);
    await input.click();
    await page.keyboard.press("Control+V");
    await waitFor(async () => (await input.inputValue()) === text, "pasted as its text");
    await input.press("Enter");
    await until(page, (s) => s.chat.some((m) => m.text === "Termin am Dienstag\nRaum 2" && m.authorId === "u1"), "sent as its text");
    check((await message(page, "Raum 2").locator(".chat-text").locator("b, i, img, script").count()) === 0, "markup shown in the message");
    check(!(await page.evaluate(() => window.__probe)), "the pasted markup ran");
  }),
);

await test("a quick reaction toggles; Up edits my last message; a draft stays over a channel switch", () =>
  withWorkspace({ hash: "/company/chat?item=ch-gen" }, async ({ page }) => {
    const m6 = message(page, "Schlüssel");
    await m6.hover();
    await m6.getByRole("button", { name: "Reagieren mit 👍" }).click();
    await until(page, (s) => s.chat.find((m) => m.id === "m6").reactions.some((r) => r.emoji === "👍" && r.userIds.includes("u1")), "reacted");
    await m6.locator(".chat-reaction").click();
    await until(page, (s) => s.chat.find((m) => m.id === "m6").reactions.length === 0, "the reaction is gone with its last person");
    const input = page.getByTestId("chat-input");
    await input.click();
    await input.press("ArrowUp");
    const edit = page.getByTestId("chat-edit");
    await edit.fill("Mache ich, ich melde mich heute.");
    await edit.press("Enter");
    await until(page, (s) => s.chat.find((m) => m.id === "m3")?.text === "Mache ich, ich melde mich heute." && s.chat.find((m) => m.id === "m3").edited, "my last message edited");
    await toast(page, "Nachricht bearbeitet");
    await input.fill("Entwurf für später");
    // kept as a draft a moment after the last key
    await page.waitForFunction(() => localStorage.getItem("tolvenar-projects:prefs")?.includes("Entwurf für später"), null, { timeout: STEP });
    await page.getByTestId("chat-row").filter({ hasText: "Jonas Keller" }).click();
    await message(page, "Statik-Fragen").waitFor({ timeout: STEP });
    await page.getByTestId("chat-row").filter({ hasText: "Allgemein" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=chat-input]")?.value === "Entwurf für später", null, { timeout: STEP });
    // a switch in the same moment as the last key, before the draft's own save, keeps it too
    await page.evaluate(() => {
      const field = document.querySelector("[data-testid=chat-input]");
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(field, "Gleich gewechselt");
      field.dispatchEvent(new Event("input", { bubbles: true }));
      [...document.querySelectorAll("[data-testid=chat-row]")].find((r) => r.textContent.includes("Jonas Keller")).click();
    });
    await message(page, "Statik-Fragen").waitFor({ timeout: STEP });
    await page.getByTestId("chat-row").filter({ hasText: "Allgemein" }).click();
    await page.waitForFunction(() => document.querySelector("[data-testid=chat-input]")?.value === "Gleich gewechselt", null, { timeout: STEP });
  }),
);

await test("a file of the project's storage goes with a message from the project's channel", () =>
  withWorkspace({ hash: "/project/p1/chat" }, async ({ page }) => {
    await message(page, "Musterfläche").waitFor({ timeout: STEP });
    await page.getByTestId("chat-stored").click();
    await page.getByRole("menuitem", { name: "plan.txt" }).click();
    await page.locator(".chat-composer .chat-att").filter({ hasText: "plan.txt" }).waitFor({ timeout: STEP });
    await page.getByTestId("chat-input").fill("Der Plan dazu");
    await page.getByTestId("chat-input").press("Enter");
    await until(page, (s) => s.chat.some((m) => m.text === "Der Plan dazu" && m.attachments.length === 1 && m.attachments[0].name === "plan.txt" && !m.attachments[0].url), "the message with the stored file");
  }),
);

await test("a project shows its channel; a new chat with a colleague opens the existing one, in English", () =>
  withWorkspace({ hash: "/project/p1/chat", lang: "en" }, async ({ page }) => {
    await message(page, "Musterfläche").waitFor({ timeout: STEP });
    check((await page.getByTestId("chat-thread").locator("h2").innerText()) === "Umbau Rathaus", "the project's channel");
    await page.goto(page.url().replace("/project/p1/chat", "/company/chat"));
    await page.getByTestId("chat-new").click();
    await page.getByRole("menuitem", { name: "Jonas Keller" }).click();
    await message(page, "Statik-Fragen").waitFor({ timeout: STEP });
    check(await state(page, (s) => s.channels.filter((c) => c.kind === "chat").length === 1), "no second chat");
  }),
);

await site.close();
finish();
