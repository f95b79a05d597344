// The personal, time and team documents written against the mock Graph server.
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { memoryKv, useGraphMock } from "../../test/graphMock";
import type { Capabilities } from "../graph/capabilities";
import { executors } from "../engine/run";
import type { Operation } from "../engine/queue";
import { readDoc, setupPath } from "../graph/docs";
import "./executors";
import { writeJoinMark, writeRoster } from "./roster";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
const appFile = async (name: string) => JSON.parse((await mock.server.control("GET", `file?path=${encodeURIComponent(`/Apps/tolvenar Doraduza/${name}`)}`)).content);
const run = (kind: string, ref: string, state: AppState) =>
  executors.get(kind)!({ key: `${kind}:${ref}`, kind, ref, id: "op-1", createdAt: 0, attempts: 0, waits: 0, nextAt: 0 } as unknown as Operation, { state, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities, kv: memoryKv(), appVersion: "1.0.0" });
const seed = (files: unknown[]) => mock.server.control("POST", "seed", { reset: true, users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }], files });
const me = (): AppState => ({ ...emptyState(), me: "u-me" });

beforeEach(() => seed([]));

it("the time document keeps another device's activity and a key of a newer version", async () => {
  await seed([{ drive: "me", in: "approot", path: "/zeiten.json", content: { format: 1, future: "x", activities: [{ id: "a2", userId: "u-me", projectId: "p", start: "2026-12-17T08:00:00Z", end: "2026-12-17T09:00:00Z" }] } }]);
  const s = me();
  s.activities.push({ id: "a1", userId: "u-me", projectId: "p", start: "2026-12-17T10:00:00Z" });
  expect((await run("doc.time", "time", s)).result).toBe("done");
  const doc = await appFile("zeiten.json");
  expect([doc.future, doc.activities.map((a: any) => a.id)]).toEqual(["x", ["a2", "a1"]]);
});

it("the personal document lays my settings over the stored one, other devices' keys kept", async () => {
  await seed([{ drive: "me", in: "approot", path: "/einstellungen.json", content: { format: 2, "setup.theme": "light", "device.d9": { id: "d9", lastSeen: 1 }, future: 1 } }]);
  const s = me();
  s.personalSetup = { "u-me": { theme: "dark" } };
  expect((await run("doc.personal", "personal", s)).result).toBe("done");
  expect(await appFile("einstellungen.json")).toEqual({ format: 2, "setup.theme": "dark", "device.d9": { id: "d9", lastSeen: 1 }, future: 1 });
});

it("a stored document that does not parse, or of a newer format, is not written over", async () => {
  for (const content of ["{ kaputt", { format: 2, activities: [] }]) {
    await seed([{ drive: "me", in: "approot", path: "/zeiten.json", content }]);
    await mock.server.control("DELETE", "log");
    expect((await run("doc.time", "time", me())).result).toBe("failed");
    expect((await mock.server.control<any[]>("GET", "log")).filter((l) => l.method === "PUT")).toEqual([]);
  }
});

describe("the setup document", () => {
  const TEAM = "/.tolvenar/einrichtung.json";
  const stored = async () => JSON.parse((await mock.server.control("GET", `file?drive=${encodeURIComponent("group:g-team")}&path=${encodeURIComponent(TEAM)}`)).content);
  const state = (numberScheme: string) => {
    const s = me();
    s.setup = { teamId: "g-team", numberScheme, region: "de" };
    s.company = { ...s.company, name: "Firma" };
    s.templates.push({ id: "tpl", name: "Angebot" });
    return s;
  };
  const seedTeam = (content: unknown) =>
    mock.server.control("POST", "seed", { reset: true, users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }], groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: [] }], files: content ? [{ drive: "group:g-team", path: TEAM, content }] : [] });

  it("is written in the company form into the team's library, and read back by the pull's reader", async () => {
    await seedTeam(null);
    const kv = memoryKv();
    const ex = executors.get("doc.setup")!;
    const ctx = { state: state("A"), graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities, kv, appVersion: "1.0.0" };
    const out = await ex({ key: "doc.setup:setup", kind: "doc.setup", ref: "setup" } as Operation, ctx);
    expect(out.result).toBe("done");
    expect(await stored()).toEqual({ format: 1, company: { name: "Firma", domain: "", teamName: "", sharedMailbox: "" }, setup: { teamId: "g-team", numberScheme: "A", region: "de" }, templates: [{ id: "tpl", name: "Angebot" }] });
  });

  it("on 412: a colleague's change of another key is merged, of the same key is a conflict", async () => {
    await seedTeam({ format: 1, setup: { teamId: "g-team", numberScheme: "A", region: "de" }, templates: [{ id: "tpl", name: "Angebot" }] });
    const kv = memoryKv();
    const ex = executors.get("doc.setup")!;
    const op = { key: "doc.setup:setup", kind: "doc.setup", ref: "setup" } as Operation;
    const ctx = (s: AppState) => ({ state: s, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities, kv, appVersion: "1.0.0" });
    expect((await ex(op, ctx(state("A")))).result).toBe("done");
    // a colleague changes the region; my number scheme goes over it, the first put meets a 412
    const theirs = await stored();
    await mock.server.control("POST", "seed", { files: [{ drive: "group:g-team", path: TEAM, content: { ...theirs, setup: { ...theirs.setup, region: "at" } } }] });
    await mock.server.control("POST", "script", { method: "PUT", path: "*einrichtung.json*", status: 412 });
    expect((await ex(op, ctx(state("B")))).result).toBe("done");
    expect((await stored()).setup).toEqual({ teamId: "g-team", numberScheme: "B", region: "at" });
    // both change the number scheme: a clash
    const now = await stored();
    await mock.server.control("POST", "seed", { files: [{ drive: "group:g-team", path: TEAM, content: { ...now, setup: { ...now.setup, numberScheme: "X" } } }] });
    const clash = await ex(op, ctx({ ...state("C"), setup: { teamId: "g-team", numberScheme: "C", region: "at" } }));
    expect(clash.result).toBe("conflict");
    expect((await stored()).setup.numberScheme).toBe("X");
  });
});

