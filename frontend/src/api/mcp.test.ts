import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { CATALOGUE } from "./catalogue";
import { decodeHeaderValue, findProject, handleMcp } from "./mcp";
import { apiWorkspace, reader, writer } from "./testing";

const NEW = "2026-07-28";
const meta = { _meta: { "io.modelcontextprotocol/protocolVersion": NEW } };

async function call(msg: unknown, headers: Record<string, string> = {}, client = writer) {
  const w = apiWorkspace(client);
  const reply = await handleMcp(w.ctx, { headers, body: typeof msg === "string" ? msg : JSON.stringify(msg) });
  return { status: reply.status, body: reply.body ? JSON.parse(reply.body) : null, contentType: reply.contentType, w };
}

beforeEach(() => applyLanguage("en"));

describe("handleMcp framing", () => {
  it.each([
    ["not JSON", "{", 400, { jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } }],
    ["a batch", [{ jsonrpc: "2.0", id: 1, method: "ping" }], 400, { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Expected a single JSON-RPC message" } }],
    ["null", "null", 400, { jsonrpc: "2.0", id: null, error: { code: -32600, message: "Expected a single JSON-RPC message" } }],
    ["a client's response", { jsonrpc: "2.0", id: 4, result: {} }, 202, null],
    ["a notification", { jsonrpc: "2.0", method: "notifications/initialized" }, 202, null],
    ["ping", { jsonrpc: "2.0", id: 1, method: "ping" }, 200, { jsonrpc: "2.0", id: 1, result: {} }],
    ["an unknown method", { jsonrpc: "2.0", id: 2, method: "nope" }, 200, { jsonrpc: "2.0", id: 2, error: { code: -32601, message: "Method not found: nope" } }],
  ])("%s", async (_l, msg, status, body) => {
    const r = await call(msg);
    expect([r.status, r.body]).toEqual([status, body]);
    expect(r.contentType).toBe(body === null ? undefined : "application/json");
  });

  it.each([
    ["2025-06-18", "2025-06-18"],
    ["2024-11-05", "2025-11-25"],
    [NEW, "2025-11-25"],
    [undefined, "2025-11-25"],
  ])("initialize %s answers %s", async (asked, version) => {
    const r = await call({ jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: asked } }, { "mcp-protocol-version": "2026-07-28" });
    expect(r.body.result).toMatchObject({ protocolVersion: version, serverInfo: { name: "tolvenar-projects", title: "Tolvenar Doraduza" }, capabilities: { tools: { listChanged: false } } });
    expect(r.body.result.instructions).toMatch(/^Tolvenar Doraduza is the project-centric workspace .* only created as drafts\.$/);
  });

  it.each([
    ["header differs from _meta", { "mcp-protocol-version": "2025-06-18", "mcp-method": "ping" }, "ping", {}, -32020, 'Header mismatch: MCP-Protocol-Version "2025-06-18" ≠ "2026-07-28"'],
    ["Mcp-Method missing", { "mcp-protocol-version": NEW }, "ping", {}, -32020, 'Header mismatch: Mcp-Method "" ≠ "ping"'],
    ["Mcp-Name differs", { "mcp-protocol-version": NEW, "mcp-method": "tools/call", "mcp-name": "other" }, "tools/call", { name: "doraduza_list" }, -32020, 'Header mismatch: Mcp-Name "other" ≠ "doraduza_list"'],
  ])("%s fails with 400", async (_l, headers, method, params, code, message) => {
    const r = await call({ jsonrpc: "2.0", id: 3, method, params: { ...params, ...meta } }, headers);
    expect([r.status, r.body.error.code, r.body.error.message]).toEqual([400, code, message]);
  });

  it("refuses unsupported versions and the newest one without _meta", async () => {
    let r = await call({ jsonrpc: "2.0", id: 1, method: "ping", params: { _meta: { "io.modelcontextprotocol/protocolVersion": "2025-06-18" } } }, { "mcp-protocol-version": "2025-06-18", "mcp-method": "ping" });
    expect([r.status, r.body.error]).toEqual([400, { code: -32022, message: "Unsupported protocol version", data: { supported: [NEW, "2025-11-25", "2025-06-18", "2025-03-26"], requested: "2025-06-18" } }]);
    r = await call({ jsonrpc: "2.0", id: 1, method: "ping" }, { "mcp-protocol-version": "1999-01-01" });
    expect([r.status, r.body.error.code, r.body.error.data.requested]).toEqual([400, -32022, "1999-01-01"]);
    r = await call({ jsonrpc: "2.0", id: 1, method: "ping" }, { "mcp-protocol-version": NEW });
    expect([r.status, r.body.error]).toEqual([400, { code: -32020, message: "Header mismatch: _meta.io.modelcontextprotocol/protocolVersion missing" }]);
  });

  it("answers the per-request style with resultType, a base64 Mcp-Name, and 404 for an unknown method", async () => {
    const h = { "mcp-protocol-version": NEW, "mcp-method": "tools/call", "mcp-name": `=?base64?${btoa("doraduza_list")}?=` };
    let r = await call({ jsonrpc: "2.0", id: 5, method: "tools/call", params: { name: "doraduza_list", ...meta } }, h);
    expect([r.status, r.body.result.resultType, r.body.result.structuredContent.doraduza[0].name]).toEqual([200, "complete", "Halle"]);
    r = await call({ jsonrpc: "2.0", id: 6, method: "nope", params: meta }, { "mcp-protocol-version": NEW, "mcp-method": "nope" });
    expect([r.status, r.body.error.code]).toEqual([404, -32601]);
    r = await call({ jsonrpc: "2.0", method: "ping", params: meta }, { "mcp-protocol-version": NEW, "mcp-method": "ping" });
    expect(r.status).toBe(202);
  });
});

