// Browser test of the chat's read marks going back to Teams: the built front end in Debian's
// chromium (test run, signed in at the mock Graph server in its own process), a chat that lives in
// the mock, opened (mark-read) and marked unread from a message (mark-unread).
// usage: node e2e/chat-read.browser.mjs <tolvenar_policy>
import { join } from "node:path";

import { ME, startChatMock, withWorkspace } from "./chat-mock.mjs";
import { policyHeader, startStatic } from "./harness.mjs";
import { STEP, check, finish, test, until } from "./runner.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));
const mock = await startChatMock();
const MOCK = mock.url;
const control = mock.control;

const marks = async () => (await control("GET", "log")).filter((l) => l.method === "POST" && /\/markChat(Read|Unread)ForUser$/.test(l.path));

await test("opening a chat marks it read in Teams, and unread from a message marks it unread there", async () => {
  const { chatId, state } = await mock.seedChat();
  // Jonas writes in Teams and the pull brings it; the fixture's own messages of the chat would be
  // posted as Anna's and leave nothing of his to be unread
  await mock.as("jonas@mein-unternehmen.de", "POST", `/chats/${chatId}/messages`, { body: { contentType: "text", content: "Hast du kurz Zeit für die Statik-Fragen?" } });
  state.chat = state.chat.filter((m) => m.channelId !== "ch-jonas");
  await withWorkspace(state, `${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=${encodeURIComponent(ME)}#/company/chat?item=ch-jonas`, async (page) => {
    const statik = page.getByTestId("chat-message").filter({ hasText: "Statik-Fragen" }).first();
    await statik.waitFor({ timeout: STEP });
    await until(async () => (await marks()).some((l) => l.path === `/chats/${chatId}/markChatReadForUser` && l.status === 204), "the opened chat was not marked read in Teams");
    await statik.hover();
    await statik.getByTestId("chat-more").click();
    await page.getByText("Ab hier ungelesen").click();
    await until(async () => (await marks()).some((l) => l.path === `/chats/${chatId}/markChatUnreadForUser` && l.status === 204), "the chat was not marked unread in Teams");
    check((await marks()).every((l) => l.user === "u-anna"), "a mark was sent for someone else");
  });
});

mock.close();
await site.close();
finish();
