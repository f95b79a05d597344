import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke }));
// the page keeps file bytes in IndexedDB, which the test runner lacks
vi.mock("../model/files/blobs", () => ({ putBlob: async () => undefined, getBlob: async () => null }));

import { applyLanguage } from "../frame/texts/texte";
import { apiWorkspace, call } from "../api/testing";
import { listDefinitions, saveFromCode } from "./definitions";
import { abortRun, missingFor, needsMyApproval, retryPathFailures, runAutomation, runManually, runningRuns, runsOf, runWithConsent, undoRun } from "./engine";
import { closeConfirm, uiStore } from "../frame/ui";
import { LIMITS } from "./sandbox";
import { emptyState, store } from "../state/store";
import { appContext } from "../api/run";
import { handleRest } from "../api/rest";
import { handleMcp } from "../api/mcp";
import fc from "fast-check";
import { operationByName } from "../api/catalogue";
import { runOperation } from "../api/run";

const code = (body: string, permissions = '["tasks.write", "doraduza.read", "net:api.example.com"]') =>
  `export const manifest = { name: "Probe", trigger: { manual: "project" }, permissions: ${permissions} };\nexport default async function (event, tn, settings) {\n${body}\n}`;

async function setup(body: string, permissions?: string) {
  const w = apiWorkspace();
  const saved = await saveFromCode(code(body, permissions), "personal", "u1", {}, w.store);
  if (!saved.ok) throw new Error(saved.problems.join());
  const l = listDefinitions(w.get())[0];
  const run = (o = {}) => runAutomation(l, { target: { kind: "project", id: w.projectId }, on: w.store, ...o });
  return { ...w, l, run };
}

beforeEach(async () => {
  await applyLanguage("en");
  invoke.mockReset();
});

