// A pasted local path against the real command layer: folders nobody opened yet are asked of the
// disk before a part is called missing.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { currentRoute, initRouter } from "../frame/route";
import { applyLanguage } from "../frame/texts/texte";
import { uiStore } from "../frame/ui";
import type { FileNode } from "../model/files/records";
import { emptyState, store, type AppState } from "../state/store";
import { startCommandLayer, type CommandLayer } from "../test/commandLayer";
import { goToLocation } from "./locate";

const exe = process.env.TOLVENAR_INVOKE;

describe.skipIf(!exe)("a pasted local path", () => {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-locate-"));
  const project = join(home, "Projekte", "26-001 Kirchweg");
  let cl: CommandLayer;

  beforeAll(async () => {
    mkdirSync(join(project, "Pläne", "Alt"), { recursive: true });
    writeFileSync(join(project, "Pläne", "Grenzpunkte-Liste.txt"), "P1 4512.3 5402.1\n");
    await applyLanguage("de");
    const location = { hash: "#/company/projects", search: "", origin: "http://x", pathname: "/" };
    const history = { state: null, pushState: (_s: unknown, _u: string, url: string) => void (location.hash = url), replaceState: (_s: unknown, _u: string, url: string) => void (location.hash = url), back: () => undefined };
    initRouter({ location, history, isPhone: () => false, showInMain: () => undefined });
    cl = await startCommandLayer(exe!, { HOME: home }, (p) => {
      const s: AppState = { ...emptyState(), me: "u1", people: [{ id: "u1", name: "Anna Berg" }] };
      s.doraduza = [{ id: "p1", number: "26-001", name: "Kirchweg", variables: [], roles: [] }];
      s.fileRoots = [{ id: "root:p1", kind: "project", projectId: "p1", label: "26-001 Kirchweg", localPaths: { [p.info.deviceId]: project } }];
      store.startReal(s);
    });
  });
  afterAll(async () => {
    await cl?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  const named = (name: string) => (store.getState().files as FileNode[]).find((f) => f.name === name && !f.trashedAt);
  const toasts = () => uiStore.get().toasts.map((t) => t.text);
  async function routedTo(want: () => string | undefined): Promise<void> {
    for (let i = 0; i < 200 && (!want() || currentRoute().item !== want()); i++) await new Promise((r) => setTimeout(r, 20));
    expect(currentRoute()).toMatchObject({ projectId: "p1", tab: "files", item: want() });
  }

  it("selects a file in a folder not listed yet, on the first paste", async () => {
    expect(named("Grenzpunkte-Liste.txt")).toBeUndefined();
    expect(goToLocation(store.getState(), `"${join(project, "Pläne", "Grenzpunkte-Liste.txt")}"`, { disk: cl.files, deviceId: cl.platform.info.deviceId })).toBe("project");
    await routedTo(() => named("Grenzpunkte-Liste.txt")?.id);
    expect(toasts().filter((t) => t.startsWith("Nicht gefunden"))).toEqual([]);
  });

  it("opens the nearest folder the disk has and names only the parts it lacks", async () => {
    goToLocation(store.getState(), join(project, "Pläne", "Alt", "2019", "Riss.pdf"), { disk: cl.files, deviceId: cl.platform.info.deviceId });
    await routedTo(() => named("Alt")?.id);
    expect(toasts()).toContain("Nicht gefunden: 2019\\Riss.pdf – der nächste vorhandene Ordner ist geöffnet");
  });
});
