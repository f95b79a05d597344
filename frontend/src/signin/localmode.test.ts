import { describe, expect, it } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";

installMemoryStorage();
const { localState, personalLocation, initials } = await import("./localmode");
const { mayEditTemplates, mayCreateProjects } = await import("../model/projects/ops");

const text = (k: string) => ({ "localMode.companyName": "Mein Unternehmen", "common.inbox": "Posteingang" })[k] ?? k;
const info = { deviceId: "dev1", userName: "anna.berg", hostName: "buero-pc", platform: "linux" };
const od = { kind: "onedrive", label: "OneDrive", path: "/home/anna/OneDrive" };
const sp = { kind: "sharepoint", label: "Firma", path: "/home/anna/Firma - Dokumente", url: "https://x.sharepoint.com/sites/p/Docs" };

describe("local state", () => {
  it.each([
    ["the OneDrive folder first", [sp, od], "/home/anna/OneDrive"],
    ["else the first sync folder", [sp], "/home/anna/Firma - Dokumente"],
    ["none without a sync folder", [], null],
  ])("personal files: %s", (_n, roots, want) => {
    expect(personalLocation(roots)).toBe(want);
    const root = localState({ info, syncRoots: roots, text, now: 0 }).fileRoots[0];
    expect(root.id).toBe("root:personal:u-local");
    expect(root.localPaths).toEqual(want ? { dev1: want } : {});
  });

  it.each([
    ["the user name", info, "anna.berg"],
    ["else the host name", { ...info, userName: "" }, "buero-pc"],
    ["else the company name", { ...info, userName: " ", hostName: undefined }, "Mein Unternehmen"],
  ])("the person is named by %s", (_n, i, name) => {
    const s = localState({ info: i, syncRoots: [], text, now: 0 });
    expect(s.people).toEqual([{ id: "u-local", name, initials: initials(name), email: "", title: "" }]);
  });

  it("lets its only person edit templates and create projects", () => {
    const s = localState({ info, syncRoots: [], text, now: 0 });
    expect([mayEditTemplates(s), mayCreateProjects(s)]).toEqual([true, true]);
  });

  it("holds the company, the personal mailbox with its six folders and this device", () => {
    const s = localState({ info, syncRoots: [od], text, now: Date.UTC(2026, 0, 1) });
    expect([s.me, s.signedIn, s.company.name]).toEqual(["u-local", true, "Mein Unternehmen"]);
    expect(s.mailboxes.map((m) => [m.id, m.address])).toEqual([["mb-local", ""]]);
    expect(s.mailFolders.map((f) => f.id)).toEqual(["inbox", "drafts", "sent", "archive", "trash", "projects"].map((k) => `mb-local:${k}`));
    expect(s.mailFolders[0].name).toBe("Posteingang");
    expect(s.devices).toEqual([{ id: "dev1", userId: "u-local", name: "buero-pc", platform: "linux", syncs: [{ url: "", localPath: od.path }], lastSeen: "2026-01-01T00:00:00.000Z" }]);
  });

  it.each([
    ["Anna Berg", "AB"],
    ["anna.berg", "AB"],
    ["anna", "AN"],
    ["", ""],
  ])("initials of %j", (name, want) => expect(initials(name)).toBe(want));
});

describe("starting locally", () => {
  it("after a sign-out the same local workspace comes back, with what was made in it", async () => {
    const { createStateStore } = await import("../state/store");
    const { startLocal, signOutOf } = await import("./index");
    const store = createStateStore();
    const deps = { info, syncRoots: async () => [od], store, now: () => new Date(0) };
    await startLocal(deps);
    store.mutate("Projekt", (d) => void d.doraduza.push({ id: "p1", name: "Haus" }));
    signOutOf(store);
    expect(store.getState().signedIn).toBe(false);
    await startLocal({ ...deps, syncRoots: async () => { throw new Error("not asked again"); } });
    expect([store.getState().signedIn, store.getState().doraduza.map((p) => p.id), store.getMode()]).toEqual([true, ["p1"], "local"]);
  });
});