describe("runAutomation", () => {
  it("calls the catalogue like a click, with the event's project, and records the run", async () => {
    const w = await setup(`const t = await tn.task_create({ projectId: event.project.id, title: "Von " + event.project.title }); return t.title;`);
    const run = await w.run();
    expect([run.status, run.calls, run.logs]).toEqual(["ok", [{ op: "task_create", ok: true, label: "Create task" }], ['Result: "Von 26-001 Halle"']]);
    expect(w.get().tasks.map((x) => x.title)).toContain("Von 26-001 Halle");
    expect(w.store.undoLabel()).toBe("Create task (Automation “Probe”)");
    expect(runsOf(w.get(), w.l.def.id)).toHaveLength(1);
  });

  it("keeps the run's record from before its start, finished in place once it ends", async () => {
    const w = await setup(`tn.log("begun"); await tn.doraduza_list({}); return 1;`);
    const seen: string[] = [];
    const off = w.store.onStateChange((_, next) => {
      const r = runsOf(next, w.l.def.id)[0];
      if (r && seen.at(-1) !== r.status) seen.push(r.status);
    });
    const run = await w.run();
    off();
    expect(seen).toEqual(["running", "ok"]);
    expect(runsOf(w.get(), w.l.def.id).map((r) => [r.id, r.status, r.logs])).toEqual([[run.id, "ok", ["begun", "Result: 1"]]]);
  });

  it("keeps nothing of a dry run but its record", async () => {
    const w = await setup(`await tn.task_create({ projectId: event.project.id, title: "Probe" });`);
    const before = w.get().tasks.length;
    const run = await w.run({ dry: true });
    expect([run.status, run.trigger, w.get().tasks.length]).toEqual(["preview", "preview", before]);
  });

  it("shows one notice per run after it, and none after a dry run", async () => {
    const w = await setup(`tn.notify("Plan abgelegt", { folder: "Pläne" }); tn.notify("zweite");`);
    w.store.mutate("x", (d) => void d.files.push({ id: "fo1", rootId: `root:${w.projectId}`, parentId: null, name: "Pläne", kind: "folder" }));
    const run = await w.run();
    expect(run.notice).toEqual({ text: "Plan abgelegt", error: false, folder: { rootId: `root:${w.projectId}`, folderId: "fo1" } });
    expect(uiStore.get().toasts.at(-1)).toMatchObject({ text: "Probe: Plan abgelegt", action: { label: "Open folder" } });
    expect((await w.run({ dry: true })).notice).toBeDefined();
    expect(uiStore.get().toasts.filter((x) => x.text === "Probe: Plan abgelegt")).toHaveLength(1);
  });

  it("tells both a notice and its changes after a run, the changes with their undo", async () => {
    const w = await setup(`await tn.task_create({ projectId: event.project.id, title: "Neu" }); tn.notify("Aufgabe angelegt");`);
    await w.run();
    expect(uiStore.get().toasts.slice(-2).map((x) => [x.text, x.action?.label ?? null])).toEqual([
      ["Probe: Aufgabe angelegt", null],
      ["Probe: done", "Undo run"],
    ]);
  });

  it("runs a shared automation by hand only for someone who approved it for themselves", async () => {
    const w = apiWorkspace();
    w.store.mutate("x", (d) => void (d.people[0].msRoles = ["global-admin"]));
    await saveFromCode(code(`return 1;`), "company", null, {}, w.store);
    w.store.mutate("x", (d) => void (d.me = "u2"));
    const l = listDefinitions(w.get())[0];
    expect((await runAutomation(l, { on: w.store })).error).toBe("This automation isn't approved for you.");
    expect((await runAutomation(l, { on: w.store, dry: true })).status).toBe("preview");
  });

  it("refuses file writes in a dry run, since the file layer writes to the workspace itself", async () => {
    const w = await setup(`await tn.folder_create({ projectId: event.project.id, name: "Probe" });`, '["files.write"]');
    const files = store.getState().files.length;
    const run = await w.run({ dry: true });
    expect([run.error, store.getState().files.length]).toEqual(["Not done: A preview changes no files", files]);
  });

  it.each([
    [`await tn.people_list({});`, "Not granted: people.read"],
    [`await tn.call("automation_run", {});`, "Unknown operation “automation_run”."],
    [`await tn.call("nope", {});`, "Unknown operation “nope”."],
    [`for (let i = 0; i < 501; i++) await tn.doraduza_list({});`, "More than 500 calls in one run."],
    [`await 0; for (;;) {}`, "Interrupted: the automation computed too long without a call"],
    [`await tn.http("https://other.example.com/");`, "Address not granted: https://other.example.com/"],
  ])("fails %s", async (body, error) => {
    const w = await setup(body);
    const run = await w.run({ limits: { ...LIMITS, budgetMs: 300 } });
    expect([run.status, run.error]).toEqual(["error", error]);
    if (body.includes("for (;;)")) expect((await w.run()).status).toBe("error");
  });

  it("hands a redirect to the code, whose next call is checked again", async () => {
    invoke.mockResolvedValueOnce({ status: 302, headers: [["Location", "https://elsewhere.example.org/x"]], body: "", base64: false });
    const w = await setup(`const r = await tn.http("https://api.example.com/a"); tn.log(r.status, r.headers.location); await tn.http(r.headers.location);`);
    const run = await w.run();
    expect(run.logs).toEqual(["302 https://elsewhere.example.org/x"]);
    expect(run.error).toBe("Address not granted: https://elsewhere.example.org/x");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("net_fetch", { request: { url: "https://api.example.com/a", method: "GET", headers: [] } });
  });

  it("runs a file automation whose extensions the code writes in any case, with or without a dot", async () => {
    const w = apiWorkspace();
    const saved = await saveFromCode(`export const manifest = { name: "Pläne", trigger: { manual: "file", extensions: ["PDF", ".Dwg", "txt"] } };\nexport default async function (event) { return event.file.name; }`, "personal", "u1", {}, w.store);
    if (!saved.ok) throw new Error(saved.problems.join());
    w.store.mutate("x", (d) => void d.files.push({ id: "fx", rootId: `root:${w.projectId}`, parentId: null, name: "plan.pdf", kind: "file" }));
    const l = listDefinitions(w.get())[0];
    expect(l.def.manifest.trigger).toEqual({ manual: "file", extensions: [".pdf", ".dwg", ".txt"] });
    const run = await runAutomation(l, { target: { kind: "file", id: "fx" }, on: w.store });
    expect([run.status, run.error, run.logs]).toEqual(["ok", undefined, ['Result: "plan.pdf"']]);
  });

  it("refuses a run whose code no longer matches its manifest", async () => {
    const w = await setup(`return 1;`);
    const run = await runAutomation({ ...w.l, def: { ...w.l.def, code: w.l.def.code.replace('"Probe"', '"Andere"') } }, { on: w.store });
    expect(run.error).toBe("The manifest no longer matches the code; save it again.");
  });
});

