// The mock Graph server in its own process for the chat's browser tests, with the tenant they
// share: Anna (signed in) and Jonas, and the fixture's chat with Jonas made as a chat in Teams.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { mockControl } from "./harness.mjs";
import { check, freshContext } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

export const ME = "anna@mein-unternehmen.de";

export async function startChatMock() {
  const proc = spawn(process.execPath, [join(import.meta.dirname, "..", "..", "tests", "graph-mock", "server.mjs"), "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: proc.stdout }).once("line", resolve));
  const url = `http://127.0.0.1:${port}`;
  const control = mockControl(url);
  async function as(user, method, path, body) {
    const { access_token } = await (await fetch(`${url}/token`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ user }) })).json();
    const r = await fetch(`${url}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify(body) });
    return r.json();
  }
  // a fresh tenant; the workspace state whose chat with Jonas is the chat made there
  async function seedChat() {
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
    const chat = await as(ME, "POST", "/chats", { chatType: "oneOnOne", members: [member("u-anna"), member("u-jonas")] });
    if (!chat.id) throw new Error(`no chat made: ${JSON.stringify(chat)}`);
    const state = workspaceState();
    state.channels.find((c) => c.id === "ch-jonas").graph = { id: chat.id, extra: {} };
    return { chatId: chat.id, state };
  }
  return { url, control, as, seedChat, close: () => proc.kill() };
}

// A fresh browser context holding `state` (mode "real"), open at `address`; page errors fail.
export async function withWorkspace(state, address, fn) {
  const ctx = await freshContext({ viewport: { width: 1400, height: 900 } });
  try {
    const page = await ctx.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await ctx.addInitScript((text) => localStorage.getItem("tolvenar-projects:v3") ?? localStorage.setItem("tolvenar-projects:v3", text), JSON.stringify({ format: 1, mode: "real", state }));
    await page.goto(address);
    await fn(page, ctx);
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await ctx.close();
  }
}