describe("decodeHeaderValue", () => {
  it.each([
    [undefined, undefined],
    ["plain", "plain"],
    [`=?base64?${Buffer.from("Größe ✓").toString("base64")}?=`, "Größe ✓"],
    ["=?base64?@@@?=", undefined],
    ["=?base64??=", ""],
    ["=?base64?abc", "=?base64?abc"],
  ])("%s", (v, want) => expect(decodeHeaderValue(v)).toBe(want));
});

describe("tools", () => {
  it("lists only read tools for a read-only client and refuses its write call as a tool result", async () => {
    let r = await call({ jsonrpc: "2.0", id: 1, method: "tools/list" }, {}, reader);
    expect(r.body.result.tools.map((x: any) => x.name)).toEqual(CATALOGUE.filter((o) => o.scope === "read").map((o) => o.name));
    expect(r.body.result.tools[0]).toMatchObject({ name: "doraduza_list", annotations: { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false }, inputSchema: { type: "object" } });
    r = await call({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "task_create", arguments: { projectId: "x", title: "y" } } }, {}, reader);
    expect(r.body.result).toEqual({ content: [{ type: "text", text: "“Leser” is read-only" }], isError: true });
  });

  it.each([
    [{ name: "nope" }, { code: -32602, message: "Unknown tool: nope" }],
    [{ name: "doraduza_list", arguments: [1] }, { code: -32602, message: "arguments must be an object" }],
  ])("callTool %j", async (params, error) => {
    expect((await call({ jsonrpc: "2.0", id: 1, method: "tools/call", params })).body.error).toEqual(error);
  });

  it("adds the status to other errors and indents the structured result", async () => {
    let r = await call({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "task_create", arguments: {} } });
    expect(r.body.result).toEqual({ content: [{ type: "text", text: "projectId: missing; title: missing (400)" }], isError: true });
    r = await call({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "task_create", arguments: { projectId: "Halle", title: "Neu" } } });
    expect(r.body.result.content[0].text).toBe(JSON.stringify(r.body.result.structuredContent, null, 2));
    expect(r.w.store.undoLabel()).toBe("Create task (Claude)");
  });
});