describe("runs by hand", () => {
  const manifest = (trigger: string) => `export const manifest = { name: "Hand", trigger: ${trigger} };\nexport default async function (event) { return event.file?.name ?? event.mail?.subject ?? event.project?.title ?? "ohne"; }`;
  async function setupHand(trigger: string) {
    const w = apiWorkspace();
    w.store.mutate("x", (d) => {
      d.files.push({ id: "pdf", rootId: `root:${w.projectId}`, parentId: null, name: "Plan.PDF", kind: "file" }, { id: "txt", rootId: `root:${w.projectId}`, parentId: null, name: "notiz.txt", kind: "file" });
      d.mails.push({ id: "m1", subject: "Angebot", mailboxId: "b1", direction: "in", date: "2026-01-01T00:00:00Z" });
    });
    const saved = await saveFromCode(manifest(trigger), "personal", "u1", {}, w.store);
    if (!saved.ok) throw new Error(saved.problems.join());
    return { ...w, l: listDefinitions(w.get())[0] };
  }
  const outcome = (p: Promise<{ status: string; logs: string[]; trigger: string }>) => p.then((r) => [r.status, r.trigger, r.logs[0]], (e: Error & { status?: number }) => [e.status, e.message]);

  it.each([
    ['{ manual: "file", extensions: ["pdf"] }', { kind: "file", id: "pdf" }, ["ok", "manual", 'Result: "Plan.PDF"']],
    ['{ manual: "file", extensions: ["pdf"] }', { kind: "file", id: "txt" }, [400, "This automation runs on: file. Pick a matching one."]],
    ['{ manual: "file" }', { kind: "project", id: "x" }, [400, "This automation runs on: file. Pick a matching one."]],
    ['{ manual: "mail" }', { kind: "mail", id: "m1" }, ["ok", "manual", 'Result: "Angebot"']],
    ['{ manual: "mail" }', undefined, [400, "This automation runs on: email. Pick a matching one."]],
    ['{ manual: "project" }', { kind: "project", id: "nope" }, [400, "This automation runs on: project. Pick a matching one."]],
    // by hand is no scheduled run: the schedule's next time stays where it was
    ['{ schedule: "0 7 * * 1" }', undefined, ["ok", "manual", 'Result: "ohne"']],
  ])("%s on %j", async (trigger, target, expected) => {
    const w = await setupHand(trigger);
    expect(await outcome(runManually(w.l, { ...(target ? { target: target as never } : {}), on: w.store }))).toEqual(expected);
  });

  it("runs by hand through the local interface once the start-up handed the run over", async () => {
    await import("./entry");
    const w = await setupHand('{ manual: "project" }');
    const r = await call(w, "automation_run", { automationId: w.l.def.id, projectId: w.projectId });
    expect(r).toMatchObject({ status: "ok", logs: ['Result: "26-001 Halle"'] });
  });

  // the extensions as the code writes them (any case, with or without the dot), through REST and MCP
  it.each([
    ["rest", "pdf", ["ok", 'Result: "Plan.PDF"']],
    ["rest", "txt", [400, "This automation runs on: file. Pick a matching one."]],
    ["mcp", "pdf", ["ok", 'Result: "Plan.PDF"']],
    ["mcp", "txt", [true, "This automation runs on: file. Pick a matching one. (400)"]],
  ])("runs a file automation through the local interface (%s) on a %s file", async (via, fileId, want) => {
    await import("./entry");
    const w = await setupHand('{ manual: "file", extensions: ["PDF", ".Dwg"] }');
    if (via === "rest") {
      const r = await handleRest(w.ctx, { method: "POST", path: `/api/v1/automations/${w.l.def.id}/run`, query: "", body: JSON.stringify({ fileId }) });
      const json = JSON.parse(r.body!);
      expect(r.status === 200 ? [json.status, json.logs[0]] : [r.status, json.error]).toEqual(want);
    } else {
      const r = await handleMcp(w.ctx, { headers: {}, body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "automation_run", arguments: { automationId: w.l.def.id, fileId } } }) });
      const result = JSON.parse(r.body!).result;
      expect(result.isError ? [true, result.content[0].text] : [result.structuredContent.status, result.structuredContent.logs[0]]).toEqual(want);
    }
  });

  it("asks before a shared automation runs for someone who has not approved it, and runs after the yes", async () => {
    const w = apiWorkspace();
    w.store.mutate("x", (d) => void (d.people[0].msRoles = ["global-admin"]));
    await saveFromCode(code(`return 1;`, '["tasks.write"]'), "company", null, {}, w.store);
    w.store.mutate("x", (d) => void (d.me = "u2"));
    const l = listDefinitions(w.get())[0];
    const answer = async (yes: boolean) => {
      const p = runWithConsent(l, { target: { kind: "project", id: w.projectId }, on: w.store });
      await vi.waitFor(() => expect(uiStore.get().dialog?.type).toBe("confirm"), { timeout: 60_000, interval: 20 });
      const d = uiStore.get().dialog!;
      expect([d.title, d.body]).toEqual(["Approve “Probe” for yourself and run it?", "Approved by Anna Berg · may: tasks.write"]);
      closeConfirm();
      (yes ? (d.onConfirm as () => void) : (d.onCancel as () => void))();
      return p;
    };
    expect(await answer(false)).toBeNull();
    expect([runsOf(w.get(), l.def.id).length, await needsMyApproval(w.get(), l)]).toEqual([0, true]);
    const run = await answer(true);
    expect([run?.status, run?.trigger, await needsMyApproval(w.get(), l)]).toEqual(["ok", "manual", false]);
    // approved now: the next run goes at once
    expect((await runWithConsent(l, { target: { kind: "project", id: w.projectId }, on: w.store }))?.status).toBe("ok");
  });
});

