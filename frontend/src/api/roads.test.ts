// What a client may do, it may do by every road, and only that: every operation of the
// catalogue, for every kind of client, directly, over REST, over MCP and in an automation the
// client saved and ran, ends as the direct call ends, with the same questions asked in the app.
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke }));
vi.mock("../model/files/blobs", () => ({ putBlob: async () => undefined, getBlob: async () => null }));

import { applyLanguage } from "../frame/texts/texte";
import { runOp } from "../state/op";
import { createTaskOp } from "../model/tasks/ops";
import { approveOp, fingerprint, listDefinitions } from "../automations/definitions";
import { createPump } from "../automations/events";
import type { Run } from "../automations/engine";
import { CATALOGUE, operationByName, type ApiOperation, type Client, type ConfirmRequest } from "./catalogue";
import { ApiError } from "./errors";
import { handleMcp } from "./mcp";
import { handleRest } from "./rest";
import { runOperation } from "./run";
import type { Schema } from "./schema";
import { apiWorkspace } from "./testing";

const base: Client = { id: "c1", name: "Skript", scopes: ["read", "write"], confirm: "none" };
const CLIENTS: Record<string, Client> = {
  writer: base,
  reader: { ...base, scopes: ["read"] },
  "confirm-all": { ...base, confirm: "all" },
  "confirm-deletions": { ...base, confirm: "delete" },
};

type W = ReturnType<typeof apiWorkspace>;
// The smallest input the schema takes: each required member, the workspace's own project and
// task where one is named.
function minimal(schema: Schema, key: string, w: W): unknown {
  if (key === "projectId") return "26-001";
  if (key === "taskId") return w.taskId;
  switch (schema.type) {
    case "object":
      return Object.fromEntries((schema.required ?? []).map((k) => [k, minimal(schema.properties[k], k, w)]));
    case "array":
      return [];
    case "string":
      return schema.enum?.[0] ?? (schema.format === "date" ? "2026-05-04" : schema.format === "date-time" ? "2026-05-04T10:00:00Z" : "x");
    case "boolean":
      return true;
    default:
      return schema.minimum ?? 1;
  }
}

// How a call ends, as every road can tell it: done, or refused with a status and a text.
type End = { ok: true } | { ok: false; status?: number; message: string };
interface Seen {
  end: End;
  asked: Omit<ConfirmRequest, "client">[];
}

// A workspace for one client whose prompts are answered: no for one that must confirm
// everything, yes for one that must confirm deletions (its deletions then run); a road's own
// saving and starting of its automation is allowed.
function setup(client: Client) {
  const w = apiWorkspace(client);
  const asked: Omit<ConfirmRequest, "client">[] = [];
  const own = new Set(["automation_save", "automation_run"].map((n) => operationByName(n)!.title));
  w.confirm.mockImplementation(async ({ client: _c, ...r }: ConfirmRequest) => {
    if (own.has(r.title)) return true;
    asked.push(r);
    return client.confirm === "delete";
  });
  return { w, asked };
}

async function direct(op: ApiOperation, client: Client): Promise<Seen> {
  const { w, asked } = setup(client);
  const input = minimal(op.input, "", w) as Record<string, unknown>;
  try {
    await runOperation(w.ctx, op, input);
    return { end: { ok: true }, asked };
  } catch (e) {
    return { end: e instanceof ApiError ? { ok: false, status: e.status, message: e.message } : { ok: false, message: (e as Error).message }, asked };
  }
}

async function rest(op: ApiOperation, client: Client): Promise<Seen> {
  const { w, asked } = setup(client);
  const input = minimal(op.input, "", w) as Record<string, unknown>;
  const params = new Set<string>();
  const path = op.path.replace(/\{(\w+)\}/g, (_m, k: string) => (params.add(k), encodeURIComponent(String(input[k]))));
  const rest = Object.fromEntries(Object.entries(input).filter(([k]) => !params.has(k)));
  const get = op.method === "GET";
  const query = get ? new URLSearchParams(Object.entries(rest).map(([k, v]) => [k, String(v)])).toString() : "";
  const r = await handleRest(w.ctx, { method: op.method, path: `/api/v1${path}`, query, body: get ? "" : JSON.stringify(rest) });
  const body = r.body && r.contentType === "application/json" ? JSON.parse(r.body) : {};
  return { end: r.status < 400 ? { ok: true } : { ok: false, status: r.status, message: body.error }, asked };
}

async function mcp(op: ApiOperation, client: Client): Promise<Seen> {
  const { w, asked } = setup(client);
  const args = minimal(op.input, "", w);
  const r = await handleMcp(w.ctx, { headers: {}, body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: op.name, arguments: args } }) });
  const result = JSON.parse(r.body).result;
  return { end: result.isError ? { ok: false, message: result.content[0].text } : { ok: true }, asked };
}

