import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../../state/store";
import { setupPath } from "../../../sync/graph/docs";
import { useGraphMock } from "../../../test/graphMock";
import { diffRows, valueText } from "./compare";
import { applyValues, backupName, joinSetup, PROPOSALS_FILE, sendProposal, settleProposal, type JoinDeps } from "./join";

describe("comparing setups", () => {
  it.each([
    [null, "stand.join.missing"],
    ["", "stand.join.missing"],
    [true, "common.yes"],
    [7, "7"],
    ["x".repeat(41), `${"x".repeat(39)}…`],
    ["x".repeat(40), "x".repeat(40)],
    [["a", "b", "c"], "a, b, c"],
    [["a", "b", "c", "d"], "4"],
    [{ pattern: "P-{n}" }, "P-{n}"],
    [{ foo: 1 }, "stand.join.present"],
  ])("%j is shown as %s", (v, want) => expect(valueText(v)).toBe(want));

  it("one row per label; never-compared keys and equal values give none", () => {
    const mine = { numberScheme: "A", region: "de", currency: "EUR", steward: { id: "me" }, teamId: "t1", modules: ["x"], zzz: 1 };
    const company = { numberScheme: "B", region: "at", currency: "EUR", steward: { id: "other" }, teamId: "t2", modules: ["x"] };
    const rows = diffRows(mine, company);
    expect(rows.map((r) => [r.key, r.label])).toEqual([
      ["setup.numberScheme", "stand.join.label.numberScheme"],
      ["setup.region", "stand.join.label.region"],
      ["setup.zzz", "stand.join.label.other"],
    ]);
    expect(diffRows({ region: "de", holidays: ["a"] }, {})[0].key).toBe("setup.region,setup.holidays");
  });

  it("templates match by name, ignoring ids and times", () => {
    const company = { templates: [{ id: "c1", name: "Angebot", body: "x", createdAt: 1 }] };
    const same = { templates: [{ id: "m1", name: " angebot ", body: "x", createdAt: 2 }] };
    const changed = { templates: [{ id: "m1", name: "Angebot", body: "y" }, { id: "m2", name: "Neu", body: "z" }] };
    expect(diffRows(same, company)).toEqual([]);
    expect(diffRows(changed, company).map((r) => [r.key, r.mine, r.company])).toEqual([
      ["templates.m1", "stand.join.changed", "stand.join.present"],
      ["templates.m2", "stand.join.present", "stand.join.missing"],
    ]);
  });

  it('a template kept as "mine" replaces the company\'s of that name and keeps its id; a taken id gets a suffix', () => {
    const company = { templates: [{ id: "c1", name: "Angebot", body: "x" }, { id: "m2", name: "Alt" }] };
    const mine = { templates: [{ id: "m1", name: "Angebot", body: "y" }, { id: "m2", name: "Neu" }], steward: { id: "me" } };
    const out = applyValues(company, mine, ["templates.m1", "templates.m2", "setup.steward"], 36 ** 2);
    expect(out.templates).toEqual([{ id: "c1", name: "Angebot", body: "y" }, { id: "m2", name: "Alt" }, { id: "m2-100", name: "Neu" }]);
    expect(out.steward).toBeUndefined();
  });

  it("the backup is named by its UTC time", () => {
    expect(backupName(Date.UTC(2026, 11, 17, 9, 5, 3))).toBe("einrichtung-sicherung-2026-12-17-09-05-03.json");
  });
});

