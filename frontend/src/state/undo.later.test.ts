// Every undo there is (a run's, a toast's, a client's toast, Ctrl+Z, a bulk command's) against a
// later change of the same record and field by the person, another client, an automation and a
// pull: the later value stays, and the page says what it kept.
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke }));
vi.mock("../model/files/blobs", () => ({ putBlob: async () => undefined, getBlob: async () => null }));

import { applyLanguage } from "../frame/texts/texte";
import { resetUI, uiStore } from "../frame/ui";
import { operationByName, type Client } from "../api/catalogue";
import { appContext, runOperation } from "../api/run";
import { listDefinitions, saveFromCode } from "../automations/definitions";
import { runAutomation, undoRun } from "../automations/engine";
import { createProjectOp } from "../model/projects/ops";
import { addCommentOp, assignOp, createTaskOp, renameTaskOp, updateTaskOp } from "../model/tasks/ops";
import { bulk } from "../views/tasks/actions";
import { workspace } from "../test/workspace";
import { runOp } from "./op";
import { store, type Rec } from "./store";

const clientA: Client = { id: "ca", name: "Skript A", scopes: ["read", "write"], confirm: "none" };
const clientB: Client = { id: "cb", name: "Skript B", scopes: ["read", "write"], confirm: "none" };

// A field of a task: how the catalogue, the person's view and a pull change it, and how it reads.
interface Field {
  api(taskId: string, v: string): [string, Record<string, unknown>];
  person(taskId: string, v: string): void;
  pull(t: Rec, v: string): void;
  read(t: Rec): unknown;
  // the values: ours, the later one
  values: [string, string];
}
const FIELDS: Record<string, Field> = {
  title: {
    api: (taskId, v) => ["task_update", { taskId, title: v }],
    person: (id, v) => void runOp(renameTaskOp, { id, title: v }, store),
    pull: (t, v) => void (t.title = v),
    read: (t) => t.title,
    values: ["Vom ersten", "Später umbenannt"],
  },
  notes: {
    api: (taskId, v) => ["task_update", { taskId, notes: v }],
    person: (id, v) => void runOp(updateTaskOp, { id, fields: { notes: v } }, store),
    pull: (t, v) => void (t.notes = v),
    read: (t) => t.notes,
    values: ["Notiz eins", "Notiz später"],
  },
  assignees: {
    api: (taskId, v) => ["task_assign", { taskId, assignees: [v] }],
    person: (id, v) => void runOp(assignOp, { id, assigneeIds: [v === "ben@berg.example" ? "u2" : "u1"] }, store),
    pull: (t, v) => void (t.assigneeIds = [v === "ben@berg.example" ? "u2" : "u1"]),
    read: (t) => t.assigneeIds,
    values: ["ben@berg.example", "anna@berg.example"],
  },
};

function setup() {
  store.startReal(workspace({ signedIn: true }).get());
  const projectId = runOp(createProjectOp, { name: "Halle", number: "26-001", ownerId: "u1", memberIds: ["u2"], folderLater: true }, store).id!;
  const taskId = runOp(createTaskOp, { projectId, title: "Aufgabe 5" }, store).id!;
  return { projectId, taskId };
}
const taskOf = (id: string) => store.getState().tasks.find((t) => t.id === id)!;
const lastToast = () => uiStore.get().toasts.at(-1);

async function automationRun(projectId: string, name: string, body: string) {
  const code = `export const manifest = { name: ${JSON.stringify(name)}, trigger: { manual: "project" } };\nexport default async function (event, tn) {\n${body}\n}`;
  const saved = await saveFromCode(code, "personal", "u1", {}, store);
  if (!saved.ok) throw new Error(saved.problems.join());
  const l = listDefinitions(store.getState()).find((x) => x.def.id === saved.id)!;
  return runAutomation(l, { target: { kind: "project", id: projectId }, on: store });
}
const callOf = ([name, args]: [string, Record<string, unknown>]) => `await tn.${name}(${JSON.stringify(args)});`;

// The later change of each kind, to one field of one task.
const LATER: Record<string, (f: Field, taskId: string, projectId: string) => Promise<void>> = {
  person: async (f, id) => f.person(id, f.values[1]),
  "another client": async (f, id) => void (await runOperation(appContext(clientB), operationByName(f.api(id, f.values[1])[0])!, f.api(id, f.values[1])[1])),
  automation: async (f, id, projectId) => void (await automationRun(projectId, "Später", callOf(f.api(id, f.values[1])))),
  pull: async (f, id) => store.applyExternal((d) => f.pull(d.tasks.find((t) => t.id === id)!, f.values[1])),
};

