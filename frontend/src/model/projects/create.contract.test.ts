// Creating a project in local mode against the real command layer: its folders land on disk
// below the personal root's "Projekte" folder, made by the file layer.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { applyLanguage } from "../../frame/texts/texte";
import { runOp } from "../../state/op";
import { emptyState, store, type AppState } from "../../state/store";
import { startCommandLayer, type CommandLayer } from "../../test/commandLayer";
import { createProjectOp } from "./ops";

const exe = process.env.TOLVENAR_INVOKE;

describe.skipIf(!exe)("creating a project against the command layer", () => {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-projects-"));
  const mine = join(home, "OneDrive");
  let cl: CommandLayer;

  beforeAll(async () => {
    mkdirSync(mine, { recursive: true });
    await applyLanguage("de");
    cl = await startCommandLayer(exe!, { OneDrive: mine, HOME: home }, (p) => {
      const s: AppState = { ...emptyState(), me: "u1", people: [{ id: "u1", name: "Anna Berg" }] };
      // the company's folders: one filled from the number, one that is no single segment
      s.setup = { id: "setup", folders: [{ name: "Eingang" }, { name: "Ausgang" }, { name: "f{project.number}" }, { name: ".." }] };
      s.fileRoots = [{ id: "root:personal:u1", kind: "personal", ownerId: "u1", label: "Anna Berg", localPaths: { [p.info.deviceId]: mine } }];
      store.startReal(s);
    });
  });
  afterAll(async () => {
    await cl?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it("makes the project folder with the company's folders; a name that is no single segment stays out", async () => {
    const r = runOp(createProjectOp, { name: "Halle Ost", number: "26/014", ownerId: "u1", templateFolders: true }, { mutate: store.mutate, getState: store.getState, getMode: () => "local" });
    expect(r.ok).toBe(true);
    const dir = join(mine, "Projekte", "Halle Ost");
    for (let i = 0; i < 100 && !existsSync(join(dir, "Ausgang")); i++) {
      await new Promise((res) => setTimeout(res, 50));
      await cl.files!.settled();
    }
    expect(readdirSync(dir).sort()).toEqual(["26 014", "Ausgang", "Eingang"]);
    expect(readdirSync(join(mine, "Projekte"))).toEqual(["Halle Ost"]);
    expect(readdirSync(mine)).toEqual(["Projekte"]);
  });
});
