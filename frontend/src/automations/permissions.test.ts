import { describe, expect, it } from "vitest";

import { granted, netAllowed, validGrant } from "./permissions";

describe("granted", () => {
  it.each([
    [["files.write:project"], { permission: "files.write", places: ["project/26-001 Halle/Eingang/plan.pdf"] }, true],
    [["files.write:project"], { permission: "files.write", places: ["company/Vorlagen/a.docx"] }, false],
    [["files.write:project"], { permission: "files.write" }, false],
    [["files.write:Project/Eingang"], { permission: "files.write", places: ["project/eingang/a"] }, true],
    [["files.write:project/eingang"], { permission: "files.write", places: ["project/eingangX/a"] }, false],
    [["files.*"], { permission: "files.read" }, true],
    [["files.*"], { permission: "files.write", places: ["company/x"] }, true],
    [["files.*"], { permission: "filesystem.read" }, false],
    [["*"], { permission: "tasks.write" }, true],
    [["tasks.read"], { permission: "tasks.write" }, false],
    [undefined, { permission: "anything" }, true],
    [[], { permission: "tasks.read" }, false],
  ] as const)("%j covers %j: %s", (perms, need, ok) => expect(granted(perms as string[] | undefined, need as never)).toBe(ok));

  it.each([
    ["files.read", true],
    ["files.*:project,company", true],
    ["*", true],
    ["net:api.example.com", true],
    ["Files.read", false],
    ["files..read", false],
    ["a:b:c", false],
    ["net:", false],
  ])("validates %s", (e, ok) => expect(validGrant(e)).toBe(ok));
});

describe("net", () => {
  const sub = ["net:*.example.com"];
  it.each([
    [sub, "https://api.example.com/x", true],
    [sub, "https://example.com/x", false],
    [sub, "http://api.example.com/x", false],
    [sub, "https://api.example.com:8443/", false],
    [["net:http://intranet:8080"], "http://intranet:8080/a", true],
    [["net:api.example.com"], "https://user:pw@api.example.com/", false],
    [["net:api.example.com"], "ftp://api.example.com/", false],
    [["net:api.example.com"], "https://API.example.com/", true],
    [["files.read"], "https://api.example.com/", false],
  ])("%j allows %s: %s", (perms, url, ok) => expect(netAllowed(perms, url)).toBe(ok));
});
