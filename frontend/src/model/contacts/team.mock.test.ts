// The membership pass over "personen.json" against the mock Graph server.
import { beforeEach, expect, it, vi } from "vitest";

import * as log from "../../frame/log";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { addToTeam, deviceKey, teamPass, type TeamPassInput } from "./team";

const mock = useGraphMock();
const ANNA = "11111111-1111-4111-8111-111111111111";
const BEN = "22222222-2222-4222-8222-222222222222";
const OWNER = "33333333-3333-4333-8333-333333333333";
let anna: GraphHttp;
let owner: GraphHttp;
const input = (more: Partial<TeamPassInput> = {}): TeamPassInput => ({ anchor: "team:g-team", team: { id: "g-team", name: "Firma" }, me: { id: ANNA, name: "Anna", mail: "anna@firma.test" }, mayManage: false, now: new Date("2026-12-17T09:00:00Z"), ...more });
const doc = async () => JSON.parse((await mock.server.control<{ content: string }>("GET", "file?drive=group:g-team&path=.tolvenar/personen.json")).content);

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", {
    users: [
      { id: ANNA, displayName: "Anna", mail: "anna@firma.test" },
      { id: BEN, displayName: "Ben", mail: "ben@firma.test" },
      { id: OWNER, displayName: "Olga", mail: "olga@firma.test" },
    ],
    groups: [{ id: "g-team", displayName: "Firma", owners: [OWNER], members: [], team: true }],
    files: [{ drive: "group:g-team", path: ".tolvenar/personen.json", content: { format: 1, people: { [BEN]: { name: "Ben", request: { kind: "team", teamId: "g-team", team: "Firma", at: "2026-12-01T00:00:00Z" } } } } }],
  });
  anna = mock.client("anna@firma.test");
  owner = mock.client("olga@firma.test");
});

it("records the user's request, tells the owner once in a chat, and marks it done once a member", async () => {
  const first = await teamPass(anna, input());
  expect(first.written).toBe(true);
  expect((await doc()).people[ANNA]).toMatchObject({ name: "Anna", mail: "anna@firma.test", request: { kind: "team", teamId: "g-team", notified: { to: [OWNER] } } });
  const chats = (await mock.server.control<any[]>("GET", "log")).filter((l) => l.method === "POST" && /^\/chats/.test(l.path));
  expect(chats.map((l) => l.path.replace(/\/chats\/[^/]+/, "/chats/<id>"))).toEqual(["/chats", "/chats/<id>/messages"]);

  expect((await teamPass(anna, input(), undefined)).written).toBe(false);
  expect(await teamPass(anna, input({ knownEtag: (await teamPass(anna, input())).etag }))).toMatchObject({ written: false, doc: null });

  expect(await addToTeam(owner, "g-team", ANNA, false)).toBe(true);
  await teamPass(anna, input());
  expect((await doc()).people[ANNA].request.done).toMatchObject({ by: ANNA });
  expect((await mock.server.control<any[]>("GET", "log")).filter((l) => l.method === "POST" && l.path === "/chats")).toHaveLength(1);
});

it("lets a manager mark others' requests done once they are members", async () => {
  await addToTeam(owner, "g-team", BEN, false);
  await teamPass(owner, input({ me: { id: OWNER, name: "Olga", mail: "olga@firma.test" }, mayManage: true }));
  expect((await doc()).people[BEN].request.done).toMatchObject({ by: OWNER });
});

it("gives up after four changed eTags with the log line, and never adds a non-directory id", async () => {
  const warn = vi.spyOn(log, "appLog");
  await mock.server.control("POST", "script", { method: "PUT", path: "*personen.json*", status: 412, times: 4 });
  expect((await teamPass(anna, input())).written).toBe(false);
  expect(warn).toHaveBeenCalledWith("warn", "personen", "personen.json ändert sich gerade (4× 409/412) – nächster Abgleich");
  expect((await mock.server.control<any[]>("GET", "log")).filter((l) => l.method === "POST" && l.path === "/chats")).toHaveLength(1);
  expect(await addToTeam(owner, "g-team", "ben@firma.test", false)).toBe(false);
  warn.mockRestore();
});

it("makes device keys of g-, 8 random and 4 time characters", () => {
  expect(deviceKey(36 ** 5 + 5, () => 0.5)).toMatch(/^g-i{8}[0-9a-z]{4}$/);
});
