import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../../frame/texts/texte";
import { contextFor, performOp } from "../../state/op";
import { emptyState, type AppState } from "../../state/store";
import { addProjectBaseOp, adoptFoldersOp, projectFolderGroupsOf, type DirTree } from "./adopt";
import { projectRootId, projectsOf, type StorageLocation } from "./records";

const BASE = "\\\\srv\\daten\\Projekte";
const dir = (name: string, children: DirTree[] = [], failed = false): DirTree => ({ name, mtimeMs: Date.UTC(2026, 0, 5), children, ...(failed ? { failed } : {}) });
const ctx = (s: AppState) => ({ ...contextFor(s), now: new Date(Date.UTC(2026, 11, 17, 9)) });

// A state with projects already stored on the base, at the given relative paths.
function stateWith(paths: string[], extra: (s: AppState) => void = () => undefined): AppState {
  const s = emptyState();
  s.me = "u1";
  paths.forEach((path, i) => {
    const id = `p${i}`;
    s.doraduza.push({ id, name: path.split("/").at(-1)!, archived: false });
    s.fileRoots.push({ id: projectRootId(id), kind: "project", projectId: id, storage: { kind: "network", url: BASE, path, site: "", library: "" } });
  });
  extra(s);
  return s;
}
const adopt = (s: AppState, tree: DirTree[], depth = 1, more: { exclude?: string[]; baseId?: string } = {}) =>
  performOp(s, adoptFoldersOp, { baseId: more.baseId ?? "main", url: BASE, depth, tree, exclude: more.exclude }, ctx(s));
const byName = (s: AppState, name: string) => projectsOf(s).find((p) => p.name === name);

beforeEach(() => applyLanguage("de"));

describe("taking in folders from disk", () => {
  it.each([
    // [case, stored paths, tree, depth, added, vanished, refused]
    ["new folders become projects", [], [dir("26-001 Halle"), dir("26-002 Hof")], 1, 2, 0, []],
    ["a stored folder is kept, found without case", ["26-001 HALLE"], [dir("26-001 Halle")], 1, 0, 0, []],
    ["a missing folder vanishes", ["Alt", "Bleibt", "Auch", "Noch"], [dir("Bleibt"), dir("Auch"), dir("Noch")], 1, 0, 1, []],
    ["many missing at once vanish not", ["A", "B", "C", "D"], [dir("D")], 1, 0, 0, []],
    ["names that are no single folder name are refused", [], [dir("a\\b"), dir(".."), dir("ok")], 1, 1, 0, ["a\\b", ".."]],
    ["folders above the depth are groups", [], [dir("Bau", [dir("Halle"), dir("Hof")]), dir("Planung", [dir("Gutachten")])], 2, 3, 0, []],
  ])("%s", (_, stored, tree, depth, added, vanished, refused) => {
    const { state, result } = adopt(stateWith(stored as string[]), tree as DirTree[], depth as number);
    expect([result.added, result.vanished, result.refused]).toEqual([added, vanished, refused]);
    expect(projectsOf(state).filter((p) => p.vanishedAt && p.archived)).toHaveLength(vanished as number);
  });

  it("gives a new project its folder on the base and its group, and links nothing else", () => {
    const { state } = adopt(stateWith([]), [dir("Bau", [dir("Halle")])], 2);
    const p = byName(state, "Halle")!;
    const group = projectFolderGroupsOf(state).find((g) => g.id === p.groupId);
    expect(group).toMatchObject({ path: "Bau", name: "Bau", baseId: "main" });
    expect(state.fileRoots.find((r) => r.projectId === p.id)?.storage).toMatchObject({ kind: "network", url: BASE, path: "Bau/Halle" });
    expect(p).toMatchObject({ folderOnly: true, createdAt: "2026-01-05T00:00:00.000Z", links: { channel: false, outlook: "none", notes: "none" } });
    // a second reading of the same tree changes nothing
    expect(adopt(state, [dir("Bau", [dir("Halle")])], 2).result.ok).toBe(false);
  });

  it("brings a vanished project back when its folder returns, and keeps one with open work", () => {
    const s = stateWith(["Zurück", "Arbeit", "X", "Y", "Z"], (x) => {
      Object.assign(x.doraduza[0], { archived: true, vanishedAt: "2026-12-01T00:00:00Z" });
      x.tasks.push({ id: "t1", projectId: "p1", title: "offen" });
    });
    const { state, result } = adopt(s, [dir("Zurück"), dir("X"), dir("Y"), dir("Z")]);
    expect(result.returned).toBe(1);
    expect(byName(state, "Zurück")).toMatchObject({ archived: false });
    expect(byName(state, "Zurück")?.vanishedAt).toBeUndefined();
    expect(byName(state, "Arbeit")).toMatchObject({ archived: false });
  });

  it("does not take projects below an unreadable group for gone", () => {
    const { result } = adopt(stateWith(["Bau/Halle", "Bau/Hof"]), [dir("Bau", [], true)], 2);
    expect(result.vanished).toBe(0);
  });

  it("archives an excluded folder's project and keeps a folder marked no project as a candidate", () => {
    const s = stateWith(["Privat"], (x) => {
      x.folderCandidates = [{ id: "fc1", name: "Vorlagen", ignored: true, storage: { kind: "network", url: BASE, path: "Vorlagen" }, folders: [], files: [] }];
    });
    const { state, result } = adopt(s, [dir("Privat"), dir("Vorlagen")], 1, { exclude: ["privat"] });
    expect(result.added).toBe(0);
    expect(byName(state, "Privat")).toMatchObject({ archived: true });
    expect(state.folderCandidates).toEqual([expect.objectContaining({ id: "fc1", ignored: true })]);
  });

  it("marks projects from a personal parent folder with it", () => {
    const { state } = adopt(stateWith([]), [dir("Eigenes")], 1, { baseId: "pb-1" });
    expect(byName(state, "Eigenes")?.baseId).toBe("pb-1");
  });
});

describe("adding a parent folder", () => {
  const net = (url: string, path = ""): StorageLocation => ({ kind: "network", site: "", library: "", url, path });
  it.each([
    ["a new folder", net("/mnt/neu"), true],
    ["the main storage again", net(BASE), false],
    ["a folder inside the main storage", net(`${BASE}\\Bau`), false],
    ["a folder beside it whose name starts the same", net(`${BASE}2`), true],
  ])("%s", (_, storage, ok) => {
    const s = stateWith([], (x) => (x.setup = { id: "setup", doraduzaStorage: net(BASE) }));
    const { state, result } = performOp(s, addProjectBaseOp, { storage, label: "x" }, ctx(s));
    expect(result.ok).toBe(ok);
    if (!ok) expect(result.reason).toBe("Dieser Ordner ist schon ein Projekt-Überordner oder liegt in einem");
    else expect(state.projectBases).toEqual([expect.objectContaining({ ownerId: "u1", storage })]);
  });
});
