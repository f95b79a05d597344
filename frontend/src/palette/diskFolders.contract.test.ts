// Folders made on disk are read through the real command layer and become projects; a folder
// that is gone afterwards marks its project vanished.
import { mkdirSync, mkdtempSync, rmSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { projectFolderGroupsOf } from "../model/projects/adopt";
import { projectsOf } from "../model/projects/records";
import { emptyState, store, type AppState } from "../state/store";
import { startCommandLayer, type CommandLayer } from "../test/commandLayer";
import { applyLanguage } from "../frame/texts/texte";
import { readDiskFolders, type DiskDeps } from "./diskFolders";
import { mainPlace } from "../views/projects/Notices";

const exe = process.env.TOLVENAR_INVOKE;

describe.skipIf(!exe)("project parent folders read from disk", () => {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-diskfolders-"));
  const main = join(home, "Projekte");
  let cl: CommandLayer;
  let deps: DiskDeps;

  beforeAll(async () => {
    for (const d of ["Bau/26-001 Halle", "Bau/26-002 Hof", "Bau/.versteckt", "Planung/26-003 Gutachten", "Planung/26-004 Alt"]) mkdirSync(join(main, d), { recursive: true });
    utimesSync(join(main, "Bau/26-001 Halle"), new Date("2026-03-04T05:06:07Z"), new Date("2026-03-04T05:06:07Z"));
    await applyLanguage("de");
    cl = await startCommandLayer(exe!, { HOME: home }, () => {
      const s: AppState = { ...emptyState(), me: "u1", people: [{ id: "u1", name: "Anna Berg" }] };
      s.setup = { id: "setup", projectDepth: 2, doraduzaStorage: { kind: "network", site: "", library: "", path: "", url: main } };
      store.startReal(s);
    }, false);
    deps = { target: store, list: cl.platform.files!.listLocalDirs, syncRoots: async () => [] };
  });
  afterAll(async () => {
    await cl?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it("takes the folders at the project depth in as projects and those above as groups", async () => {
    expect(await readDiskFolders(deps)).toEqual({ added: 4 });
    const names = projectsOf(store.getState()).map((p) => p.name).sort();
    expect(names).toEqual(["26-001 Halle", "26-002 Hof", "26-003 Gutachten", "26-004 Alt"]);
    expect(projectFolderGroupsOf(store.getState()).map((g) => g.path).sort()).toEqual(["Bau", "Planung"]);
    expect(projectsOf(store.getState()).find((p) => p.name === "26-001 Halle")?.createdAt).toBe("2026-03-04T05:06:07.000Z");
  });

  it("marks a project vanished once its folder is gone and adds nothing twice", async () => {
    rmSync(join(main, "Planung/26-004 Alt"), { recursive: true });
    expect(await readDiskFolders(deps)).toEqual({ added: 0 });
    const gone = projectsOf(store.getState()).filter((p) => p.vanishedAt);
    expect(gone.map((p) => [p.name, p.archived])).toEqual([["26-004 Alt", true]]);
  });

  it("reports an unreadable main storage to the caller and above the project list, until it reads again", async () => {
    rmSync(main, { recursive: true });
    await expect(readDiskFolders(deps)).rejects.toThrow(/Projekte/);
    expect(store.getState().mainStorageUnread).toBe(true);
    expect(mainPlace(store.getState())).toBe(main);
    mkdirSync(join(main, "Bau"), { recursive: true });
    await readDiskFolders(deps);
    expect(store.getState().mainStorageUnread).toBeUndefined();
  });
});
