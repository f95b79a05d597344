import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke: vi.fn() }));
vi.mock("../model/files/blobs", () => ({ putBlob: async () => undefined, getBlob: async () => null }));
// where the message's folder button leads
const route = vi.hoisted(() => ({ navigate: vi.fn(), openProject: vi.fn() }));
vi.mock("../frame/route", async (orig) => ({ ...(await orig<typeof import("../frame/route")>()), ...route }));

import { applyLanguage } from "../frame/texts/texte";
import { apiWorkspace } from "../api/testing";
import { uiStore } from "../frame/ui";
import { listDefinitions, saveFromCode } from "./definitions";
import { noticeView, runAutomation, runsOf, type StoredNotice } from "./engine";

const code = (body: string) =>
  `export const manifest = { name: "Probe", trigger: { manual: "project" }, permissions: ["tasks.write"] };\nexport default async function (event, tn, settings) {\n${body}\n}`;

// One project with folders "Pläne/2026" and a trashed "Alt", a second project with "Pläne", the
// company's "Vorlagen", my own "Ablage" and someone else's.
async function setup(body: string) {
  const w = apiWorkspace();
  const P = w.projectId;
  w.store.mutate("x", (d) => {
    d.doraduza.push({ id: "p2", name: "Zweit", number: "26-002", ownerId: "u1" } as never);
    d.fileRoots.push({ id: "root-co", kind: "company" }, { id: "root-me", kind: "personal", ownerId: "u1" }, { id: "root-ben", kind: "personal", ownerId: "u2" });
    d.files.push(
      { id: "fo1", rootId: `root:${P}`, parentId: null, name: "Pläne", kind: "folder" },
      { id: "fo2", rootId: `root:${P}`, parentId: "fo1", name: "2026", kind: "folder" },
      { id: "fo3", rootId: `root:${P}`, parentId: null, name: "Alt", kind: "folder", trashedAt: "2026-01-01T00:00:00Z" },
      { id: "fp2", rootId: "root:p2", parentId: null, name: "Pläne", kind: "folder" },
      { id: "fc1", rootId: "root-co", parentId: null, name: "Vorlagen", kind: "folder" },
      { id: "fb1", rootId: "root-ben", parentId: null, name: "Ablage", kind: "folder" },
      { id: "fm1", rootId: "root-me", parentId: null, name: "Ablage", kind: "folder" },
    );
  });
  const saved = await saveFromCode(code(body), "personal", "u1", {}, w.store);
  if (!saved.ok) throw new Error(saved.problems.join());
  const l = listDefinitions(w.get())[0];
  return { ...w, P, l, run: () => runAutomation(l, { target: { kind: "project", id: P }, on: w.store }) };
}

beforeEach(async () => {
  await applyLanguage("en");
  route.navigate.mockReset();
  route.openProject.mockReset();
});

const P = "@P";
type Case = [string, string, unknown, { text: string; level?: string; action: string | null; second?: string | null }, unknown?];