// Our change by each road, giving its undo.
const OURS: Record<string, (f: Field, taskId: string, projectId: string) => Promise<() => void>> = {
  "a run's undo": async (f, id, projectId) => {
    const run = await automationRun(projectId, "Erster", callOf(f.api(id, f.values[0])));
    return () => void undoRun(run.id, store);
  },
  "a toast's undo": async (f, id) => {
    f.person(id, f.values[0]);
    return store.undoThis();
  },
  "a client's toast": async (f, id) => {
    await runOperation(appContext(clientA), operationByName(f.api(id, f.values[0])[0])!, f.api(id, f.values[0])[1]);
    const action = lastToast()!.action!;
    return action.run;
  },
};

beforeEach(async () => {
  await applyLanguage("en");
  resetUI();
  invoke.mockReset();
});

describe("an undo and a later change of the same field", () => {
  const rows = Object.keys(OURS).flatMap((ours) => Object.keys(FIELDS).flatMap((field) => Object.keys(LATER).map((later) => [ours, field, later] as const)));
  it.each(rows)("%s of the %s keeps the change of %s", async (ours, field, later) => {
    const { projectId, taskId } = setup();
    const f = FIELDS[field];
    const undo = await OURS[ours](f, taskId, projectId);
    await LATER[later](f, taskId, projectId);
    const after = f.read(taskOf(taskId));
    undo();
    expect(f.read(taskOf(taskId))).toEqual(after);
    expect(uiStore.get().toasts.map((x) => x.text)).toContain(`Changed later, so kept: “${taskOf(taskId).title}”`);
  });

  it.each(Object.keys(OURS))("%s with nothing changed later takes its change back", async (ours) => {
    const { projectId, taskId } = setup();
    const undo = await OURS[ours](FIELDS.title, taskId, projectId);
    await LATER.person(FIELDS.notes, taskId, projectId);
    undo();
    expect([taskOf(taskId).title, taskOf(taskId).notes]).toEqual(["Aufgabe 5", "Notiz später"]);
    expect(uiStore.get().toasts.map((x) => x.text).filter((x) => x.startsWith("Changed later"))).toEqual([]);
  });

  it.each(Object.keys(LATER))("a run's undo keeps its own new task once %s commented on it", async (later) => {
    const { projectId } = setup();
    const run = await automationRun(projectId, "Erster", `await tn.task_create({ projectId: ${JSON.stringify(projectId)}, title: "Neu vom Lauf" });`);
    const made = store.getState().tasks.find((t) => t.title === "Neu vom Lauf")!;
    const comment: Field = {
      api: (taskId, v) => ["task_comment", { taskId, text: v }],
      person: (id, v) => void runOp(addCommentOp, { id, text: v }, store),
      pull: (t, v) => void ((t.comments as Rec[]).push({ id: "cm-pull", by: "u2", at: "2026-12-25T10:00:00Z", text: v })),
      read: (t) => t.comments,
      values: ["", "Später kommentiert"],
    };
    await LATER[later](comment, String(made.id), projectId);
    undoRun(run.id, store);
    expect((taskOf(String(made.id))?.comments as Rec[] | undefined)?.map((c) => c.text)).toEqual(["Später kommentiert"]);
    expect(lastToast()?.text).toBe("Changed later, so kept: “Neu vom Lauf”");
  });

  it("Ctrl+Z keeps a pull's merge, and takes back a later change of the person or a client first, as the newest", async () => {
    const { taskId, projectId } = setup();
    const f = FIELDS.title;
    f.person(taskId, "Vom ersten");
    await LATER.pull(f, taskId, projectId);
    store.undo();
    expect(taskOf(taskId).title).toBe("Später umbenannt");
    expect(lastToast()?.text).toBe("Changed later, so kept: “Später umbenannt”");
    f.person(taskId, "Noch einmal");
    await LATER["another client"](f, taskId, projectId);
    store.undo();
    expect(taskOf(taskId).title).toBe("Noch einmal");
    store.undo();
    expect(taskOf(taskId).title).toBe("Später umbenannt");
  });

  it("a bulk command's undo keeps what a pull assigned since", async () => {
    const { taskId, projectId } = setup();
    bulk([taskId], { kind: "assign", personId: "u2" });
    const undo = lastToast()!.action!.run;
    await LATER.pull(FIELDS.assignees, taskId, projectId);
    undo();
    expect(taskOf(taskId).assigneeIds).toEqual(["u1"]);
  });
});