it("the team document lands beside the project document", async () => {
  await seed([{ drive: "me", path: "/Projekte/Haus/.tolvenar/projekt.json", content: { format: 1, id: "p1" } }]);
  const folder = (await mock.client(ANNA).request({ path: "/me/drive/root:/Projekte/Haus" })).body;
  const s = me();
  s.contacts.push({ id: "c1", name: "Kunde", emails: ["k@x.test"], phones: [], ownerId: "u-me", status: "confirmed", projectIds: ["p1"] });
  s.doraduza.push({ id: "p1", name: "Haus", roles: [], stamps: { a: 1 }, graph: { id: "doc", extra: { folderId: folder.id, driveId: folder.parentReference.driveId } } });
  expect((await run("project.team", "p1", s)).result).toBe("done");
  const team = JSON.parse((await mock.server.control("GET", `file?path=${encodeURIComponent("/Projekte/Haus/.tolvenar/projekt-team.json")}`)).content);
  expect(team).toEqual({ format: 1, contacts: { c1: { name: "Kunde", emails: ["k@x.test"], phones: [] } }, stamps: { a: 1 } });
});

describe("the company team's roster", () => {
  const members = [{ userId: "u-ben", displayName: "Ben", email: "ben@firma.test", roles: [] }, { userId: "u-anna", displayName: "Anna", email: ANNA, roles: ["owner"] }];
  const roster = async () => JSON.parse((await mock.server.control("GET", `file?drive=group:g-team&path=${encodeURIComponent("/.tolvenar/mitarbeiter.json")}`)).content);
  beforeEach(() => mock.server.control("POST", "seed", { groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"] }], files: [{ drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1 } }] }));

  it("is written from the member list read, and not again while it holds the same people", async () => {
    const snap = { members, setup: { anchor: "team:g-team", roster: null } } as never;
    expect(await writeRoster({ graph: mock.client(ANNA), snap })).toBe(true);
    const doc = await roster();
    expect(doc.members.map((m: any) => [m.userId, m.roles])).toEqual([["u-anna", ["owner"]], ["u-ben", []]]);
    const read = await readDoc(mock.client(ANNA), setupPath("team:g-team", "mitarbeiter.json"));
    expect(await writeRoster({ graph: mock.client(ANNA), snap: { members: [...members].reverse(), setup: { anchor: "team:g-team", roster: read } } as never })).toBe(false);
  });

  it("my join mark is written once where the marks do not name me", async () => {
    const snap = (joined: string[]) => ({ me: { id: "u-anna" }, setup: { anchor: "team:g-team", roster: null, joined } }) as never;
    expect(await writeJoinMark({ graph: mock.client(ANNA), snap: snap(["u-ben"]) }, 7)).toBe(true);
    const mark = await mock.server.control("GET", `file?drive=group:g-team&path=${encodeURIComponent("/.tolvenar/verbunden/u-anna.json")}`);
    expect(JSON.parse(mark.content)).toEqual({ at: 7 });
    expect(await writeJoinMark({ graph: mock.client(ANNA), snap: snap(["u-ben", "u-anna"]) })).toBe(false);
  });
});
