import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn(async () => null));
vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke }));

import { applyLanguage } from "../frame/texts/texte";
import { uiStore } from "../frame/ui";
import { setupOf } from "../model/projects/records";
import { taskById } from "../model/tasks/records";
import { CATALOGUE, operationByName } from "./catalogue";
import { ApiError } from "./errors";
import { askApproval, askConfirmation, closePairPrompt, CODE_CHARS, CONFIRM_MS, DETAIL_CHARS, NAME_CHARS, promptQueue, showPairPrompt } from "./prompts";
import { SCREENS } from "./e2e_screens";
import { runOperation } from "./run";
import { apiWorkspace, reader, writer } from "./testing";

const op = (name: string) => operationByName(name)!;
const failure = (p: Promise<unknown>) => p.then(() => null, (e: ApiError) => [e.status, e.message]);

beforeEach(async () => {
  await applyLanguage("en");
  invoke.mockClear();
  promptQueue.set([]);
});

describe("runOperation", () => {
  it("refuses a read-only client before its input is looked at", async () => {
    const w = apiWorkspace(reader);
    expect(await failure(runOperation(w.ctx, op("task_create"), { bogus: 1 }))).toEqual([403, "“Leser” is read-only"]);
    await applyLanguage("de");
    expect(await failure(runOperation(w.ctx, op("task_create"), {}))).toEqual([403, "„Leser“ darf nur lesen"]);
  });

  it("joins the validation messages and lists them as details", async () => {
    const w = apiWorkspace();
    const e = (await runOperation(w.ctx, op("task_create"), { title: 3 }).catch((x: unknown) => x)) as ApiError;
    expect([e.status, e.message, e.details]).toEqual([400, "projectId: missing; title: expected text", ["projectId: missing", "title: expected text"]]);
  });

  it("answers 503 when nobody is signed in and 404 for a module the company does not use", async () => {
    const w = apiWorkspace();
    w.store.mutate("x", (d) => void (d.signedIn = false));
    expect(await failure(runOperation(w.ctx, op("doraduza_list"), {}))).toEqual([503, "Nobody is signed in to Tolvenar Doraduza"]);
    w.store.mutate("x", (d) => {
      d.signedIn = true;
      d.setup = { ...setupOf(d), modules: { tasks: false } };
    });
    expect(await failure(runOperation(w.ctx, op("tasks_list"), {}))).toEqual([404, "tasks_list: the company doesn't use this app"]);
    expect(await runOperation(w.ctx, op("doraduza_list"), {})).toMatchObject({ doraduza: [{ number: "26-001", name: "Halle" }] });
  });

  it.each([
    ["all", "task_create", true],
    ["all", "tasks_list", false],
    ["delete", "task_create", false],
    ["delete", "task_delete", true],
    ["none", "task_delete", false],
  ] as const)("asks for confirmation under %s for %s: %s", async (confirm, name, asked) => {
    const w = apiWorkspace({ ...writer, confirm });
    const input = name === "task_create" ? { projectId: w.projectId, title: "Neu" } : name === "task_delete" ? { taskId: w.taskId } : {};
    await runOperation(w.ctx, op(name), input);
    expect(w.confirm.mock.calls.length).toBe(asked ? 1 : 0);
  });

  it("gives the prompt the call's detail and refuses on a decline", async () => {
    const w = apiWorkspace({ ...writer, confirm: "delete" });
    w.confirm.mockResolvedValueOnce(false);
    expect(await failure(runOperation(w.ctx, op("task_delete"), { taskId: w.taskId }))).toEqual([403, "Declined in the app"]);
    expect(w.confirm).toHaveBeenCalledWith({ client: expect.objectContaining({ name: "Claude" }), title: "Delete task", detail: "Dach prüfen", destructive: true });
    expect(taskById(w.get(), w.taskId)!.deleted).toBeFalsy();
  });

  it("makes the change like a click: the client in the undo label, the notice, and undo reverts it", async () => {
    const w = apiWorkspace();
    const made = (await runOperation(w.ctx, op("task_create"), { projectId: "26-001", title: "Gerüst" })) as { id: string };
    expect(taskById(w.get(), made.id)?.title).toBe("Gerüst");
    expect(w.store.undoLabel()).toBe("Create task (Claude)");
    expect(w.changed).toHaveBeenCalledWith("Create task");
    w.store.undo();
    expect(taskById(w.get(), made.id)).toBeUndefined();
  });

  it("has every entry wired to its operation, so none answers 501", () => {
    expect(CATALOGUE.filter((o) => !o.available).map((o) => o.name)).toEqual([]);
  });
});