describe("approval after a change of one character", () => {
  it.each([
    ["the code", (c: string) => c.replace("return 1;", "return 2;")],
    ["a blank in the code", (c: string) => c.replace("return 1;", "return 1; ")],
    ["the manifest", (c: string) => c.replace('"tasks.write"', '"tasks.writf"')],
  ])("asks again after a change of %s, and runs nothing unasked", async (_what, change) => {
    const w = apiWorkspace();
    w.store.mutate("x", (d) => void (d.people[0].msRoles = ["global-admin"]));
    await saveFromCode(code(`return 1;`, '["tasks.write"]'), "company", null, {}, w.store);
    const before = listDefinitions(w.get())[0];
    expect(await needsMyApproval(w.get(), before)).toBe(false);
    // a colleague's edit of one character, merged from outside without a new approval
    w.store.mutate("merge", (d) => {
      const def = (d.setup as { automations: { code: string; manifest: Record<string, unknown> }[] }).automations[0];
      def.code = change(def.code);
      if (def.code.includes("writf")) def.manifest = { ...def.manifest, permissions: ["tasks.writf"] };
    });
    const l = listDefinitions(w.get())[0];
    expect(l.def.code).not.toBe(before.def.code);
    expect(await needsMyApproval(w.get(), l)).toBe(true);
    expect((await runAutomation(l, { target: { kind: "project", id: w.projectId }, trigger: "project.created", on: w.store })).error).toBe("This automation isn't approved for you.");
    const p = runWithConsent(l, { target: { kind: "project", id: w.projectId }, on: w.store });
    await vi.waitFor(() => expect(uiStore.get().dialog?.type).toBe("confirm"), { timeout: 60_000, interval: 20 });
    const d = uiStore.get().dialog!;
    closeConfirm();
    (d.onConfirm as () => void)();
    expect((await p)?.status).toBe("ok");
    expect(await needsMyApproval(w.get(), listDefinitions(w.get())[0])).toBe(false);
  });
});

