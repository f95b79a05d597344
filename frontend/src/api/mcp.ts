// The MCP server of the local interface: JSON-RPC messages posted to "/mcp", the version
// negotiation and header checks, the catalogue as tools, projects as resources, two prompts.
import { translate as t } from "../frame/texts/texte";
import { platform } from "../frame/platform";
import type { AppState } from "../state/store";
import { projectsOf, type Project } from "../model/projects/records";
import { taskView } from "./catalogue";
import { CATALOGUE, conversationsOf, isRaw, moduleInUse, openTasksOf, operationByName, projectDisplayTitle, projectView, type ApiContext } from "./catalogue";
import { ApiError, emptyReply, errorText, jsonReply, type Reply } from "./errors";
import { runOperation } from "./run";
import { toJsonSchema } from "./schema";
import "./texts";
import { compareText } from "../frame/dates/format";

export const NEWEST = "2026-07-28";
export const OFFERED = ["2025-11-25", "2025-06-18", "2025-03-26"];
export const SUPPORTED = [NEWEST, ...OFFERED];
const META = "io.modelcontextprotocol/protocolVersion";
const PROJECT_URI = "tolvenar://project/";

export interface McpRequest {
  headers: Record<string, string>;
  body: string;
}

class RpcError extends Error {
  constructor(
    readonly code: number,
    message: string,
    readonly data?: unknown,
    readonly http = 200,
  ) {
    super(message);
  }
}

export const appVersion = (): string => platform.info.version ?? "";
const serverInfo = () => ({ name: "tolvenar-projects", title: "Tolvenar Doraduza", version: appVersion() });
const instructions = () => [t("api.mcp.i1"), t("api.mcp.i2"), t("api.mcp.i3")].join(" ");
const isObject = (v: unknown): v is Record<string, any> => typeof v === "object" && v !== null && !Array.isArray(v);

export function decodeHeaderValue(value: string | undefined): string | undefined {
  if (value === undefined) return undefined;
  const m = /^=\?base64\?(.*)\?=$/s.exec(value);
  if (!m) return value;
  const b64 = m[1];
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(b64) || b64.length % 4 !== 0) return undefined;
  try {
    const bin = atob(b64);
    return new TextDecoder("utf-8", { fatal: true }).decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
  } catch {
    return undefined;
  }
}

export function findProject(state: AppState, reference: string): Project | undefined {
  const all = projectsOf(state);
  const ref = reference.trim().toLowerCase();
  const low = reference.toLowerCase();
  return (
    all.find((p) => p.id === reference) ??
    all.find((p) => (p.number ?? "").trim().toLowerCase() === ref && ref !== "") ??
    all.find((p) => p.name.trim().toLowerCase() === ref) ??
    all.find((p) => projectDisplayTitle(p).toLowerCase() === low) ??
    all.find((p) => !!p.number && `${p.number} ${p.name}`.toLowerCase() === low)
  );
}

export function listTools(ctx: ApiContext) {
  const write = ctx.client.scopes.includes("write");
  const state = ctx.state();
  return CATALOGUE.filter((o) => (o.scope === "read" || write) && (!o.module || moduleInUse(state, o.module))).map((o) => ({
    name: o.name,
    title: o.title,
    description: o.description,
    inputSchema: toJsonSchema(o.input),
    annotations: { title: o.title, readOnlyHint: o.scope === "read", destructiveHint: o.destructive, idempotentHint: o.scope === "read", openWorldHint: false },
  }));
}

export async function callTool(ctx: ApiContext, params: Record<string, any>) {
  const name = String(params.name ?? "");
  const op = operationByName(name);
  if (!op) throw new RpcError(-32602, t("api.mcp.tool", { name }));
  const args = params.arguments ?? {};
  if (!isObject(args)) throw new RpcError(-32602, t("api.mcp.args"));
  try {
    const result = await runOperation(ctx, op, args);
    if (isRaw(result)) return { content: [{ type: "text", text: result.raw.body }] };
    return { content: [{ type: "text", text: JSON.stringify(result, null, 2) }], structuredContent: result };
  } catch (e) {
    const text = e instanceof ApiError ? (e.status === 403 ? e.message : `${e.message} (${e.status})`) : errorText(e);
    return { content: [{ type: "text", text }], isError: true };
  }
}

