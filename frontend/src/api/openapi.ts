// The OpenAPI 3.1 document of the REST routes, made from the catalogue in the current language.
import { translate as t } from "../frame/texts/texte";
import { CATALOGUE, pathParams, permissionOf } from "./catalogue";
import { textOf, toJsonSchema, type ObjectSchema } from "./schema";
import "./texts";

export const DEFAULT_PORT = 47821;
// The product's short word, the letter p and an underscore: the start of every client token.
export const TOKEN_PREFIX = "tnp_";

const ERROR_CODES = ["400", "401", "403", "404", "409", "503"];
const errorRef = { $ref: "#/components/responses/Error" };
const anyObject = { type: "object" };

export const successStatus = (method: string, name: string): number => (method === "POST" && name.endsWith("_create") ? 201 : 200);

export function buildOpenApi(version: string): Record<string, unknown> {
  const tags: string[] = [t("api.oa.connection")];
  for (const o of CATALOGUE) if (!tags.includes(o.tag)) tags.push(o.tag);
  const paths: Record<string, Record<string, unknown>> = {
    "/health": {
      get: {
        operationId: "health",
        summary: t("api.oa.health"),
        tags: [t("api.oa.connection")],
        security: [],
        responses: { "200": { description: t("api.oa.running"), content: { "application/json": { schema: anyObject } } } },
      },
    },
    "/pair": {
      post: {
        operationId: "pair",
        summary: t("api.oa.pair"),
        tags: [t("api.oa.connection")],
        security: [],
        requestBody: {
          required: true,
          content: {
            "application/json": {
              schema: { type: "object", properties: { name: { type: "string" }, scopes: { type: "array", items: { type: "string", enum: ["read", "write"] } } }, required: ["name"] },
            },
          },
        },
        responses: {
          "200": {
            description: t("api.oa.approved"),
            content: { "application/json": { schema: { type: "object", properties: { token: { type: "string" }, client: { type: "object" } } } } },
          },
          "403": errorRef,
          "408": errorRef,
          "429": errorRef,
        },
      },
    },
  };
  for (const o of CATALOGUE) {
    const params = pathParams(o.path);
    const parameters: Record<string, unknown>[] = params.map((name) => ({ name, in: "path", required: true, schema: toJsonSchema(o.input.properties[name]) }));
    const rest = Object.entries(o.input.properties).filter(([n]) => !params.includes(n));
    const required = o.input.required ?? [];
    if (o.method === "GET" || o.method === "DELETE")
      for (const [name, s] of rest) {
        const description = textOf(s.description);
        parameters.push({
          name,
          in: "query",
          required: required.includes(name),
          ...(description ? { description } : {}),
          schema: toJsonSchema(s),
          ...(s.type === "array" ? { style: "form", explode: false } : {}),
        });
      }
    const body: ObjectSchema = { ...o.input, properties: Object.fromEntries(rest), required: required.filter((n) => !params.includes(n)) };
    const success =
      o.name === "time_export"
        ? { description: t("api.oa.file"), content: { "text/csv": { schema: { type: "string" } }, "application/json": { schema: anyObject } } }
        : { description: t("api.oa.result"), content: { "application/json": { schema: anyObject } } };
    const operation: Record<string, unknown> = {
      operationId: o.name,
      summary: o.title,
      description: o.description,
      tags: [o.tag],
      "x-scope": o.scope,
      "x-permission": permissionOf(o),
      ...(o.module ? { "x-module": o.module } : {}),
      ...(o.destructive ? { "x-destructive": true } : {}),
      ...(parameters.length ? { parameters } : {}),
      ...(o.method === "POST" || o.method === "PATCH"
        ? { requestBody: { required: body.required!.length > 0, content: { "application/json": { schema: toJsonSchema(body) } } } }
        : {}),
      responses: { [String(successStatus(o.method, o.name))]: success, ...Object.fromEntries(ERROR_CODES.map((c) => [c, errorRef])) },
    };
    (paths[o.path] ??= {})[o.method.toLowerCase()] = operation;
  }
  return {
    openapi: "3.1.0",
    info: { title: "Tolvenar Doraduza API", version: version || "1", "x-api-revision": 4, description: t("api.oa.description") },
    servers: [{ url: `http://127.0.0.1:${DEFAULT_PORT}/api/v1` }],
    security: [{ bearer: [] }],
    components: {
      securitySchemes: { bearer: { type: "http", scheme: "bearer", description: t("api.oa.bearer", { prefix: TOKEN_PREFIX }) } },
      responses: {
        Error: {
          description: t("api.oa.error"),
          content: {
            "application/json": {
              schema: { type: "object", properties: { error: { type: "string" }, details: { type: "array", items: { type: "string" } } }, required: ["error"] },
            },
          },
        },
      },
    },
    tags: tags.map((name) => ({ name })),
    paths,
  };
}
