import { spawnSync } from "node:child_process";
import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage, withLanguage } from "../frame/texts/texte";
import { CATALOGUE } from "./catalogue";
import { bool, coerceQuery, id, int, list, nullable, obj, str, toJsonSchema, validateInput } from "./schema";

const schema = obj(
  {
    projectId: id(),
    title: str({ minLength: 1, maxLength: 5 }),
    tags: list(int({ minimum: 0, maximum: 9 }), { maxItems: 3 }),
    due: nullable(str({ format: "date" })),
    at: str({ format: "date-time" }),
    kind: str({ enum: ["a", "b"] }),
    done: bool(),
    inner: obj({ n: int() }, ["n"]),
  },
  ["projectId"],
);

beforeEach(() => applyLanguage("en"));

describe("validateInput", () => {
  it.each([
    [{ projectId: "p", x: 1 }, ["x: unknown field"], ["x: unbekanntes Feld"]],
    [{}, ["projectId: missing"], ["projectId: fehlt"]],
    [{ projectId: "p", tags: [1, 2, "x"] }, ["tags[2]: expected a number"], ["tags[2]: Zahl erwartet"]],
    [{ projectId: "p", tags: [1, 2, 3, 4] }, ["tags: at most 3 items"], ["tags: höchstens 3 Einträge"]],
    [{ projectId: "p", title: "   " }, ["title: can't be empty"], ["title: darf nicht leer sein"]],
    [{ projectId: "p", title: "zu lang" }, ["title: at most 5 characters"], ["title: höchstens 5 Zeichen"]],
    [{ projectId: "p", title: null }, ["title: can't be null"], ["title: darf nicht null sein"]],
    [{ projectId: "p", due: null }, [], []],
    [{ projectId: "p", due: "1.2.2026" }, ["due: expected a date YYYY-MM-DD"], ["due: Datum JJJJ-MM-TT erwartet"]],
    [{ projectId: "p", at: "gestern" }, ["at: expected a point in time (ISO 8601)"], ["at: Zeitpunkt (ISO 8601) erwartet"]],
    [{ projectId: "p", kind: "c" }, ["kind: one of a, b"], ["kind: einer von a, b"]],
    [{ projectId: "p", done: "yes" }, ["done: expected true/false"], ["done: true/false erwartet"]],
    [{ projectId: "p", tags: [10] }, ["tags[0]: at most 9"], ["tags[0]: höchstens 9"]],
    [{ projectId: "p", tags: [1.5] }, ["tags[0]: expected a number"], ["tags[0]: Zahl erwartet"]],
    [{ projectId: "p", inner: {} }, ["inner.n: missing"], ["inner.n: fehlt"]],
    [{ projectId: "p", inner: [] }, ["inner: expected an object"], ["inner: Objekt erwartet"]],
    [{ projectId: "p", title: 3, x: 1 }, ["title: expected text", "x: unknown field"], ["title: Text erwartet", "x: unbekanntes Feld"]],
    [[], ["Input: expected an object"], ["Eingabe: Objekt erwartet"]],
  ])("%j", async (value, en, de) => {
    expect(validateInput(schema, value)).toEqual(en);
    await applyLanguage("de");
    expect(validateInput(schema, value)).toEqual(de);
  });

  it("reports every fault of a list of 200,000 items nested in an object", () => {
    const faults = validateInput(obj({ inner: obj({ tags: list(int()) }) }), { inner: { tags: Array.from({ length: 200_000 }, () => "x") } });
    expect([faults.length, faults[199_999]]).toEqual([200_000, "inner.tags[199999]: expected a number"]);
  });

  it("accepts members untested where the object is free-form", () => {
    expect(validateInput(obj({ values: obj({}, [], true) }), { values: { anything: [1] } })).toEqual([]);
  });
});

describe("coerceQuery", () => {
  const q = obj({ includeArchived: bool(), scope: str(), ids: list(str()), limit: int() });
  it.each([
    ["includeArchived=1&scope=personal", { includeArchived: true, scope: "personal" }],
    ["includeArchived=&limit=", { includeArchived: true }],
    ["includeArchived=0&limit=12", { includeArchived: false, limit: 12 }],
    ["includeArchived=vielleicht&limit=zwölf", { includeArchived: "vielleicht", limit: NaN }],
    ["ids=a,b&ids=c", { ids: ["a", "b", "c"] }],
    ["ids= a, ,b ", { ids: ["a", "b"] }],
    ["scope=x&scope=y&other=z", { scope: "y", other: "z" }],
  ])("%s", (text, want) => {
    expect(coerceQuery(q, new URLSearchParams(text))).toEqual(want);
  });

  it("leaves a non-number for validation to reject", () => {
    expect(validateInput(q, coerceQuery(q, new URLSearchParams("limit=zwölf")))).toEqual(["limit: expected a number"]);
  });
});

describe("toJsonSchema", () => {
  it("writes nullable members as a type list and reads descriptions in the current language", () => {
    const s = obj({ due: nullable(str({ description: () => withLanguage("en", () => "Due") })) });
    expect(toJsonSchema(s)).toEqual({ type: "object", properties: { due: { type: ["string", "null"], description: "Due" } }, required: [], additionalProperties: false });
  });

  it("gives a valid Draft 2020-12 schema for every entry", () => {
    const schemas = CATALOGUE.map((o) => toJsonSchema(o.input));
    const script =
      "import json,sys\nfrom jsonschema import Draft202012Validator as V\nbad=[]\nfor s in json.load(sys.stdin):\n  try: V.check_schema(s)\n  except Exception as e: bad.append(str(e)[:200])\nprint(json.dumps(bad))";
    const r = spawnSync("/usr/bin/python3", ["-c", script], { input: JSON.stringify(schemas), encoding: "utf8" });
    expect(r.stderr).toBe("");
    expect(JSON.parse(r.stdout)).toEqual([]);
    // and the nullable type list is accepted by the validator, null included
    const v = spawnSync("/usr/bin/python3", ["-c", "import json,sys\nfrom jsonschema import Draft202012Validator as V\ns,x=json.load(sys.stdin)\nprint(V(s).is_valid(x))"], {
      input: JSON.stringify([toJsonSchema(obj({ due: nullable(str()) })), { due: null }]),
      encoding: "utf8",
    });
    expect(v.stdout.trim()).toBe("True");
  });
});