function projectResource(state: AppState, p: Project) {
  return {
    ...projectView(state, p),
    openTasks: openTasksOf(state, p.id).map((x) => taskView(state, x)),
    recentConversations: conversationsOf(state, p.id).slice(0, 20),
  };
}

const listed = (state: AppState) => projectsOf(state).filter((p) => !p.archived);

function resourcesList(state: AppState) {
  const sorted = [...listed(state)].sort((a, b) => compareText(a.number ?? "", b.number ?? ""));
  return {
    resources: sorted.map((p) => ({
      uri: PROJECT_URI + p.id,
      name: p.id,
      title: projectDisplayTitle(p),
      description: t("api.mcp.resDesc", { project: projectDisplayTitle(p) }),
      mimeType: "application/json",
    })),
  };
}

function resourcesRead(state: AppState, params: Record<string, any>) {
  const uri = String(params.uri ?? "");
  const rest = uri.startsWith(PROJECT_URI) ? uri.slice(PROJECT_URI.length) : "";
  if (!rest) throw new RpcError(-32002, t("api.mcp.resource", { uri }), { uri });
  let ref = rest;
  try {
    ref = decodeURIComponent(rest);
  } catch {
    // an undecodable reference is looked up as written
  }
  const p = findProject(state, ref);
  if (!p) throw new RpcError(-32002, t("api.mcp.resource", { uri: PROJECT_URI + ref }), { uri: PROJECT_URI + ref });
  return { contents: [{ uri, mimeType: "application/json", text: JSON.stringify(projectResource(state, p), null, 2) }] };
}

const PROMPTS = () => [
  { name: "projekt_status", title: t("api.mcp.psTitle"), description: t("api.mcp.psDesc"), arguments: [{ name: "projectId", description: t("api.mcp.psArg"), required: true }] },
  { name: "posteingang_aufraeumen", title: t("api.mcp.inTitle"), description: t("api.mcp.inDesc") },
];

function promptsGet(state: AppState, params: Record<string, any>) {
  const name = String(params.name ?? "");
  if (name === "projekt_status") {
    const value = String(params.arguments?.projectId ?? "");
    const p = findProject(state, value);
    if (!p) throw new RpcError(-32602, t("api.mcp.noProject", { value }));
    const project = projectDisplayTitle(p);
    return {
      description: t("api.mcp.psOf", { project }),
      messages: [
        { role: "user", content: { type: "text", text: t("api.mcp.psText", { project }) } },
        { role: "user", content: { type: "resource", resource: { uri: PROJECT_URI + p.id, mimeType: "application/json", text: JSON.stringify(projectResource(state, p)) } } },
      ],
    };
  }
  if (name === "posteingang_aufraeumen") {
    const lines = listed(state).map((p) => `${p.id}: ${projectDisplayTitle(p)}`);
    return {
      description: t("api.mcp.inTitle"),
      messages: [{ role: "user", content: { type: "text", text: `${t("api.mcp.inText")}\n\n${t("api.mcp.inProjects")}\n${lines.join("\n")}` } }],
    };
  }
  throw new RpcError(-32602, t("api.mcp.prompt", { name }));
}

async function runMethod(ctx: ApiContext, method: string, params: Record<string, any>): Promise<Record<string, unknown>> {
  switch (method) {
    case "server/discover":
      return { supportedVersions: SUPPORTED, capabilities: { tools: {}, resources: {}, prompts: {} }, _meta: { "io.modelcontextprotocol/serverInfo": serverInfo() }, instructions: instructions() };
    case "ping":
    case "logging/setLevel":
      return {};
    case "tools/list":
      return { tools: listTools(ctx) };
    case "tools/call":
      return await callTool(ctx, params);
    case "resources/list":
      return resourcesList(ctx.state());
    case "resources/templates/list":
      return {
        resourceTemplates: [{ uriTemplate: `${PROJECT_URI}{projectId}`, name: "project", title: t("api.mcp.tplTitle"), description: t("api.mcp.tplDesc"), mimeType: "application/json" }],
      };
    case "resources/read":
      return resourcesRead(ctx.state(), params);
    case "prompts/list":
      return { prompts: PROMPTS() };
    case "prompts/get":
      return promptsGet(ctx.state(), params);
    default:
      throw new RpcError(-32601, t("api.mcp.method", { method }));
  }
}

