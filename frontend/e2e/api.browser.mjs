// Browser tests of the local interface's page side: forwarded requests and pairings delivered as
// the shell delivers events, answered in the prompts with the mouse, the answers as the page sends
// them to the real command layer; and the connections view against the real commands.
// usage: node e2e/api.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { join } from "node:path";

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, machineBound, quietFor, test, waitFor, watchLongTasks } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const DIST = join(import.meta.dirname, "..", "dist-desktop");
const site = await startStatic(DIST, policyHeader(policyExe));

async function withPage(lang, fn, { clock = false } = {}) {
  const inv = startInvoke(invokeExe);
  const ipc = await startIpcServer(inv, { origin: site.origin, fixed: { api_respond: { ok: null }, api_pair_answer: { ok: null } } });
  const browser = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  try {
    const { page } = browser;
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    if (clock) await page.clock.install();
    await page.goto(`${site.origin}/?lang=${lang}&e2e=1#/company/projects`);
    await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), workspaceState());
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    // the bridge is attached once the page asked for it
    await waitFor(() => ipc.calls.includes("api_attach"), "api_attach");
    await fn({ page, ipc });
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await browser.close();
    await ipc.close();
    await inv.stop();
  }
}

const client = { id: "c1", name: "Claude", scopes: ["read", "write"], confirm: "all", createdAt: "2026-01-01T00:00:00Z", lastUsedAt: null, paired: true };
const mcpCall = (id, name, args) => ({
  id,
  kind: "mcp",
  method: "POST",
  path: "/mcp",
  query: "",
  headers: {},
  body: JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } }),
  client,
});
const deliver = (page, event, payload) => page.evaluate(([e, p]) => window.__TOLVENAR_IPC__.event(e, p), [event, payload]);
const answers = (ipc, name) => ipc.sent.filter((s) => s.name === name).map((s) => JSON.parse(s.body));
const replyOf = async (ipc, id) => {
  await waitFor(() => answers(ipc, "api_respond").some((a) => a.id === id), `api_respond ${id}`);
  const a = answers(ipc, "api_respond").find((x) => x.id === id);
  return JSON.parse(a.reply.body);
};
const state = (page, fn) => page.evaluate(`(${fn})(window.__tolvenarTest.state.store.getState())`);

for (const [lang, T] of [
  ["en", { title: "\u2068Claude\u2069 wants to make a change", more: "+1 more", allow: "Allow", decline: "Decline", declined: "Declined in the app", pair: "\u2068Tool\u2069 wants access", allowAccess: "Allow access", never: "Never" }],
  ["de", { title: "\u2068Claude\u2069 möchte etwas ändern", more: "+1 weitere", allow: "Erlauben", decline: "Ablehnen", declined: "In der App abgelehnt", pair: "\u2068Tool\u2069 möchte zugreifen", allowAccess: "Zugriff erlauben", never: "Nie" }],
]) {
  await test(`confirmations in ${lang}: one at a time, allowed and declined with the mouse`, () =>
    withPage(lang, async ({ page, ipc }) => {
      await deliver(page, "api-request", mcpCall(11, "task_create", { projectId: "p1", title: "Vom Werkzeug" }));
      await deliver(page, "api-request", mcpCall(12, "task_create", { projectId: "p1", title: "Zweites" }));
      const dialog = page.getByRole("dialog", { name: T.title });
      await dialog.waitFor({ timeout: STEP });
      await dialog.getByText(T.more).waitFor({ timeout: STEP });
      await dialog.getByRole("button", { name: T.allow, exact: true }).click();
      const first = await replyOf(ipc, 11);
      check(!first.result.isError && first.result.structuredContent.title === "Vom Werkzeug", `allowed: ${JSON.stringify(first)}`);
      check(await state(page, (s) => s.tasks.some((t) => t.title === "Vom Werkzeug")), "the task is in the page's state");
      await page.getByRole("dialog", { name: T.title }).getByRole("button", { name: T.decline }).click();
      const second = await replyOf(ipc, 12);
      check(second.result.isError && second.result.content[0].text === T.declined, `declined: ${JSON.stringify(second)}`);
      check(!(await state(page, (s) => s.tasks.some((t) => t.title === "Zweites"))), "a declined task is not made");
    }),
  );

  await test(`a pairing in ${lang} answered with the chosen policy`, () =>
    withPage(lang, async ({ page, ipc }) => {
      await deliver(page, "api-pair", { id: 5, name: "Tool", scopes: ["read", "write"] });
      const dialog = page.getByRole("dialog", { name: T.pair });
      await dialog.getByRole("radio", { name: T.never }).check();
      await dialog.getByRole("button", { name: T.allowAccess }).click();
      await waitFor(() => answers(ipc, "api_pair_answer").length === 1, "api_pair_answer");
      const a = answers(ipc, "api_pair_answer")[0];
      check(JSON.stringify(a) === JSON.stringify({ id: 5, answer: { approve: true, scopes: ["read", "write"], confirm: "none" } }), `pair answer: ${JSON.stringify(a)}`);
      await deliver(page, "api-pair", { id: 6, name: "Tool", scopes: ["read"] });
      await page.getByRole("dialog", { name: T.pair }).waitFor({ timeout: STEP });
      await deliver(page, "api-pair-closed", { id: 6 });
      await page.getByRole("dialog", { name: T.pair }).waitFor({ state: "detached", timeout: STEP });
      check(answers(ipc, "api_pair_answer").length === 1, "a closed pairing sends nothing");
    }),
  );
}

