// Browser test of the chat's read marks going back to Teams: the built front end in Debian's
// chromium (test run, signed in at the mock Graph server in its own process), a chat that lives in
// the mock, opened (mark-read) and marked unread from a message (mark-unread).
// usage: node e2e/chat-read.browser.mjs <tolvenar_policy>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

import { policyHeader, startStatic } from "./harness.mjs";
import { ARGS, STEP, check, finish, test, until } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));
const mockProc = spawn(process.execPath, [join(import.meta.dirname, "..", "..", "tests", "graph-mock", "server.mjs"), "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
const port = await new Promise((resolve) => createInterface({ input: mockProc.stdout }).once("line", resolve));
const MOCK = `http://127.0.0.1:${port}`;
const control = async (method, path, body) => (await fetch(`${MOCK}/_mock/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) })).json();
const ME = "anna@mein-unternehmen.de";

async function as(user, method, path, body) {
  const { access_token } = await (await fetch(`${MOCK}/token`, { method: "POST", body: JSON.stringify({ user }) })).json();
  const r = await fetch(`${MOCK}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify(body) });
  return r.json();
}

const marks = async () => (await control("GET", "log")).filter((l) => l.method === "POST" && /\/markChat(Read|Unread)ForUser$/.test(l.path));

await test("opening a chat marks it read in Teams, and unread from a message marks it unread there", async () => {
  await control("POST", "reset");
  await control("POST", "seed", {
    organization: { id: "t-firma", displayName: "Mein Unternehmen" },
    users: [
      { id: "u-anna", displayName: "Anna Berg", mail: ME },
      { id: "u-jonas", displayName: "Jonas Keller", mail: "jonas@mein-unternehmen.de" },
    ],
    me: ME,
  });
  const member = (id) => ({ "@odata.type": "#microsoft.graph.aadUserConversationMember", roles: ["owner"], "user@odata.bind": `https://graph.microsoft.com/v1.0/users('${id}')` });
  const made = await as(ME, "POST", "/chats", { chatType: "oneOnOne", members: [member("u-anna"), member("u-jonas")] });
  check(!!made.id, `no chat made: ${JSON.stringify(made)}`);
  // the fixture's chat with Jonas is that chat in Teams
  const state = workspaceState();
  state.channels.find((c) => c.id === "ch-jonas").graph = { id: made.id, extra: {} };
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-chromium-"));
  const ctx = await chromium.launchPersistentContext(dir, { executablePath: "/usr/bin/chromium", args: ARGS, headless: true, viewport: { width: 1400, height: 900 } });
  try {
    const page = ctx.pages()[0] ?? (await ctx.newPage());
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.addInitScript((text) => localStorage.getItem("tolvenar-projects:v3") ?? localStorage.setItem("tolvenar-projects:v3", text), JSON.stringify({ format: 1, mode: "real", state }));
    await page.goto(`${site.origin}/?lang=de&e2e=1&graphMock=${encodeURIComponent(MOCK)}&graphUser=${encodeURIComponent(ME)}#/company/chat?item=m9`);
    const statik = page.getByTestId("chat-message").filter({ hasText: "Statik-Fragen" }).first();
    await statik.waitFor({ timeout: STEP });
    await until(async () => (await marks()).some((l) => l.path === `/chats/${made.id}/markChatReadForUser` && l.status === 204), "the opened chat was not marked read in Teams");
    await statik.hover();
    await statik.getByTestId("chat-more").click();
    await page.getByText("Ab hier ungelesen").click();
    await until(async () => (await marks()).some((l) => l.path === `/chats/${made.id}/markChatUnreadForUser` && l.status === 204), "the chat was not marked unread in Teams");
    check((await marks()).every((l) => l.user === "u-anna"), "a mark was sent for someone else");
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await ctx.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

mockProc.kill();
await site.close();
finish();
