import { describe, expect, it } from "vitest";

import { capabilities, CONSUMER_TENANT, probeCapabilities } from "./capabilities";
import { createGraphHttp } from "./http";
import { encodePath, graphIdHashes, guidFromText, idFromGraph } from "./ids";

describe("ids of Graph ids", () => {
  it.each([
    // FNV-1a of "" is its offset; of "a" the published value
    ["", [2166136261, 16777619]],
    ["a", [0xe40c292c, Math.imul(16777619 ^ 97, 2246822519) >>> 0]],
  ])("hashes of %j", (text, hashes) => expect(graphIdHashes(text)).toEqual(hashes));

  it("hashes UTF-16 code units, not bytes", () => {
    // "€" is one code unit (0x20ac); its UTF-8 bytes would give another value
    const [h1] = graphIdHashes("€");
    expect(h1).toBe(Math.imul(2166136261 ^ 0x20ac, 16777619) >>> 0);
  });

  it("joins the prefix and both hashes in base 36, the same on every call", () => {
    const id = idFromGraph("m", "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEALTAwAi0wMAoARgAAA");
    expect(id).toMatch(/^m-[0-9a-z]+$/);
    expect(idFromGraph("m", "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEALTAwAi0wMAoARgAAA")).toBe(id);
    expect(idFromGraph("m", "AAMkADAwATM0MDAAMS1iNTcwLWI2NTEALTAwAi0wMAoARgAAB")).not.toBe(id);
    const [h1, h2] = graphIdHashes("x");
    expect(idFromGraph("f", "x")).toBe(`f-${h1.toString(36)}${h2.toString(36)}`);
  });

  it("GUIDs are version 4, variant a, and stable", () => {
    const g = guidFromText("projekt:p-1");
    expect(g).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-a[0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(guidFromText("projekt:p-1")).toBe(g);
    expect(guidFromText("projekt:p-2")).not.toBe(g);
  });
});

describe("encodePath", () => {
  it.each([
    ["Haus #3", "Haus%20%233"],
    ["Projekte/Haus #3/.tolvenar/projekt.json", "Projekte/Haus%20%233/.tolvenar/projekt.json"],
    ["a?b&c=d", "a%3Fb%26c%3Dd"],
    ["anna@firma.test", "anna%40firma.test"],
    ["%2e%2e", "%252e%252e"],
    ["Übergabe 50%", "%C3%9Cbergabe%2050%25"],
  ])("%j → %j", (path, encoded) => expect(encodePath(path)).toBe(encoded));

  it.each(["", ".", "..", "a//b", "a/../b", "/a", "a/"])("refuses %j", (path) => expect(() => encodePath(path)).toThrow());
});

describe("capabilities", () => {
  const all = ["Mail.ReadWrite", "Calendars.ReadWrite", "Contacts.ReadWrite", "Notes.ReadWrite.All", "Files.ReadWrite.All", "Tasks.ReadWrite", "Team.ReadBasic.All", "ChannelMessage.Read.All", "Chat.ReadWrite", "Sites.Read.All", "Mail.ReadWrite.Shared", "TeamMember.Read.All"];
  it.each<[string, { tenantId: string; scopes: string[] }, Record<string, unknown>]>([
    ["a personal account has no Teams or SharePoint, tasks in To Do", { tenantId: CONSUMER_TENANT, scopes: all }, { kind: "personal", mail: true, tasks: "todo", teams: false, chats: false, sharepoint: false, adminConsent: false }],
    ["a work account follows its scopes", { tenantId: "t-1", scopes: all }, { kind: "work", tasks: "planner", teams: true, sharepoint: true, teamMembers: true, teamMembersWrite: false, adminConsent: true }],
    ["scopes compare without case, with the resource prefix", { tenantId: "t-1", scopes: ["https://graph.microsoft.com/mail.readwrite", "FILES.READWRITE"] }, { mail: true, onedrive: true, sharepoint: false, tasks: null }],
    ["SharePoint needs Files.ReadWrite.All too", { tenantId: "t-1", scopes: ["Sites.ReadWrite.All", "Files.ReadWrite"] }, { sharepoint: false }],
  ])("%s", (_n, account, want) => expect(capabilities(account)).toMatchObject(want));

  it.each<[string, number, string, Record<string, unknown>]>([
    ["a 403 of the Teams probe turns Teams off and tasks to To Do", 403, "Forbidden", { teams: false, channelMessages: false, teamMembers: false, tasks: "todo", mail: true }],
    ["a token failure leaves the area on", 401, "signin", { teams: true, tasks: "planner" }],
    ["a 503 leaves the area on", 503, "ServiceUnavailable", { teams: true }],
  ])("%s", async (_n, status, code, want) => {
    const graph = createGraphHttp({
      baseUrl: "https://graph.test/v1.0",
      token: async () => "t",
      retries: 0,
      log: () => undefined,
      fetch: async (url) => (url.includes("joinedTeams") ? new Response(JSON.stringify({ error: { code } }), { status, headers: { "content-type": "application/json" } }) : new Response("{}", { headers: { "content-type": "application/json" } })),
    });
    const caps = await probeCapabilities(graph, capabilities({ tenantId: "t-1", scopes: all }));
    expect(caps).toMatchObject(want);
  });
});