const mismatch = (header: string, received: string | undefined, expected: string) =>
  new RpcError(-32020, `Header mismatch: ${header} "${received ?? ""}" ≠ "${expected}"`, undefined, 400);
const unsupported = (requested: string) => new RpcError(-32022, "Unsupported protocol version", { supported: SUPPORTED, requested }, 400);

export async function handleMcp(ctx: ApiContext, request: McpRequest): Promise<Reply> {
  let msg: unknown;
  try {
    msg = JSON.parse(request.body);
  } catch {
    return jsonReply(400, { jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } });
  }
  if (!isObject(msg)) return jsonReply(400, { jsonrpc: "2.0", id: null, error: { code: -32600, message: t("api.mcp.single") } });
  if (typeof msg.method !== "string" || msg.method === "") return emptyReply(202);
  const method = msg.method;
  const notification = !("id" in msg);
  const id = msg.id ?? null;
  const params: Record<string, any> = isObject(msg.params) ? msg.params : {};
  const metaVersion = typeof params._meta?.[META] === "string" ? (params._meta[META] as string) : undefined;
  const headerVersion = request.headers["mcp-protocol-version"];
  try {
    if (method === "initialize") {
      const requested = String(params.protocolVersion ?? "");
      const version = OFFERED.includes(requested) ? requested : OFFERED[0];
      return jsonReply(200, {
        jsonrpc: "2.0",
        id,
        result: {
          protocolVersion: version,
          capabilities: { tools: { listChanged: false }, resources: { subscribe: false, listChanged: false }, prompts: { listChanged: false } },
          serverInfo: serverInfo(),
          instructions: instructions(),
        },
      });
    }
    if (metaVersion !== undefined) {
      if (headerVersion !== metaVersion) throw mismatch("MCP-Protocol-Version", headerVersion, metaVersion);
      if (metaVersion !== NEWEST) throw unsupported(metaVersion);
      if (request.headers["mcp-method"] !== method) throw mismatch("Mcp-Method", request.headers["mcp-method"], method);
      if (method === "tools/call" || method === "resources/read" || method === "prompts/get") {
        const expected = String(params.name ?? params.uri ?? "");
        const received = decodeHeaderValue(request.headers["mcp-name"]);
        if (received !== expected) throw mismatch("Mcp-Name", received, expected);
      }
      if (notification) return emptyReply(202);
      try {
        return jsonReply(200, { jsonrpc: "2.0", id, result: { resultType: "complete", ...(await runMethod(ctx, method, params)) } });
      } catch (e) {
        if (e instanceof RpcError && e.code === -32601) throw new RpcError(e.code, e.message, e.data, 404);
        throw e;
      }
    }
    if (headerVersion !== undefined && !SUPPORTED.includes(headerVersion)) throw unsupported(headerVersion);
    if (headerVersion === NEWEST) throw new RpcError(-32020, t("api.mcp.metaMissing"), undefined, 400);
    if (notification) return emptyReply(202);
    return jsonReply(200, { jsonrpc: "2.0", id, result: await runMethod(ctx, method, params) });
  } catch (e) {
    if (e instanceof RpcError) return jsonReply(e.http, { jsonrpc: "2.0", id, error: { code: e.code, message: e.message, ...(e.data !== undefined ? { data: e.data } : {}) } });
    return jsonReply(200, { jsonrpc: "2.0", id, error: { code: -32603, message: errorText(e) } });
  }
}