await test("a confirmation nobody answers is declined after 150 s on the page clock", () =>
  withPage(
    "en",
    async ({ page, ipc }) => {
      await deliver(page, "api-request", mcpCall(21, "task_delete", { taskId: "t1" }));
      await page.getByRole("dialog", { name: "\u2068Claude\u2069 wants to make a change" }).waitFor({ timeout: STEP });
      await page.clock.runFor(149_000);
      check(!answers(ipc, "api_respond").some((a) => a.id === 21), "still waiting before 150 s");
      await page.clock.runFor(1_500);
      const r = await replyOf(ipc, 21);
      check(r.result.isError && r.result.content[0].text === "Declined in the app", `timed out: ${JSON.stringify(r)}`);
    },
    { clock: true },
  ),
);

// A client's outside texts at their longest: a 4 MiB title in the confirmation, an 81-letter name
// in the pairing, a 16 MiB error in a run's toast. Each is cut and stays inside its box in the
// window, and no task holds the page past 50 ms of processor time (the title held it 16 s, and
// drew one letter a line).
await test("a client's longest texts in the prompts and a toast: bounded, inside the window, no long task", () =>
  withPage("en", async ({ page, ipc }) => {
    const long = await watchLongTasks(page);
    const inWindow = (sel) =>
      page.locator(sel).first().evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { chars: el.textContent.length, inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight, lines: Math.floor(r.height / (parseFloat(getComputedStyle(el).fontSize) * 1.15)) };
      });
    // the request made in the page, as the shell's event arrives there: what carrying 4 MiB into the
    // page costs is the transport's, not the prompt's
    const request = mcpCall(31, "task_create", { projectId: "p1", title: "<TITLE>" });
    await page.evaluate((r) => window.__TOLVENAR_IPC__.event("api-request", { ...r, body: r.body.replace("<TITLE>", "A".repeat(4_194_000)) }), request);
    const confirm = page.getByRole("dialog", { name: "\u2068Claude\u2069 wants to make a change" });
    await confirm.waitFor({ timeout: STEP });
    const detail = await inWindow(".api-detail");
    check(detail.chars <= 2000 && detail.inside, `the title in the prompt: ${JSON.stringify(detail)}`);
    check((await inWindow(".api-prompts .dialog")).inside, "the prompt inside the window");
    await confirm.getByRole("button", { name: "Decline" }).click();
    check((await replyOf(ipc, 31)).result.content[0].text === "Declined in the app", "declined");

    await deliver(page, "api-pair", { id: 32, name: "N".repeat(81), scopes: ["read"] });
    await page.locator(".api-prompts .dialog h2").waitFor({ timeout: STEP });
    const name = await inWindow(".api-prompts .dialog h2");
    check(name.inside && name.chars < 100, `the pairing's name: ${JSON.stringify(name)}`);
    await page.locator(".api-prompts .dialog").getByRole("button", { name: "Decline" }).click();

    // a client that is never asked saves an automation that throws 16 MiB and runs it: the person
    // approves its code first
    const never = { ...client, confirm: "none" };
    const code = `export const manifest = { name: "Laut", trigger: { manual: "project" } };\n// ${"x".repeat(19_000)}\nexport default async function () { throw new Error("E".repeat(16 * 2 ** 20)); }`;
    await deliver(page, "api-request", { ...mcpCall(33, "automation_save", { code }), client: never });
    const saved = JSON.parse((await replyOf(ipc, 33)).result.content[0].text);
    await deliver(page, "api-request", { ...mcpCall(34, "automation_run", { automationId: saved.id, projectId: "p1" }), client: never });
    const approve = page.getByRole("dialog", { name: "\u2068Claude\u2069 wants to run \u201c\u2068Laut\u2069\u201d" });
    await approve.waitFor({ timeout: STEP });
    check((await approve.locator(".confirm-code").textContent()) === code, "the code shown to approve");
    await approve.getByRole("button", { name: "Approve and run" }).click();
    const toast = page.locator(".toast", { hasText: "Laut" });
    await toast.waitFor({ timeout: 4 * STEP });
    const shown = await inWindow(".toast .toast-text");
    check(shown.chars <= 300 && shown.inside && shown.lines <= 5, `the run's toast: ${JSON.stringify(shown)}`);
    await replyOf(ipc, 34);
    await quietFor(500);
    const tasks = await long.done();
    const over = tasks.filter(([, , cpu]) => cpu > machineBound(50));
    console.log(`  long tasks [at, length, processor time] ${JSON.stringify(tasks.slice(0, 20))}`);
    check(over.length === 0, `${over.length} tasks over ${machineBound(50)} ms of processor time: ${JSON.stringify(over)}`);
  }),
);

