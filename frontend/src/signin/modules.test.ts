import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../test/workspace";
import { licenceHint, setModuleOp, setTabHiddenOp, tabShown } from "./modules";

useFixedDate(new Date(2026, 11, 17, 12));
const ALL = ["files", "mail", "tasks", "chat"];

describe("which tabs show", () => {
  it.each([
    ["nothing decided", {}, { tasks: true, chat: true, files: true }],
    ["chat off for the company", { setup: { id: "setup", modules: { chat: false } } }, { tasks: true, chat: false, files: true }],
    ["chat not in the licence", { graph: { available: { chat: false } } }, { chat: false }],
    ["the company's choice over the licence", { setup: { id: "setup", modules: { chat: true } }, graph: { available: { chat: false } } }, { chat: true }],
    ["tasks hidden by me", { personalSetup: { u1: { id: "u1", hiddenTabs: ["tasks"] } } }, { tasks: false, chat: true }],
    ["tasks hidden by someone else", { personalSetup: { u2: { id: "u2", hiddenTabs: ["tasks"] } } }, { tasks: true }],
  ])("%s", (_n, extra, want) => {
    const s = workspace(extra as never).get();
    for (const [tab, shown] of Object.entries(want)) expect(tabShown(s, tab), tab).toBe(shown);
  });

  it("switching a module off and on again", () => {
    const w = workspace();
    expect(w.run(setModuleOp, { module: "chat", on: false }).ok).toBe(true);
    expect(tabShown(w.get(), "chat")).toBe(false);
    expect(w.get().setup).toMatchObject({ modules: { tasks: true, chat: false, notes: true, time: true, insights: true } });
    expect(w.run(setModuleOp, { module: "chat", on: false }).ok).toBe(false);
    expect(w.run(setModuleOp, { module: "chat", on: true }).ok).toBe(true);
    expect(tabShown(w.get(), "chat")).toBe(true);
    expect(w.run(setModuleOp, { module: "mail", on: false }).ok).toBe(false);
  });

  it.each([
    ["an optional tab hides", "chat", ALL, true, null],
    ["a fixed tab does not", "files", ALL, false, "Dieser Reiter lässt sich nicht ausblenden"],
    ["the last one stays", "tasks", ["tasks", "chat"], false, "Ein Reiter bleibt mindestens sichtbar"],
  ])("%s", (_n, tab, tabs, ok, reason) => {
    const w = workspace({ personalSetup: { u1: { id: "u1", hiddenTabs: ["chat"].filter((x) => tabs.length === 2 && x === "chat") } } } as never);
    const r = w.run(setTabHiddenOp, { tab, hidden: true, tabs });
    expect([r.ok, r.ok ? null : r.reason]).toEqual([ok, reason]);
    if (ok) expect(tabShown(w.get(), tab)).toBe(false);
  });

  it.each([
    [{ graph: { available: { chat: false } } }, "nicht in der Lizenz"],
    [{ graph: { available: { chat: true } } }, "aus der Lizenz"],
    [{ setup: { id: "setup", modules: { chat: false } }, graph: { available: { chat: true } } }, null],
    [{}, null],
  ])("the licence hint %#", (extra, want) => expect(licenceHint(workspace(extra as never).get(), "chat")).toBe(want));
});