describe("prompt queue", () => {
  afterEach(() => vi.useRealTimers());

  it("shows one confirmation at a time, times out to false after 150 s, and sets the policy when asked", async () => {
    vi.useFakeTimers();
    const req = (destructive: boolean) => ({ client: writer, title: "T", detail: "D", destructive });
    const first = askConfirmation(req(false));
    const second = askConfirmation(req(true));
    expect(promptQueue.get().map((p) => p.key)).toEqual([expect.stringMatching(/^c\d+$/), expect.stringMatching(/^c\d+$/)]);
    const top = promptQueue.get()[0];
    if (top.kind !== "confirm") throw new Error("confirm expected");
    top.answer(true, true);
    expect(await first).toBe(true);
    expect(invoke).toHaveBeenCalledWith("api_client_update", { id: "c1", name: null, scopes: null, confirm: "delete" });
    vi.advanceTimersByTime(CONFIRM_MS - 1);
    expect(promptQueue.get()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(await second).toBe(false);
    expect(promptQueue.get()).toEqual([]);
  });

  it.each([
    [["read", "write"], true, true, "delete", { approve: true, scopes: ["read", "write"], confirm: "delete" }],
    [["read"], true, false, "all", { approve: true, scopes: ["read"], confirm: "all" }],
    [["read"], false, false, "all", { approve: false }],
  ] as const)("answers a pairing for %j", (scopes, approve, write, confirm, sent) => {
    showPairPrompt({ id: 7, name: "Tool", scopes: [...scopes] });
    const p = promptQueue.get()[0];
    if (p.kind !== "pair") throw new Error("pair expected");
    expect(p.key).toBe("p7");
    p.answer(approve, write, confirm);
    expect(promptQueue.get()).toEqual([]);
    expect(invoke).toHaveBeenCalledWith("api_pair_answer", { id: 7, answer: sent });
  });

  it("holds a client's megabytes as a bounded text: a task's title in the detail, its name in the title", async () => {
    const huge = { ...writer, name: "N".repeat(500) };
    void askConfirmation({ client: huge, title: "Create task", detail: "A".repeat(4_194_000), destructive: false, via: "V".repeat(500) });
    showPairPrompt({ id: 3, name: "P".repeat(81), scopes: ["read"] });
    const [c, p] = promptQueue.get();
    if (c.kind !== "confirm" || p.kind !== "pair") throw new Error("confirm and pair expected");
    expect([c.request.detail.length, c.request.detail.at(-1), c.request.client.name.length, c.request.via!.length, p.request.name.length]).toEqual([DETAIL_CHARS, "…", NAME_CHARS, NAME_CHARS, NAME_CHARS]);
  });

  it("shows an automation to approve with its code, and one whose code does not fit cannot be approved", async () => {
    const ask = (code: string) => askApproval({ client: writer, name: "Wiper", code, body: "" });
    const short = ask("export default async () => {}");
    const long = ask(`// ${"x".repeat(CODE_CHARS)}\nawait tn.task_delete({})`);
    const [a, b] = promptQueue.get();
    if (a.kind !== "approve" || b.kind !== "approve") throw new Error("approvals expected");
    expect([a.request.code, a.request.cut, b.request.cut]).toEqual(["export default async () => {}", false, true]);
    a.answer(true);
    b.answer(true);
    expect([await short, await long]).toEqual([true, false]);
  });

  it("removes a pairing prompt the native side closed", () => {
    showPairPrompt({ id: 8, name: "Tool", scopes: ["read"] });
    closePairPrompt(9);
    expect(promptQueue.get()).toHaveLength(1);
    closePairPrompt(8);
    expect(promptQueue.get()).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe("the prompts of the screen tour", () => {
  it("the long toasts go before the next screen", () => {
    SCREENS["toasts-long"].open();
    expect(uiStore.get().toasts.map((x) => x.text.length)).toEqual([300, 300, 300]);
    SCREENS["toasts-long"].close?.();
    expect(uiStore.get().toasts).toEqual([]);
  });

  it.each(["api-pair", "api-confirm", "api-confirm-long", "api-pair-long", "api-approve"])("%s leaves no prompt over the next screen", (name) => {
    SCREENS[name].open();
    expect(promptQueue.get().length).toBeGreaterThan(0);
    SCREENS[name].close?.();
    expect(promptQueue.get()).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
  });
});
