// The small schema language of the operations' inputs: validation with its messages, the
// reading of REST query parameters, and the JSON Schema form for MCP and OpenAPI.
import { translate as t } from "../frame/texts/texte";
import "./texts";
import { append } from "../frame/lists";

export type Text = string | (() => string);
interface Base {
  description?: Text;
  nullable?: boolean;
}
export interface ObjectSchema extends Base {
  type: "object";
  properties: Record<string, Schema>;
  required?: string[];
  additionalProperties?: boolean;
}
export interface ArraySchema extends Base {
  type: "array";
  items: Schema;
  maxItems?: number;
}
export interface StringSchema extends Base {
  type: "string";
  enum?: string[];
  format?: "date" | "date-time" | "email";
  minLength?: number;
  maxLength?: number;
}
export interface NumberSchema extends Base {
  type: "integer" | "number";
  minimum?: number;
  maximum?: number;
}
export interface BooleanSchema extends Base {
  type: "boolean";
}
export type Schema = ObjectSchema | ArraySchema | StringSchema | NumberSchema | BooleanSchema;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const DATE = /^\d{4}-\d{2}-\d{2}$/;

export function validateInput(schema: Schema, value: unknown, path = ""): string[] {
  if (value === undefined) return [];
  const at = path || t("api.v.input");
  const out: string[] = [];
  switch (schema.type) {
    case "object": {
      if (!isObject(value)) return [t("api.v.object", { at })];
      const prefix = path ? `${path}.` : "";
      for (const key of schema.required ?? []) if (value[key] === undefined) out.push(t("api.v.missing", { value: prefix, key }));
      for (const [key, v] of Object.entries(value)) {
        const member = Object.prototype.hasOwnProperty.call(schema.properties, key) ? schema.properties[key] : undefined;
        if (!member) {
          if (schema.additionalProperties !== true) out.push(t("api.v.unknown", { value: prefix, key }));
        } else if (v === null) {
          if (!member.nullable) out.push(t("api.v.null", { value: prefix, key }));
        } else append(out, validateInput(member, v, prefix + key));
      }
      return out;
    }
    case "array": {
      if (!Array.isArray(value)) return [t("api.v.list", { at })];
      if (schema.maxItems !== undefined && value.length > schema.maxItems) return [t("api.v.maxItems", { at, maxItems: schema.maxItems })];
      value.forEach((v, i) => append(out, validateInput(schema.items, v, `${at}[${i}]`)));
      return out;
    }
    case "string": {
      if (typeof value !== "string") return [t("api.v.text", { at })];
      if (schema.enum && !schema.enum.includes(value)) return [t("api.v.enum", { at, join: schema.enum.join(", ") })];
      if (schema.format === "date" && !DATE.test(value)) return [t("api.v.date", { at })];
      if (schema.format === "date-time" && Number.isNaN(Date.parse(value))) return [t("api.v.dateTime", { at })];
      if (schema.minLength !== undefined && value.trim().length < schema.minLength) return [t("api.v.empty", { at })];
      if (schema.maxLength !== undefined && value.length > schema.maxLength) return [t("api.v.maxLength", { at, maxLength: schema.maxLength })];
      return [];
    }
    case "integer":
    case "number": {
      if (typeof value !== "number" || !Number.isFinite(value) || (schema.type === "integer" && !Number.isInteger(value))) return [t("api.v.number", { at })];
      if (schema.minimum !== undefined && value < schema.minimum) return [t("api.v.minimum", { at, minimum: schema.minimum })];
      if (schema.maximum !== undefined && value > schema.maximum) return [t("api.v.maximum", { at, maximum: schema.maximum })];
      return [];
    }
    case "boolean":
      return typeof value === "boolean" ? [] : [t("api.v.boolean", { at })];
  }
}

// REST query parameters read by the input schema; validation judges what comes out.
export function coerceQuery(schema: ObjectSchema, params: URLSearchParams): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const name of new Set(params.keys())) {
    const all = params.getAll(name);
    const last = all[all.length - 1];
    const member = Object.prototype.hasOwnProperty.call(schema.properties, name) ? schema.properties[name] : undefined;
    switch (member?.type) {
      case "integer":
      case "number":
        if (last.trim() !== "") out[name] = Number(last);
        break;
      case "boolean":
        out[name] = last === "" || last === "true" || last === "1" ? true : last === "false" || last === "0" ? false : last;
        break;
      case "array":
        out[name] = all.flatMap((v) => v.split(",").map((p) => p.trim())).filter((p) => p !== "");
        break;
      default:
        out[name] = last;
    }
  }
  return out;
}

export const textOf = (x: Text | undefined): string | undefined => (typeof x === "function" ? x() : x);

// JSON Schema: nullable members take the type list, descriptions are read now.
export function toJsonSchema(schema: Schema): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(schema)) {
    if (k === "nullable") continue;
    if (k === "description") out.description = textOf(v as Text);
    else if (k === "properties") out.properties = Object.fromEntries(Object.entries(v as Record<string, Schema>).map(([n, s]) => [n, toJsonSchema(s)]));
    else if (k === "items") out.items = toJsonSchema(v as Schema);
    else out[k] = Array.isArray(v) ? [...v] : v;
  }
  if (schema.nullable) out.type = [schema.type, "null"];
  return out;
}

// Builders that keep the catalogue short.
export const str = (o: Omit<StringSchema, "type"> = {}): StringSchema => ({ type: "string", ...o });
export const id = (description?: Text): StringSchema => ({ type: "string", minLength: 1, ...(description ? { description } : {}) });
export const int = (o: Omit<NumberSchema, "type"> = {}): NumberSchema => ({ type: "integer", ...o });
export const num = (o: Omit<NumberSchema, "type"> = {}): NumberSchema => ({ type: "number", ...o });
export const bool = (description?: Text): BooleanSchema => ({ type: "boolean", ...(description ? { description } : {}) });
export const list = (items: Schema, o: Omit<ArraySchema, "type" | "items"> = {}): ArraySchema => ({ type: "array", items, ...o });
export const obj = (properties: Record<string, Schema>, required: string[] = [], additionalProperties = false): ObjectSchema => ({
  type: "object",
  properties,
  required,
  additionalProperties,
});
export const nullable = <S extends Schema>(s: S): S => ({ ...s, nullable: true });
