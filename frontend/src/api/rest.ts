// The REST router: path and method onto the catalogue, the input from query, body and path.
import { appLog } from "../frame/log";
import { translate as t } from "../frame/texts/texte";
import { CATALOGUE, isRaw, PATH_PARAM, type ApiContext, type ApiOperation } from "./catalogue";
import { ApiError, errorText, jsonReply, type Reply } from "./errors";
import { appVersion } from "./mcp";
import { buildOpenApi, successStatus } from "./openapi";
import { runOperation } from "./run";
import { coerceQuery } from "./schema";
import "./texts";

export interface RestRequest {
  method: string;
  path: string;
  query: string;
  body: string;
}

const segments = (p: string) => p.split("/").filter((s) => s !== "");
// Literal paths first, so "/tasks/copy" is not read as a task id.
const ORDERED: readonly ApiOperation[] = [...CATALOGUE.filter((o) => !o.path.includes("{")), ...CATALOGUE.filter((o) => o.path.includes("{"))];

function match(template: string, path: string): Record<string, string> | null {
  const a = segments(template);
  const b = segments(path);
  if (a.length !== b.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < a.length; i++) {
    const name = PATH_PARAM.exec(a[i])?.[1];
    if (name) {
      try {
        params[name] = decodeURIComponent(b[i]);
      } catch {
        params[name] = b[i];
      }
    } else if (a[i] !== b[i]) return null;
  }
  return params;
}

export type Route = { op: ApiOperation; params: Record<string, string> } | { error: 404 | 405 };
export function findRoute(method: string, path: string): Route {
  let matched = false;
  for (const op of ORDERED) {
    const params = match(op.path, path);
    if (!params) continue;
    matched = true;
    if (op.method === method) return { op, params };
  }
  return { error: matched ? 405 : 404 };
}

export async function handleRest(ctx: ApiContext, request: RestRequest): Promise<Reply> {
  const route = request.path.replace(/^\/api\/v1/, "") || "/";
  const method = request.method.toUpperCase();
  if (method === "GET" && route === "/openapi.json") return jsonReply(200, buildOpenApi(appVersion()));
  const found = findRoute(method, route);
  if ("error" in found)
    return jsonReply(found.error, { error: found.error === 405 ? t("api.rest.method", { method }) : t("api.rest.path", { path: request.path }) });
  let body: Record<string, unknown> = {};
  if (request.body.trim() !== "") {
    let parsed: unknown;
    try {
      parsed = JSON.parse(request.body);
    } catch {
      return jsonReply(400, { error: t("api.rest.json") });
    }
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return jsonReply(400, { error: t("api.rest.object") });
    body = parsed as Record<string, unknown>;
  }
  const input = { ...coerceQuery(found.op.input, new URLSearchParams(request.query)), ...body, ...found.params };
  try {
    const result = await runOperation(ctx, found.op, input);
    if (isRaw(result)) return { status: 200, contentType: result.raw.contentType, body: result.raw.body };
    return jsonReply(successStatus(method, found.op.name), result ?? {});
  } catch (e) {
    if (e instanceof ApiError) return jsonReply(e.status, { error: e.message, ...(e.details ? { details: e.details } : {}) });
    appLog("error", "Schnittstelle", errorText(e));
    return jsonReply(500, { error: errorText(e) });
  }
}