await test("REST through the page: a route, a wrong method and a body that is no object", () =>
  withPage("en", async ({ page, ipc }) => {
    const rest = (id, method, path, body = "") => ({ id, kind: "rest", method, path, query: "", headers: {}, body, client: { ...client, confirm: "none" } });
    await deliver(page, "api-request", rest(31, "GET", "/api/v1/tasks/copy"));
    await deliver(page, "api-request", rest(32, "DELETE", "/api/v1/doraduza"));
    await deliver(page, "api-request", rest(33, "POST", "/api/v1/tasks", "[1]"));
    const status = async (id) => (await replyOf(ipc, id), answers(ipc, "api_respond").find((a) => a.id === id).reply.status);
    check((await status(31)) === 404 && (await replyOf(ipc, 31)).error === "Task “copy” not found", "GET /tasks/copy reaches task_get");
    check((await status(32)) === 405 && (await replyOf(ipc, 32)).error === "DELETE isn't allowed here", "DELETE /doraduza");
    check((await status(33)) === 400 && (await replyOf(ipc, 33)).error === "Expected a JSON object", "array body");
  }),
);

// A confirmed client's MCP and REST calls through the page, and their checked answers.
function callsOf(page, ipc) {
  const free = { ...client, confirm: "none" };
  return {
    mcp: (id, name, args) => deliver(page, "api-request", { ...mcpCall(id, name, args), client: free }),
    rest: (id, method, path, body = "", query = "") => deliver(page, "api-request", { id, kind: "rest", method, path, query, headers: {}, body, client: free }),
    tool: async (id) => {
      const r = await replyOf(ipc, id);
      check(!r.result.isError, `tool call ${id}: ${JSON.stringify(r)}`);
      return r.result.structuredContent;
    },
    reply: async (id, status) => {
      const body = await replyOf(ipc, id);
      const a = answers(ipc, "api_respond").find((x) => x.id === id);
      check(a.reply.status === status, `REST ${id}: ${a.reply.status} ${a.reply.body}`);
      return body;
    },
  };
}