describe("runs one after another, each with its stop", () => {
  // a few milliseconds of work between calls, so 500 calls take longer than the test
  const step = `{ const t = Date.now(); while (Date.now() - t < 5) {} await tn.tasks_list({}); }`;
  const spin = `for (let i = 0; i < 30; i++) ${step}`;
  it("starts a run only when the one before has ended, whoever started either", async () => {
    const w = await setup(spin, '["tasks.read"]');
    const [a, b] = await Promise.all([w.run(), runAutomation(w.l, { trigger: "schedule", on: w.store })]);
    expect([a.status, a.error, b.status]).toEqual(["ok", undefined, "ok"]);
    expect(Date.parse(b.at)).toBeGreaterThanOrEqual(Date.parse(a.at) + a.ms);
  });

  it("stops a run under way and one that waits, each recorded as stopped", async () => {
    const w = await setup(`tn.log("begun"); for (;;) ${step}`, '["tasks.read"]');
    const first = w.run();
    const second = w.run();
    await new Promise((r) => setTimeout(r, 50));
    const list = runningRuns();
    expect(list.map((r) => r.started)).toEqual([true, false]);
    while (!(await Promise.race([first.then(() => true), new Promise((r) => setTimeout(() => r(false), 100))])) && runningRuns()[0]) expect(abortRun(list[0].runId)).toBe(true);
    expect(abortRun(list[1].runId)).toBe(true);
    const [a, b] = await Promise.all([first, second]);
    expect([a.status, a.error, a.logs[0], b.status, b.error]).toEqual(["error", "Stopped", "begun", "error", "Stopped"]);
    expect(runningRuns()).toEqual([]);
    expect(abortRun(a.id)).toBe(false);
  });
});

describe("retryPathFailures", () => {
  it("runs again, once, the recent failures on an unknown placeholder", async () => {
    const w = await setup(`return "zweiter Versuch";`);
    const day = 86_400_000;
    const failed = (id: string, error: string, ago: number) => ({ id, automationId: w.l.def.id, name: "Probe", scope: "personal", trigger: "manual", subject: "", target: { kind: "project", id: w.projectId }, at: new Date(Date.now() - ago).toISOString(), ms: 1, status: "error", calls: [], logs: [], error });
    w.store.mutate("x", (d) => void (d.automationRuns = [failed("r1", "Unknown placeholder {Bauherr}", day), failed("r2", "Unbekannter Platzhalter {x}", 2 * day), failed("r3", "kaputt", day), failed("r4", "Unknown placeholder {alt}", 8 * day)]));
    expect(await retryPathFailures(w.store)).toBe(2);
    const runs = runsOf(w.get(), w.l.def.id);
    expect(runs.filter((r) => r.status === "ok").map((r) => r.target?.id)).toEqual([w.projectId, w.projectId]);
    expect(runs.filter((r) => r.retriedBy).map((r) => r.id).sort()).toEqual(["r1", "r2"]);
    expect(await retryPathFailures(w.store)).toBe(0);
  });
});