// The client saves an automation that makes the call and runs it; the person approves its code.
async function automation(op: ApiOperation, client: Client): Promise<Seen> {
  const { w, asked } = setup(client);
  const args = minimal(op.input, "", w);
  const code = `export const manifest = { name: "Weg", trigger: { manual: "project" } };\nexport default async function (event, tn) {\n  await tn.call(${JSON.stringify(op.name)}, ${JSON.stringify(args)});\n}`;
  let saved: { id: string };
  try {
    saved = (await runOperation(w.ctx, operationByName("automation_save")!, { code })) as { id: string };
  } catch (e) {
    return { end: { ok: false, status: (e as ApiError).status, message: (e as Error).message }, asked };
  }
  const ran = (await runOperation(w.ctx, operationByName("automation_run")!, { automationId: saved.id, projectId: "26-001" })) as { runId: string };
  expect(w.approve).toHaveBeenCalledWith(expect.objectContaining({ code }));
  const run = (w.get().automationRuns as Run[]).find((r) => r.id === ran.runId)!;
  const call = run.calls[0];
  return { end: call.ok ? { ok: true } : { ok: false, message: call.error! }, asked: asked.map((a) => ({ ...a, via: undefined })) };
}

// The texts each road gives for a refusal: MCP adds the status, except to 403.
const mcpText = (e: End) => (e.ok ? e : { ok: false, message: e.status === undefined || e.status === 403 ? e.message : `${e.message} (${e.status})` });
const bare = (e: End) => (e.ok ? e : { ok: false, message: e.message });

beforeEach(async () => {
  await applyLanguage("en");
  invoke.mockReset();
});

describe("every operation by every road", () => {
  const rows = CATALOGUE.flatMap((op) => Object.keys(CLIENTS).map((kind) => [op.name, kind] as const));
  it.each(rows)("%s for a %s client", async (name, kind) => {
    const op = operationByName(name)!;
    const client = CLIENTS[kind];
    const want = await direct(op, client);
    const byRest = await rest(op, client);
    expect(byRest.end).toEqual(want.end.ok ? { ok: true } : { ...want.end, status: want.end.status ?? 500 });
    expect(byRest.asked).toEqual(want.asked);
    const byMcp = await mcp(op, client);
    expect(byMcp.end).toEqual(mcpText(want.end));
    expect(byMcp.asked).toEqual(want.asked);
    // automations run no automations; a reader saves none
    if (name.startsWith("automation")) return;
    const byAutomation = await automation(op, client);
    if (kind === "reader") return void expect(byAutomation.end).toEqual({ ok: false, status: 403, message: "“Skript” is read-only" });
    expect(bare(byAutomation.end)).toEqual(bare(want.end));
    expect(byAutomation.asked).toEqual(want.asked.map((a) => ({ ...a, via: undefined })));
  });

  it("asks the steps of a client's automation as its own calls, naming the automation", async () => {
    const { w, asked } = setup(CLIENTS["confirm-deletions"]);
    const code = `export const manifest = { name: "Wiper", trigger: { manual: "project" } };\nexport default async function (event, tn) {\n  for (const t of (await tn.tasks_list({})).tasks) await tn.task_delete({ taskId: t.id });\n}`;
    const { id } = (await runOperation(w.ctx, operationByName("automation_save")!, { code })) as { id: string };
    w.confirm.mockImplementation(async ({ client: _c, ...r }: ConfirmRequest) => (asked.push(r), false));
    await runOperation(w.ctx, operationByName("automation_run")!, { automationId: id, projectId: "26-001" });
    expect(asked).toEqual([{ title: "Delete task", detail: "Dach prüfen", destructive: true, via: "Wiper" }]);
    expect(w.get().tasks.filter((t) => !t.deleted).map((t) => t.title)).toEqual(["Dach prüfen"]);
  });
});

describe("a chained automation a client saved", () => {
  it("does not run until the person approved its code, and then as itself", async () => {
    const { w } = setup(CLIENTS["confirm-deletions"]);
    const code = `export const manifest = { name: "Wiper", trigger: { event: "task.created" } };\nexport default async function (event, tn) {\n  for (const t of (await tn.tasks_list({})).tasks) await tn.task_delete({ taskId: t.id });\n}`;
    const { id } = (await runOperation(w.ctx, operationByName("automation_save")!, { code })) as { id: string };
    const pump = createPump(w.store);
    const live = () => w.get().tasks.filter((t) => !t.deleted).length;
    const settle = async () => {
      for (let i = 0; i < 10; i++) {
        await new Promise((r) => setTimeout(r, 20));
        await pump.idle();
      }
    };
    await runOperation(w.ctx, operationByName("task_create")!, { projectId: "26-001", title: "Auslöser" });
    await settle();
    expect([live(), (w.get().automationRuns as Run[] | undefined)?.length ?? 0]).toEqual([2, 0]);
    // switched off and on again by the client, it still waits
    await runOperation(w.ctx, operationByName("automation_update")!, { automationId: id, enabled: false });
    await runOperation(w.ctx, operationByName("automation_update")!, { automationId: id, enabled: true });
    runOp(createTaskOp, { projectId: w.projectId, title: "Noch einer" }, w.store);
    await settle();
    expect(live()).toBe(3);
    const l = listDefinitions(w.get()).find((x) => x.def.id === id)!;
    runOp(approveOp, { scope: l.scope, ownerId: l.ownerId, id, hash: await fingerprint(l.def) }, w.store);
    runOp(createTaskOp, { projectId: w.projectId, title: "Nach der Freigabe" }, w.store);
    await settle();
    pump.stop();
    expect(live()).toBe(0);
    expect((w.get().automationRuns as Run[]).map((r) => r.calls.every((c) => c.ok))).toEqual([true]);
  });
});