await test("each area through the page: one MCP tool call and one REST call, the change in the page's state", () =>
  withPage("en", async ({ page, ipc }) => {
    const { mcp, rest, tool, reply } = callsOf(page, ipc);
    const start = new Date(Date.now() + 86400_000).toISOString();
    const end = new Date(Date.now() + 90000_000).toISOString();
    await mcp(41, "mail_read", { mailId: "m-r3" });
    await rest(42, "GET", "/api/v1/mails", "", "folderId=inbox&unread=1");
    await mcp(43, "event_create", { title: "Abnahme Rathaus", start, end, projectId: "p1" });
    await rest(44, "POST", "/api/v1/time/timer", JSON.stringify({ action: "start", projectId: "p1" }));
    await mcp(45, "contacts_list", { query: "praxis-nord" });
    await rest(46, "POST", "/api/v1/contacts", JSON.stringify({ name: "Clara Stein", emails: ["clara@stein.example"] }));
    await mcp(47, "chat_send", { chatId: "ch-jonas", text: "Vom Werkzeug gesendet" });
    await rest(48, "GET", "/api/v1/chats/ch-jonas/messages", "", "limit=5");
    await mcp(49, "notes_list", {});
    await rest(50, "PATCH", "/api/v1/settings/personal", JSON.stringify({ values: { noReplyDays: 5 } }));
    check((await tool(41)).read === true, "mail_read answers the read mail");
    check(await state(page, (s) => s.mails.find((m) => m.id === "m-r3").read === true), "the mail is read in the page");
    check((await reply(42, 200)).mails.every((m) => m.id !== "m-r3"), "GET /mails?unread=1 leaves the read mail out");
    check((await tool(43)).projectId === "p1", "event_create");
    check(await state(page, (s) => s.events.some((e) => e.title === "Abnahme Rathaus")), "the event is in the page");
    check((await reply(44, 200)).running?.projectId === "p1", "POST /time/timer starts the activity");
    check((await tool(45)).contacts.map((c) => c.id).join() === "c-e2e-1,c-e2e-2", "contacts_list finds by address");
    check((await reply(46, 201)).name === "Clara Stein", "POST /contacts answers 201");
    check(await state(page, (s) => s.contacts.some((c) => c.name === "Clara Stein")), "the contact is in the page");
    check((await tool(47)).text === "Vom Werkzeug gesendet", "chat_send");
    check((await reply(48, 200)).messages.at(-1).text === "Vom Werkzeug gesendet", "GET the chat's messages");
    check(Array.isArray((await tool(49)).pages), "notes_list");
    check(JSON.stringify((await reply(50, 200)).changed) === JSON.stringify(["noReplyDays"]), "PATCH /settings/personal");
    check(await state(page, (s) => s.personalSetup?.u1?.noReply?.days === 5), "the setting is in the page");
  }),
);