describe("missingFor", () => {
  it.each([
    [`await tn.tasks_list({}); await tn.call("file_write", {});`, '["tasks.read"]', ["files.write"]],
    [`await tn.folder_create({});`, '["files.write:project"]', []],
    [`await tn.people_list({}); await tn.http("https://x.example");`, '["net:x.example"]', ["people.read"]],
    [`await tn.task_create({});`, '["tasks.*"]', []],
    [`await tn.task_create({});`, "undefined", []],
  ])("%s with %s", async (body, permissions, missing) => {
    const w = await setup(body, permissions);
    expect(missingFor(w.l.def)).toEqual(missing);
  });
});

describe("undoRun", () => {
  it("restores the state before the run's own changes and marks the run undone", async () => {
    const w = await setup(
      `await tn.task_create({ projectId: event.project.id, title: "Weg damit" }); const { tasks } = await tn.tasks_list({ projectId: event.project.id }); await tn.task_comment({ taskId: tasks[0].id, text: "Notiz" });`,
      '["tasks.write", "tasks.read"]',
    );
    const before = w.get().tasks.map((x) => ({ id: x.id, comments: x.comments.length }));
    const run = await w.run();
    expect(run.status).toBe("ok");
    expect(w.get().tasks.length).toBe(before.length + 1);
    expect(undoRun(run.id, w.store)).toBe(true);
    expect(w.get().tasks.map((x) => ({ id: x.id, comments: x.comments.length }))).toEqual(before);
    expect(runsOf(w.get(), w.l.def.id)[0].undoneAt).toBeTruthy();
    expect(undoRun(run.id, w.store)).toBe(false);
  });
});

describe("the texts a run keeps", () => {
  const MiB16 = 16 * 2 ** 20;
  type R = Awaited<ReturnType<typeof runAutomation>>;
  it.each([
    ["an error of 16 MiB", `throw new Error("E".repeat(${MiB16}));`, (r: R) => r.error, 2000],
    ["an error's long name", `const e = new Error("x"); e.name = "N".repeat(100000); throw e;`, (r: R) => r.error, 2000],
    ["a thrown long text", `throw "S".repeat(1000000);`, (r: R) => r.error, 2000],
    ["a long result", `return "R".repeat(1000000);`, (r: R) => r.logs.at(-1), 2000],
    ["a long log line", `tn.log("L".repeat(1000000));`, (r: R) => r.logs[0], 2000],
    ["a long notice, collapsed", `tn.notify("  Plan \\n\\n " + "N".repeat(1000000));`, (r: R) => r.notice?.text, 300],
    ["a long notice with a long folder", `tn.notify("N".repeat(1000000), { folder: "F".repeat(1000000) });`, (r: R) => r.notice?.text, 300],
    ["an unknown operation's long name", `await tn.call("X".repeat(1000000), {});`, (r: R) => r.error, 2000],
    ["an operation's long error", `await tn.task_get({ taskId: "T".repeat(100000) });`, (r: R) => r.calls[0]?.error, 2000],
    ["a long address not granted", `await tn.http("https://" + "h".repeat(1000000) + ".example/");`, (r: R) => r.error, 2000],
  ])("%s is kept cut, the cut shown", async (_name, body, text, max) => {
    const w = await setup(body, '["tasks.read"]');
    const r = await w.run();
    const t = text(r);
    expect(t).toContain("…");
    expect(t!.length).toBeLessThanOrEqual(max);
    // the stored record and the local interface's answer stay small too
    expect(JSON.stringify(runsOf(w.get(), w.l.def.id)[0]).length).toBeLessThan(10_000);
  });

  it("answers the local interface with the cut error of a 16 MiB throw", async () => {
    await import("./entry");
    const w = await setup(`throw new Error("E".repeat(${16 * 2 ** 20}));`);
    const r = (await runOperation(w.ctx, operationByName("automation_run")!, { automationId: w.l.def.id, projectId: w.projectId })) as { error: string };
    expect([r.error.length, r.error.endsWith("…"), JSON.stringify(r).length < 10_000]).toEqual([2000, true, true]);
  });
});

