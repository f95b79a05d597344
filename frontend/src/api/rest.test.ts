import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { taskById } from "../model/tasks/records";
import { findRoute, handleRest } from "./rest";
import { apiWorkspace } from "./testing";

async function rest(method: string, path: string, body = "", query = "") {
  const w = apiWorkspace();
  const r = await handleRest(w.ctx, { method, path: `/api/v1${path}`, query, body });
  return { status: r.status, json: r.body ? JSON.parse(r.body) : null, w };
}

beforeEach(() => applyLanguage("en"));

describe("findRoute", () => {
  it.each([
    ["GET", "/tasks/copy", "task_get", { taskId: "copy" }],
    ["POST", "/tasks/copy", "tasks_copy", {}],
    ["GET", "/files/trash", "trash_list", {}],
    ["POST", "/files/trash", "files_trash", {}],
    ["POST", "/files/trash/empty", "trash_empty", {}],
    ["GET", "/doraduza/a%2Fb", "project_get", { projectId: "a/b" }],
    ["PATCH", "//tasks//t1/", "task_update", { taskId: "t1" }],
  ])("%s %s", (method, path, name, params) => {
    const r = findRoute(method, path);
    expect("op" in r && [r.op.name, r.params]).toEqual([name, params]);
  });
});

describe("handleRest", () => {
  it.each([
    ["DELETE", "/doraduza", "", 405, { error: "DELETE isn't allowed here" }],
    ["GET", "/nothing", "", 404, { error: "Unknown path /api/v1/nothing" }],
    ["POST", "/tasks", "[1]", 400, { error: "Expected a JSON object" }],
    ["POST", "/tasks", "{nope", 400, { error: "Invalid JSON" }],
    ["POST", "/tasks", "{}", 400, { error: "projectId: missing; title: missing", details: ["projectId: missing", "title: missing"] }],
  ])("%s %s %s gives %d", async (method, path, body, status, json) => {
    expect(await rest(method, path, body)).toMatchObject({ status, json });
  });

  it("answers in German too", async () => {
    await applyLanguage("de");
    expect((await rest("delete", "/doraduza")).json).toEqual({ error: "DELETE ist hier nicht erlaubt" });
  });

  it("creates with 201 from query, body and path, the path winning", async () => {
    const r = await rest("POST", "/tasks", JSON.stringify({ title: "Aus dem Body" }), "projectId=26-001&title=Query");
    expect(r.status).toBe(201);
    expect(taskById(r.w.get(), r.json.id)?.title).toBe("Aus dem Body");
    const got = await handleRest(r.w.ctx, { method: "GET", path: `/api/v1/tasks/${r.json.id}`, query: "taskId=other", body: "" });
    expect([got.status, JSON.parse(got.body).title]).toEqual([200, "Aus dem Body"]);
  });

  it("reads query parameters by the schema", async () => {
    const r = await rest("GET", "/doraduza", "", "includeArchived=1&query=hall");
    expect([r.status, r.json.doraduza.map((p: any) => p.title)]).toEqual([200, ["26-001 Halle"]]);
    expect((await rest("GET", "/doraduza", "", "extra=1")).json).toEqual({ error: "extra: unknown field", details: ["extra: unknown field"] });
  });

  it("serves the OpenAPI document", async () => {
    const r = await rest("GET", "/openapi.json");
    expect([r.status, r.json.openapi, Object.keys(r.json.paths).length > 100]).toEqual([200, "3.1.0", true]);
  });
});

describe("automations through the interface", () => {
  it("saves, lists, switches and runs an automation like the dialog", async () => {
    const w = apiWorkspace();
    const send = async (method: string, path: string, body?: unknown) => {
      const r = await handleRest(w.ctx, { method, path: `/api/v1${path}`, query: "", body: body === undefined ? "" : JSON.stringify(body) });
      return { status: r.status, json: JSON.parse(r.body) };
    };
    const code = `export const manifest = { name: "Zähler", trigger: { manual: "project" }, permissions: ["tasks.read"] };\nexport default async function (event, tn) { return (await tn.tasks_list({ projectId: event.project.id })).tasks.length; }`;
    expect((await send("POST", "/automations", { code: "export default 1" })).json.error).toBe("Missing `export const manifest = { … }`.; Missing `export default async function (event, tn, settings) { … }`.");
    const saved = await send("POST", "/automations", { code });
    expect(saved.status).toBe(200);
    expect((await send("GET", "/automations")).json.automations).toMatchObject([{ id: saved.json.id, name: "Zähler", scope: "personal", enabled: true }]);
    // saved by a client, it runs once the person approved its code
    w.approve.mockResolvedValueOnce(false);
    expect((await send("POST", `/automations/${saved.json.id}/run`, { projectId: "26-001" })).json).toEqual({ error: "Declined in the app" });
    const ran = await send("POST", `/automations/${saved.json.id}/run`, { projectId: "26-001" });
    expect(ran.json).toMatchObject({ status: "ok", logs: ["Result: 1"] });
    expect(w.approve).toHaveBeenLastCalledWith(expect.objectContaining({ client: w.ctx.client, name: "Zähler", code }));
    expect(w.approve).toHaveBeenCalledTimes(2);
    // approved, it runs without asking again
    await send("POST", `/automations/${saved.json.id}/run`, { projectId: "26-001" });
    expect(w.approve).toHaveBeenCalledTimes(2);
    expect((await send("PATCH", `/automations/${saved.json.id}`, { enabled: false })).json).toEqual({ id: saved.json.id, enabled: false });
    expect((await send("POST", "/automations/nope/run")).json.error).toBe("Automation “nope” not found");
  });
});