describe("a run's notice: what is kept and the message after the run", () => {
  it.each<Case>([
    ["no options", `tn.notify("  Plan \\n abgelegt ");`, { text: "Plan abgelegt", error: false }, { text: "Probe: Plan abgelegt", action: null }],
    ["level error", `tn.notify("Kein Zugriff", { level: "error" });`, { text: "Kein Zugriff", error: true }, { text: "Probe reports an error: Kein Zugriff", level: "error", action: null }],
    ["a level of another kind", `tn.notify("Hm", { level: "warn" });`, { text: "Hm", error: false }, { text: "Probe: Hm", action: null }],
    ["a folder path in the event's project", `tn.notify("Abgelegt", { folder: "/Pläne/2026/" });`, { text: "Abgelegt", error: false, folder: { rootId: `root:${P}`, folderId: "fo2" } }, { text: "Probe: Abgelegt", action: "Open folder" }, ["openProject", P, { tab: "files", item: "fo2" }]],
    ["a path with backslashes", `tn.notify("Abgelegt", { folder: "Pläne\\\\2026" });`, { text: "Abgelegt", error: false, folder: { rootId: `root:${P}`, folderId: "fo2" } }, { text: "Probe: Abgelegt", action: "Open folder" }, ["openProject", P, { tab: "files", item: "fo2" }]],
    ["a path in another case", `tn.notify("Abgelegt", { folder: "pläne/2026" });`, { text: "Abgelegt", error: false, folder: { rootId: `root:${P}`, folderId: "fo2" } }, { text: "Probe: Abgelegt", action: "Open folder" }, ["openProject", P, { tab: "files", item: "fo2" }]],
    ["the project's top", `tn.notify("Oben", { folder: "/" });`, { text: "Oben", error: false, folder: { rootId: `root:${P}`, folderId: null } }, { text: "Probe: Oben", action: "Open folder" }, ["openProject", P, { tab: "files", item: null }]],
    ["{path, projectId, area} of another project", `tn.notify("Dort", { level: "error", folder: { path: "Pläne", projectId: "p2", area: "project" } });`, { text: "Dort", error: true, folder: { rootId: "root:p2", folderId: "fp2" } }, { text: "Probe reports an error: Dort", level: "error", action: "Open folder" }, ["openProject", "p2", { tab: "files", item: "fp2" }]],
    ["{path, area} of the company", `tn.notify("Vorlage", { folder: { path: "Vorlagen", area: "company" } });`, { text: "Vorlage", error: false, folder: { rootId: "root-co", folderId: "fc1" } }, { text: "Probe: Vorlage", action: "Open folder" }, ["navigate", { scope: "company", projectId: null, tab: "files", item: "fc1" }]],
    ["{path, area} of my own files, not another's", `tn.notify("Meins", { folder: { path: "Ablage", area: "personal" } });`, { text: "Meins", error: false, folder: { rootId: "root-me", folderId: "fm1" } }, { text: "Probe: Meins", action: "Open folder" }, ["navigate", { scope: "personal", projectId: null, tab: "files", item: "fm1" }]],
    ["a folder that does not exist", `tn.notify("Weg", { folder: "Pläne/2027" });`, { text: "Weg", error: false }, { text: "Probe: Weg", action: null }],
    ["a folder in the trash", `tn.notify("Weg", { folder: "Alt" });`, { text: "Weg", error: false }, { text: "Probe: Weg", action: null }],
    ["a project that does not exist", `tn.notify("Weg", { folder: { path: "Pläne", projectId: "p9" } });`, { text: "Weg", error: false }, { text: "Probe: Weg", action: null }],
    ["a failed run with a notice and its folder", `tn.notify("Teil", { folder: "Pläne" }); throw new Error("kaputt");`, { text: "Teil", error: false, folder: { rootId: `root:${P}`, folderId: "fo1" } }, { text: "Probe: failed – kaputt (Teil)", level: "error", action: "Show", second: "Open folder" }, ["openProject", P, { tab: "files", item: "fo1" }]],
    ["a failed run without a notice", `throw new Error("kaputt");`, undefined, { text: "Probe: failed – kaputt", level: "error", action: "Show", second: null }],
    ["changes without a notice", `await tn.task_create({ projectId: event.project.id, title: "Neu" });`, undefined, { text: "Probe: done", action: "Undo run" }],
  ])("%s", async (_name, body, want, message, opens) => {
    const w = await setup(body);
    const fill = (v: unknown) => JSON.parse(JSON.stringify(v ?? null).replaceAll(P, w.P));
    const run = await w.run();
    expect(run.notice ?? null).toEqual(fill(want));
    expect(runsOf(w.get(), w.l.def.id)[0].notice ?? null).toEqual(fill(want));
    const shown = uiStore.get().toasts.at(-1)!;
    expect({ text: shown.text, level: shown.level, action: shown.action?.label ?? null, second: shown.second?.label ?? null }).toEqual({ level: undefined, second: null, ...message });
    const folderButton = [shown.action, shown.second].find((a) => a?.label === "Open folder");
    if (opens) {
      folderButton!.run();
      const [fn, ...args] = fill(opens) as ["navigate" | "openProject", ...unknown[]];
      expect(route[fn]).toHaveBeenCalledWith(...args);
    } else expect(folderButton).toBeUndefined();
  });

  it("says an error notice in German as an error too", async () => {
    await applyLanguage("de");
    const w = await setup(`tn.notify("Kein Zugriff", { level: "error" });`);
    await w.run();
    expect(uiStore.get().toasts.at(-1)).toMatchObject({ text: "Probe meldet einen Fehler: Kein Zugriff", level: "error" });
  });

  it.each<[string, (P: string) => StoredNotice, unknown]>([
    ["an old error notice with its folder", (p) => ({ text: "Alt", level: "error", folder: { path: "Pläne/2026", projectId: p } }), { text: "Alt", error: true, folder: { rootId: "root:@P", folderId: "fo2" } }],
    ["an old notice whose folder is gone", (p) => ({ text: "Alt", folder: { path: "Fehlt", projectId: p } }), { text: "Alt", error: false }],
    ["an old notice without project", () => ({ text: "Alt", folder: { path: "Pläne" } }), { text: "Alt", error: false }],
    ["an old plain notice", () => ({ text: "Alt" }), { text: "Alt", error: false }],
    ["a notice kept now", () => ({ text: "Neu", error: true, folder: { rootId: "root-co", folderId: "fc1" } }), { text: "Neu", error: true, folder: { rootId: "root-co", folderId: "fc1" } }],
  ])("reads %s as it is shown", async (_name, stored, want) => {
    const w = await setup("");
    const n = stored(w.P);
    const kept = JSON.stringify(n);
    expect(noticeView(w.get(), n)).toEqual(JSON.parse(JSON.stringify(want).replaceAll("@P", w.P)));
    // the record itself is left as it was
    expect(JSON.stringify(n)).toBe(kept);
  });
});