describe("undoRun while others change the state", () => {
  // The run waits in a web request; what the test does until it answers is another client's.
  function waitingRequests() {
    const answers: (() => void)[] = [];
    invoke.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve({ status: 200, headers: [], body: "", base64: false }))));
    return async (during: () => Promise<void> | void) => {
      await vi.waitFor(() => expect(answers.length).toBeGreaterThan(0), { timeout: 30_000, interval: 5 });
      await during();
      answers.shift()!();
    };
  }
  const other = { id: "c9", name: "Zweiter", scopes: ["read", "write"] as ("read" | "write")[], confirm: "none" as const };
  const as = (w: Awaited<ReturnType<typeof setup>>, name: string, input: Record<string, unknown>) => runOperation({ ...w.ctx, client: other }, operationByName(name)!, input);
  const view = (w: Awaited<ReturnType<typeof setup>>) => ({
    tasks: w.get().tasks.map((x) => [x.id, x.title, x.projectId, x.bucketId]),
    projects: w.get().doraduza.map((p) => [p.id, p.lastActivity ?? null, p.name]),
  });

  it("takes back only the run's own task, not what another client made, renamed and touched meanwhile", async () => {
    const w = await setup(`await tn.task_create({ projectId: event.project.id, title: "Vom Lauf" }); await tn.http("https://api.example.com/wait");`, '["tasks.write", "net:api.example.com"]');
    const second = (await as(w, "project_create", { name: "Zweites" })) as { id: string };
    const answer = waitingRequests();
    const run = w.run();
    let after: ReturnType<typeof view> | null = null;
    await answer(async () => {
      await as(w, "task_create", { projectId: second.id, title: "Vom Zweiten" });
      await as(w, "task_update", { taskId: w.taskId, title: "Umbenannt" });
      after = view(w);
    });
    const r = await run;
    expect(r.status).toBe("ok");
    expect(undoRun(r.id, w.store)).toBe(true);
    const mine = after!.tasks.find((x) => x[1] === "Vom Lauf")!;
    expect(view(w).tasks).toEqual(after!.tasks.filter((x) => x !== mine));
    expect(view(w).projects.filter((p) => p[0] === second.id)).toEqual(after!.projects.filter((p) => p[0] === second.id));
    expect(w.get().tasks.find((x) => x.id === w.taskId)?.title).toBe("Umbenannt");
  });

  // the file layer writes to the page's store itself, at once or after keeping the bytes
  it.each([
    ["folder_create", `{ projectId: "p1", name: "Vom Lauf" }`],
    ["file_write", `{ projectId: "p1", name: "Vom Lauf.txt", text: "x" }`],
    ["file_write", `{ projectId: "p1", name: "Vom Lauf.bin", base64: "eA==" }`],
    ["mail_attachments_file", `{ mailId: "m1" }`],
    ["mail_file_eml", `{ mailId: "m1" }`],
  ])("takes back the run's own %s %s, not the folder another client made meanwhile", async (op, args) => {
    const mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "K", email: "k@k.example" }, to: [], subject: "Dach", body: "", date: "2026-03-01T09:00:00Z", attachments: [{ id: "at1", name: "plan.pdf", mime: "application/pdf", size: 3, content: btoa("PDF") }] };
    store.startReal({
      ...emptyState(), me: "u1", signedIn: true, people: [{ id: "u1", name: "Anna Berg" }],
      doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [] }],
      fileRoots: [{ id: "root:p1", kind: "project", projectId: "p1", label: "Halle" }],
      mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }], mails: [mail], conversations: { c1: "p1" },
    });
    const saved = await saveFromCode(code(`await tn.${op}(${args}); await tn.http("https://api.example.com/wait");`, '["files.write", "net:api.example.com"]'), "personal", "u1", {}, store);
    if (!saved.ok) throw new Error(saved.problems.join());
    const answer = waitingRequests();
    const run = runAutomation(listDefinitions(store.getState())[0], { target: { kind: "project", id: "p1" }, on: store });
    await answer(async () => void (await runOperation(appContext(other), operationByName("folder_create")!, { projectId: "p1", name: "Fremd" })));
    const r = await run;
    expect([r.status, r.error]).toEqual(["ok", undefined]);
    const names = () => store.getState().files.map((f) => f.name).sort();
    expect(names()).toHaveLength(2);
    expect(undoRun(r.id, store)).toBe(true);
    expect(names()).toEqual(["Fremd"]);
  });

  it("never touches a change of another client between the run's own ones (property)", async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(fc.oneof(fc.constant("run"), fc.constant("foreignTask"), fc.constant("foreignRename"), fc.constant("foreignProject")), { minLength: 1, maxLength: 6 }),
        async (steps) => {
          const runs = steps.filter((x) => x === "run").length;
          const w = await setup(`for (let i = 0; i < ${runs}; i++) { await tn.task_create({ projectId: event.project.id, title: "Lauf " + i }); await tn.http("https://api.example.com/wait"); }`, '["tasks.write", "net:api.example.com"]');
          const answer = waitingRequests();
          const run = w.run();
          const foreign: (() => void)[] = [];
          let renamed = "Dach prüfen";
          let k = 0;
          const doForeign = async (step: string) => {
            const n = k++;
            if (step === "foreignTask") {
              const t = (await as(w, "task_create", { projectId: w.projectId, title: `Fremd ${n}` })) as { id: string };
              foreign.push(() => expect(w.get().tasks.find((x) => x.id === t.id)?.title).toBe(`Fremd ${n}`));
            } else if (step === "foreignRename") {
              await as(w, "task_update", { taskId: w.taskId, title: `Name ${n}` });
              renamed = `Name ${n}`;
            } else {
              const p = (await as(w, "project_create", { name: `Projekt ${n}` })) as { id: string };
              foreign.push(() => expect(w.get().doraduza.find((x) => x.id === p.id)?.name).toBe(`Projekt ${n}`));
            }
          };
          // foreign steps before the first own change happen before the run
          let i = 0;
          for (; i < steps.length && steps[i] !== "run"; i++) await doForeign(steps[i]);
          for (; i < steps.length; i++) {
            if (steps[i] !== "run") continue;
            const between: string[] = [];
            for (let j = i + 1; j < steps.length && steps[j] !== "run"; j++) between.push(steps[j]);
            await answer(async () => {
              for (const b of between) await doForeign(b);
            });
          }
          const r = await run;
          expect(r.status).toBe("ok");
          expect(undoRun(r.id, w.store)).toBe(runs > 0);
          expect(w.get().tasks.filter((x) => String(x.title).startsWith("Lauf "))).toEqual([]);
          expect(w.get().tasks.find((x) => x.id === w.taskId)?.title).toBe(renamed);
          for (const check of foreign) check();
        },
      ),
      { numRuns: 25 },
    );
  });
});

describe("pausing", () => {
  it("switches a personal automation off after five failed runs in a row", async () => {
    const w = await setup(`throw new Error("kaputt");`);
    for (let i = 0; i < 4; i++) await w.run();
    expect(listDefinitions(w.get())[0].def.enabled).toBe(true);
    await w.run();
    expect(listDefinitions(w.get())[0].def.enabled).toBe(false);
    expect(uiStore.get().toasts.at(-1)).toMatchObject({ text: "“Probe” is paused after five failed runs in a row.", action: { label: "Show" } });
    // told once: a sixth failure by hand switches nothing more off
    await w.run();
    expect(uiStore.get().toasts.filter((x) => x.text.includes("is paused after"))).toHaveLength(1);
  });
});