describe("against the mock Graph server", () => {
  const mock = useGraphMock();
  let anchor: string;
  beforeEach(async () => {
    await mock.server.control("POST", "reset");
    const made = await mock.server.control("POST", "seed", {
      users: [
        { id: "u-anna", displayName: "Anna", mail: "anna@firma.test" },
        { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" },
      ],
      groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: ["u-ben"] }],
      files: [{ drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, numberScheme: "B", origin: { at: "o1" } } }],
    });
    void made;
    anchor = "team:g-team";
  });

  it("two people proposing at the same moment both end up in the proposals file", async () => {
    const anna = mock.client("anna@firma.test");
    const ben = mock.client("ben@firma.test");
    // the first write of each meets the other's: one 412 in between
    await mock.server.control("POST", "script", { method: "PUT", path: "*vorschlaege.json*", status: 412 });
    const [a, b] = await Promise.all([
      sendProposal(anna, anchor, { id: "u-anna", email: "Anna@Firma.test", name: "Anna" }, { "setup.numberScheme": "A" }, ["Projektnummern"], 1),
      sendProposal(ben, anchor, { id: "u-ben", email: "ben@firma.test", name: "Ben" }, { "setup.region": "at" }, ["Region"], 2),
    ]);
    expect([a, b]).toEqual(["ok", "ok"]);
    const file = await mock.server.control("GET", `file?drive=${encodeURIComponent("group:g-team")}&path=${encodeURIComponent(`/.tolvenar/${PROPOSALS_FILE}`)}`);
    expect(Object.keys(JSON.parse(file.content).proposals).sort()).toEqual(["anna@firma.test", "ben@firma.test"]);
  });

  it("a proposals file of a newer format is not written over", async () => {
    await mock.server.control("POST", "seed", { files: [{ drive: "group:g-team", path: `/.tolvenar/${PROPOSALS_FILE}`, content: { format: 2, proposals: {} } }] });
    await expect(sendProposal(mock.client("anna@firma.test"), anchor, { id: "u-anna", email: "anna@firma.test", name: "Anna" }, {}, [], 1)).rejects.toThrow(/format 2/);
  });

  function deps(state: AppState, afterSync: (s: AppState) => void): JoinDeps & { state: AppState } {
    const d = {
      state,
      graph: mock.client("anna@firma.test"),
      getState: () => d.state,
      change: (_l: string, recipe: (s: AppState) => void) => {
        const next = structuredClone(d.state);
        recipe(next);
        d.state = next;
      },
      syncNow: async () => afterSync(d.state),
      now: () => Date.UTC(2026, 11, 17),
    };
    return d;
  }
  const mineState = () => {
    const s = emptyState();
    s.me = "u-anna";
    s.people.push({ id: "u-anna", name: "Anna", email: "anna@firma.test" });
    (s as any).setup = { numberScheme: "A", completedBy: "u-anna", origin: { at: "mine" }, doraduzaStorage: { driveId: "d-own" } };
    return s;
  };
  const company = { format: 1, numberScheme: "B", origin: { at: "o1" }, doraduzaStorage: { driveId: "d-firma", itemId: "i1" } };

  it("a join whose setup is not in force after the synchronisation changes nothing and says so", async () => {
    const d = deps(mineState(), () => undefined);
    const out = await joinSetup({ anchor, company, companyName: "Firma", keep: [], propose: { paths: [], labels: [] } }, d);
    expect(out).toEqual({ result: "failed", error: "notJoined" });
    expect((d.state.setup as any).doraduzaStorage).toEqual({ driveId: "d-own" });
    // the backup was made before the switch
    expect(((d.state.personalSetup as any)["u-anna"].setupBackups[0].path as string).startsWith("approot:einrichtung-sicherung-")).toBe(true);
  });

  it("a join whose synchronisation could not read Microsoft 365 changes nothing and says why", async () => {
    const d = deps(mineState(), () => undefined);
    d.syncNow = async () => ({ ok: false, stopped: "offline" });
    const out = await joinSetup({ anchor, company, companyName: "Firma", keep: [], propose: { paths: [], labels: [] } }, d);
    expect(out).toEqual({ result: "failed", error: "unread" });
    expect((d.state.setup as any).doraduzaStorage).toEqual({ driveId: "d-own" });
  });

  it('a join keeps "mine" in the company\'s setup document', async () => {
    const d = deps(mineState(), (s) => {
      (s as any).setup = { ...company };
      (s as any).graph = { docs: { setup: { anchor } } };
    });
    const out = await joinSetup({ anchor, company, companyName: "Firma", keep: ["setup.numberScheme"], propose: { paths: [], labels: [] } }, d);
    expect(out).toMatchObject({ result: "joined" });
    expect((d.state.setup as any).numberScheme).toBe("A");
    const doc = await mock.client("ben@firma.test").request({ path: `${setupPath(anchor)}:/content`, responseType: "text" });
    // written in the company document's form, converted from the flat one it found
    expect(JSON.parse(doc.body)).toMatchObject({ format: 1, setup: { numberScheme: "A", origin: { at: "o1" } } });
  });

  it("the steward applies a proposal into the company document; a key never carried over stays", async () => {
    await mock.server.control("POST", "seed", {
      files: [
        { drive: "group:g-team", path: "/.tolvenar/einrichtung.json", content: { format: 1, company: { name: "Firma" }, setup: { numberScheme: "B", steward: { id: "u-anna" } }, templates: [] } },
        { drive: "group:g-team", path: `/.tolvenar/${PROPOSALS_FILE}`, content: { format: 1, proposals: { "ben@firma.test": { by: { id: "u-ben" }, at: "x", values: { "setup.numberScheme": "C", "setup.steward": { id: "u-ben" } } }, "x@firma.test": { at: "y", values: {} } } } },
      ],
    });
    const s = emptyState();
    s.me = "u-anna";
    (s as any).setup = { numberScheme: "B", steward: { id: "u-anna" } };
    const d = deps(s, () => undefined);
    expect(await settleProposal(d, anchor, "ben@firma.test", { values: { "setup.numberScheme": "C", "setup.steward": { id: "u-ben" } } }, true)).toBe("ok");
    const read = async (name: string) => JSON.parse((await mock.server.control("GET", `file?drive=${encodeURIComponent("group:g-team")}&path=${encodeURIComponent(`/.tolvenar/${name}`)}`)).content);
    expect((await read("einrichtung.json")).setup).toEqual({ numberScheme: "C", steward: { id: "u-anna" } });
    expect(Object.keys((await read(PROPOSALS_FILE)).proposals)).toEqual(["x@firma.test"]);
    expect((d.state.setup as any).numberScheme).toBe("C");
  });
});
