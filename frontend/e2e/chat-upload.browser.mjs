// Browser test of files from the computer in a chat's composer: the built front end in Debian's
// chromium (test run, signed in at the mock Graph server in its own process). A file goes up to
// the chat files folder in OneDrive with its progress, the message refers to it, and a refused
// upload shows why, can be tried again and keeps the message from leaving.
// usage: node e2e/chat-upload.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { ME, startChatMock, withWorkspace } from "./chat-mock.mjs";
import { policyHeader, startStatic } from "./harness.mjs";
import { SLOWDOWN, STEP, check, finish, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));
const mock = await startChatMock();
const MOCK = mock.url;
const { control, as } = mock;
const FOLDER = "/Microsoft Teams Chat Files";

async function withChat(lang, fn) {
  const { chatId, state } = await mock.seedChat();
  await withWorkspace(state, `${site.origin}/?lang=${lang}&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=${encodeURIComponent(ME)}#/company/chat?item=m9`, async (page) => {
    await page.getByTestId("chat-input").waitFor({ timeout: STEP });
    await fn(page, chatId);
  });
}

const big = Buffer.alloc(3 * 1024 * 1024 + 11, 7);

await test("a file from the computer goes up with its progress and is sent as a reference", async () => {
  await withChat("de", async (page, chatId) => {
    // each chunk answers late, so that the progress can be seen and the send meets the upload
    // still going; later on a slower machine, where the steps between take longer
    await control("POST", "script", { method: "PUT", path: "/_upload/*", delayMs: Math.round(400 * SLOWDOWN), times: 3 });
    await page.getByTestId("chat-file-input").setInputFiles({ name: "Statik Pos 4.pdf", mimeType: "application/pdf", buffer: big });
    const chip = page.getByTestId("chat-file").filter({ hasText: "Statik Pos 4.pdf" });
    await chip.locator("[role=progressbar]").waitFor({ timeout: STEP });
    check(/Wird hochgeladen … \d+ %/.test(await chip.innerText()), `no progress shown: ${await chip.innerText()}`);
    await page.getByTestId("chat-input").fill("Hier die Statik");
    await page.getByTestId("chat-send").click();
    await page.getByText("Die Datei wird noch hochgeladen").first().waitFor({ timeout: STEP });
    await page.locator('[data-testid=chat-file][data-state=ready]').waitFor({ timeout: STEP });
    const file = await control("GET", `file?path=${encodeURIComponent(`${FOLDER}/Statik Pos 4.pdf`)}`);
    check((file.size ?? file.content?.length) === big.length, `the uploaded file is ${JSON.stringify(file).slice(0, 200)}`);
    await page.getByTestId("chat-send").click();
    let sent;
    await until(async () => (sent = (await as(ME, "GET", `/chats/${chatId}/messages`)).value.find((m) => m.body.content.includes("Hier die Statik"))), "the message with the file is not in Teams");
    const atts = (await as(ME, "GET", `/chats/${chatId}/messages/${sent.id}/attachments`)).value;
    check(atts.length === 1 && atts[0].contentType === "reference" && atts[0].name === "Statik Pos 4.pdf", `attachments ${JSON.stringify(atts)}`);
  });
});

await test("a refused upload says why in English, is tried again, and the message waits for it", async () => {
  await withChat("en", async (page, chatId) => {
    await control("POST", "script", { method: "POST", path: "*createUploadSession", status: 507, body: { error: { code: "quotaLimitReached", message: "Insufficient Space Available" } } });
    await page.getByTestId("chat-file-input").setInputFiles({ name: "Fotos.zip", mimeType: "application/zip", buffer: Buffer.from("zip") });
    await page.locator('[data-testid=chat-file][data-state=error]').waitFor({ timeout: STEP });
    await page.getByText("“Fotos.zip” not uploaded: Insufficient Space Available").first().waitFor({ timeout: STEP });
    await page.getByTestId("chat-input").fill("Fotos");
    await page.getByTestId("chat-send").click();
    await page.getByText("A file was not uploaded: try again or remove it.").first().waitFor({ timeout: STEP });
    check((await page.getByTestId("chat-input").inputValue()) === "Fotos", "the message left without its file");
    await page.getByRole("button", { name: "Upload again" }).click();
    await page.locator('[data-testid=chat-file][data-state=ready]').waitFor({ timeout: STEP });
    await page.getByTestId("chat-send").click();
    await until(async () => (await as(ME, "GET", `/chats/${chatId}/messages`)).value.some((m) => m.body.content.startsWith("Fotos<attachment")), "the message did not reach Teams after the second try");
  });
});

mock.close();
await site.close();
finish();