await test("the areas wired last through the page: one MCP tool call and one REST call each, the change in the page's state", () =>
  withPage("en", async ({ page, ipc }) => {
    // billing and company settings are for team owners
    await page.evaluate(() => window.__tolvenarTest.state.store.mutate("owner", (d) => void (d.people.find((p) => p.id === d.me).msRoles = ["team-owner"])));
    const { mcp, rest, tool, reply } = callsOf(page, ipc);
    await mcp(61, "template_from_project", { projectId: "p1", name: "Aus dem Werkzeug" });
    await rest(62, "POST", "/api/v1/settings/preset", JSON.stringify({ presetId: "allgemein" }));
    await mcp(63, "project_budget", { projectId: "p1", budget: { hours: 40 } });
    await rest(64, "POST", "/api/v1/billing/policy", JSON.stringify({ others: "doraduza", basis: "Vereinbarung" }));
    await mcp(65, "mail_no_reply_done", { mailId: "m-k1" });
    await rest(66, "POST", "/api/v1/doraduza/p2/outlook-folder", "{}");
    await mcp(67, "task_link", { taskId: "t1", url: "https://plan.example/rathaus" });
    await rest(68, "POST", "/api/v1/calendar/settings", JSON.stringify({ values: { personColors: { u2: "green" } } }));
    await mcp(69, "company_workflow", { workflow: [{ name: "Neu", kind: "open" }, { name: "Fertig", kind: "done" }] });
    await rest(70, "POST", "/api/v1/settings/rights", JSON.stringify({ createDoraduza: "owners" }));
    check(typeof (await tool(61)).id === "string", "template_from_project");
    check(await state(page, (s) => s.templates.some((t) => t.name === "Aus dem Werkzeug")), "the template is in the page");
    check((await reply(62, 200)).applied > 0, "POST /settings/preset applies the general preset");
    check((await tool(63)).budget?.hours === 40, "project_budget");
    check(await state(page, (s) => s.doraduza.find((p) => p.id === "p1").budget?.hours === 40), "the budget is in the page");
    check((await reply(64, 200)).allowedBy === "u1", "POST /billing/policy records who allowed it");
    check((await tool(65)).mailId === "m-k1", "mail_no_reply_done");
    check(typeof (await reply(66, 200)).id === "string", "POST /doraduza/p2/outlook-folder");
    check(await state(page, (s) => s.mailFolders.some((f) => f.kind === "project" && f.projectId === "p2")), "the folder is in the page");
    check((await tool(67)).task.id === "t1", "task_link");
    check(await state(page, (s) => s.tasks.find((t) => t.id === "t1").attachments.some((a) => a.url === "https://plan.example/rathaus")), "the link is on the task");
    check(JSON.stringify((await reply(68, 200)).changed) === JSON.stringify(["personColors"]), "POST /calendar/settings");
    check(await state(page, (s) => s.personalSetup?.u1?.personColors?.u2 === "green"), "the colour is in the page");
    check(JSON.stringify((await tool(69)).changed) === JSON.stringify(["workflow"]), "company_workflow");
    check((await reply(70, 200)).changed[0] === "createDoraduza", "POST /settings/rights");
    check(await state(page, (s) => s.setup.createDoraduza === "owners" && s.setup.workflow.length === 2), "the rights and the workflow are in the page");
    await rest(73, "POST", "/api/v1/settings/mailbox-access", JSON.stringify({ mode: "selected", personIds: ["me"] }));
    check(JSON.stringify(await reply(73, 200)) === JSON.stringify({ mode: "selected", ids: ["u1"] }), "POST /settings/mailbox-access");
    check(await state(page, (s) => s.setup.mailboxAccess?.ids?.join() === "u1"), "the mailbox access is in the page");
    await mcp(71, "file_write", { projectId: "p1", name: "Vom Werkzeug.txt", text: "Hallo aus dem Werkzeug" });
    const written = await tool(71);
    check(await state(page, (s) => s.files.some((f) => f.name === "Vom Werkzeug.txt")), "the file is in the page");
    await rest(72, "GET", "/api/v1/files/content", "", `fileId=${written.id}`);
    check((await reply(72, 200)).text === "Hallo aus dem Werkzeug", "GET /files/content reads it back");
    // one undo takes the last call back, as after a click
    await page.evaluate(() => window.__tolvenarTest.state.store.undo());
    check(await state(page, (s) => !s.files.some((f) => f.name === "Vom Werkzeug.txt")), "undo takes the file back");
  }),
);