describe("resources and prompts", () => {
  it("finds projects by id, number, name, title and number with name", () => {
    const w = apiWorkspace();
    for (const ref of [w.projectId, " 26-001 ", "halle", "26-001 Halle"]) expect(findProject(w.get(), ref)?.id).toBe(w.projectId);
    expect(findProject(w.get(), "Nichts")).toBeUndefined();
  });

  it("reads the project resource by number, with open tasks", async () => {
    const r = await call({ jsonrpc: "2.0", id: 1, method: "resources/read", params: { uri: "tolvenar://project/26-001" } });
    const c = r.body.result.contents[0];
    expect([c.uri, c.mimeType]).toEqual(["tolvenar://project/26-001", "application/json"]);
    expect(JSON.parse(c.text)).toMatchObject({ number: "26-001", openTasks: [{ title: "Dach prüfen" }], recentConversations: [] });
    expect(c.text).toContain('\n  "id"');
  });

  it.each([
    ["tolvenar://other/1", { code: -32002, message: "Resource not found: tolvenar://other/1", data: { uri: "tolvenar://other/1" } }],
    ["tolvenar://project/Nichts%20da", { code: -32002, message: "Resource not found: tolvenar://project/Nichts da", data: { uri: "tolvenar://project/Nichts da" } }],
  ])("resources/read %s", async (uri, error) => {
    expect((await call({ jsonrpc: "2.0", id: 1, method: "resources/read", params: { uri } })).body.error).toEqual(error);
  });

  it("lists resources and the template", async () => {
    const r = await call({ jsonrpc: "2.0", id: 1, method: "resources/list" });
    expect(r.body.result.resources).toEqual([{ uri: `tolvenar://project/${r.w.projectId}`, name: r.w.projectId, title: "26-001 Halle", description: "Project 26-001 Halle: team, variables, roles, open tasks, recent emails", mimeType: "application/json" }]);
    const tpl = await call({ jsonrpc: "2.0", id: 1, method: "resources/templates/list" });
    expect(tpl.body.result.resourceTemplates[0].uriTemplate).toBe("tolvenar://project/{projectId}");
  });

  it("gets both prompts and refuses unknown ones", async () => {
    await applyLanguage("de");
    let r = await call({ jsonrpc: "2.0", id: 1, method: "prompts/get", params: { name: "projekt_status", arguments: { projectId: "26-001" } } });
    expect(r.body.result.description).toBe("Stand von 26-001 Halle");
    expect(r.body.result.messages[0].content.text).toMatch(/^Fasse den Stand von Projekt 26-001 Halle knapp zusammen/);
    expect(r.body.result.messages[1].content.resource.uri).toBe(`tolvenar://project/${r.w.projectId}`);
    r = await call({ jsonrpc: "2.0", id: 1, method: "prompts/get", params: { name: "posteingang_aufraeumen" } });
    expect(r.body.result.messages[0].content.text).toMatch(new RegExp(`mail_task_create zur Aufgabe machen\\.\\n\\nProjekte:\\n${r.w.projectId}: 26-001 Halle$`));
    r = await call({ jsonrpc: "2.0", id: 1, method: "prompts/get", params: { name: "projekt_status", arguments: { projectId: "X" } } });
    expect(r.body.error).toEqual({ code: -32602, message: "Projekt „X“ nicht gefunden" });
    r = await call({ jsonrpc: "2.0", id: 1, method: "prompts/get", params: { name: "x" } });
    expect(r.body.error).toEqual({ code: -32602, message: "Unbekannter Prompt: x" });
    r = await call({ jsonrpc: "2.0", id: 1, method: "prompts/list" });
    expect(r.body.result.prompts.map((p: any) => p.title)).toEqual(["Projektstand", "Posteingang aufräumen"]);
  });
});