await test("the file places through the page: inbox folder, a linked folder added and renamed, the downloads listed and handled", () =>
  withPage("en", async ({ page, ipc }) => {
    await page.evaluate(() =>
      window.__tolvenarTest.state.store.mutate("seed", (d) => {
        d.people.find((p) => p.id === d.me).msRoles = ["team-owner"];
        d.setup.doraduzaStorage = { kind: "network", url: "\\\\nas\\projekte", path: "", site: "", library: "" };
        d.downloads = [{ id: "dl-1", name: "Lageplan.pdf", path: "/home/anna/Downloads/Lageplan.pdf", savedAt: "2026-03-16T08:05:00.000Z" }];
      }),
    );
    const { mcp, rest, tool, reply } = callsOf(page, ipc);
    await rest(81, "POST", "/api/v1/files/intake-folder", JSON.stringify({ name: "Posteingang" }));
    check((await reply(81, 200)).inboxPattern === "Posteingang", "POST /files/intake-folder");
    check(await state(page, (s) => s.setup.inboxPattern === "Posteingang"), "the inbox folder is in the page");
    await mcp(82, "linked_folder_add", { projectId: "p1", label: "Statik", storage: { kind: "network", url: "\\\\nas\\projekte", path: "Extern/Statik" } });
    const root = await tool(82);
    check(root.linked === true && root.location === "\\\\nas\\projekte/Extern/Statik", `linked_folder_add: ${JSON.stringify(root)}`);
    await rest(83, "PATCH", `/api/v1/doraduza/p1/linked-folders/${encodeURIComponent(root.id)}`, JSON.stringify({ label: "Tragwerk" }));
    check((await reply(83, 200)).label === "Tragwerk", "PATCH the linked folder by its id");
    check(await state(page, (s) => s.fileRoots.some((r) => r.projectId === "p1" && r.linked && r.label === "Tragwerk")), "the renamed root is in the page");
    await rest(84, "POST", "/api/v1/doraduza/p1/linked-folders", JSON.stringify({ label: "Fremd", storage: { url: "\\\\evil\\share", path: "x" } }));
    check((await reply(84, 409)).error === "Not done: This storage isn't known to the workspace.", "an unknown storage is refused");
    await rest(85, "GET", "/api/v1/files/downloads");
    check((await reply(85, 200)).downloads.map((x) => x.name).join() === "Lageplan.pdf", "GET /files/downloads");
    await mcp(86, "downloads_done", { ids: ["dl-1"] });
    check(JSON.stringify((await tool(86)).done) === '["dl-1"]', "downloads_done");
    await rest(87, "GET", "/api/v1/files/downloads");
    check((await reply(87, 200)).downloads.length === 0, "no open download left");
    await page.evaluate(() => window.__tolvenarTest.state.store.undo());
    check(await state(page, (s) => !s.downloads[0].doneAt), "undo brings the download back");
  }),
);

await test("the connections view: digits only in the port, the token hidden once its connection is revoked, no policy for a read client", () =>
  withPage("en", async ({ page, ipc }) => {
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "connections" }));
    const dialog = page.getByRole("dialog", { name: "Connections" });
    const port = dialog.getByLabel("Port");
    await port.waitFor({ timeout: STEP });
    await waitFor(async () => (await port.inputValue()) === "47821", "status loaded");
    await port.fill("");
    await port.pressSequentially("4x7a8b21");
    check((await port.inputValue()) === "47821", `port field: ${await port.inputValue()}`);
    await port.blur();
    check(!ipc.calls.includes("api_configure"), "an unchanged port does not reconfigure");
    await dialog.getByRole("button", { name: "New connection" }).click();
    await dialog.getByLabel("Name").fill("Leser");
    await dialog.getByLabel("Access").first().selectOption("read");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByTestId("conn-token").waitFor({ timeout: STEP });
    const row = dialog.locator(".conn-client").filter({ hasText: "Leser" });
    await row.waitFor({ timeout: STEP });
    check((await row.locator("select").count()) === 1, "a read client has its scope but no policy selector");
    await row.getByRole("button", { name: "Revoke" }).click();
    await page.getByTestId("confirm-go").click();
    await dialog.getByTestId("conn-token").waitFor({ state: "detached", timeout: STEP });
  }),
);

await site.close?.();
finish();
