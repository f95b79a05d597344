// Adding a project parent folder: paths checked against the roots, links resolved at the mock
// Graph server.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { projectBasesOf } from "../model/projects/adopt";
import { projectRootId } from "../model/projects/records";
import { createStateStore, emptyState, type AppState } from "../state/store";
import { useGraphMock } from "../test/graphMock";
import { applyLanguage } from "../frame/texts/texte";
import { getUI, resetUI } from "../frame/ui";
import { addAsProjectFolder, normalPath, type AddDeps } from "./addFolder";

const mock = useGraphMock();

beforeAll(async () => {
  await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }],
    groups: [{ id: "g-bau", displayName: "Bau", owners: ["u-anna"] }],
    files: [
      { drive: "group:g-bau", path: "/Projekte/Hallen", folder: true },
      { drive: "group:g-bau", path: "/Projekte/Plan.pdf", content: "x" },
      { drive: "me", path: "/Eigene Projekte", folder: true },
    ],
  });
});
beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(Date.UTC(2026, 11, 17, 9)));
  resetUI();
  await applyLanguage("de");
});
afterEach(() => vi.useRealTimers());

function setup(withGraph = true) {
  const s: AppState = { ...emptyState(), me: "u1", signedIn: true };
  // "web": this page's device
  s.fileRoots.push({ id: projectRootId("p1"), kind: "project", projectId: "p1", label: "Halle Ost", localPaths: { web: "\\\\srv\\daten\\Halle Ost" } });
  const target = createStateStore();
  target.startReal(s);
  const after = vi.fn();
  const deps: AddDeps = {
    target,
    graph: async () => (withGraph ? mock.client("u-anna") : null),
    syncRoots: async () => [{ kind: "onedrive", path: "/home/anna/OneDrive", url: "https://firma-my.example/personal/anna/Documents" }],
    after,
  };
  return { target, deps, after };
}
const lastToast = () => getUI().toasts.at(-1)?.text;
const webOf = async (drive: string, path: string) => (await mock.client("u-anna").request({ path: `${drive}/root:${encodeURI(path)}?$select=webUrl` })).body.webUrl as string;

describe("adding a project parent folder", () => {
  it("in the demo, says it can't instead of adding a folder that stays empty", async () => {
    const { deps, after } = setup();
    const demo = createStateStore();
    demo.setSamples(() => ({ ...emptyState(), me: "u1", signedIn: true }));
    demo.startDemo();
    expect(await addAsProjectFolder("\\\\srv\\daten\\Archiv", { ...deps, target: demo })).toBe(false);
    expect(lastToast()).toBe("In der Demo lassen sich keine Projekt-Überordner hinzufügen: die Beispielfirma liest keine Ordner, weder auf diesem Rechner noch in Microsoft 365.");
    expect(projectBasesOf(demo.getState())).toEqual([]);
    expect(after).not.toHaveBeenCalled();
  });

  it.each([
    ["a network path outside every root", "\\\\srv\\daten\\Archiv\\", { kind: "network", url: "\\\\srv\\daten\\Archiv", path: "" }, "„Archiv“ ist jetzt ein Projekt-Überordner"],
    ["a quoted local path inside a sync folder", '"/home/anna/OneDrive/Kunden"', { kind: "onedrive", url: "https://firma-my.example/personal/anna/Documents", path: "Kunden" }, "„Kunden“ ist jetzt ein Projekt-Überordner"],
    ["a path inside a project's root", "\\\\srv\\daten\\Halle Ost\\Pläne", null, "Dieser Ordner liegt schon in „Halle Ost“"],
    ["a path stepping out with ..", "\\\\srv\\daten\\Halle Ost\\..\\Andere", null, "Das ist kein gültiger Ordnerpfad"],
    ["an empty part", "/mnt//daten", null, "Das ist kein gültiger Ordnerpfad"],
    ["two lines", "/mnt/a\n/mnt/b", null, "Das ist kein gültiger Ordnerpfad"],
  ])("%s", async (_, text, storage, said) => {
    const { target, deps, after } = setup();
    expect(await addAsProjectFolder(text, deps)).toBe(!!storage);
    expect(lastToast()).toBe(said);
    expect(projectBasesOf(target.getState()).map((b) => b.storage)).toEqual(storage ? [expect.objectContaining(storage)] : []);
    expect(after).toHaveBeenCalledTimes(storage ? 1 : 0);
  });

  it("resolves a library folder's link and tells a library from my OneDrive", async () => {
    const { target, deps } = setup();
    const link = await webOf("/groups/g-bau/drive", "/Projekte/Hallen");
    expect(await addAsProjectFolder(link, deps)).toBe(true);
    expect(projectBasesOf(target.getState())[0]).toMatchObject({ label: "Hallen", storage: { kind: "sharepoint", path: "Projekte/Hallen", driveId: expect.any(String) } });
    expect(await addAsProjectFolder(await webOf("/me/drive", "/Eigene Projekte"), deps)).toBe(true);
    expect(projectBasesOf(target.getState())[1]?.storage).toMatchObject({ kind: "onedrive", path: "Eigene Projekte" });
    // the same folder again, and a folder inside it, are its container already
    expect(await addAsProjectFolder(link, deps)).toBe(false);
    expect(lastToast()).toBe("Dieser Ordner ist schon ein Projekt-Überordner oder liegt in einem");
  });

  it.each([
    ["a file", async () => webOf("/groups/g-bau/drive", "/Projekte/Plan.pdf"), "Der Link zeigt auf eine Datei, nicht auf einen Ordner"],
    ["an unknown link", async () => `${mock.server.url}/_web/nichts/da`, "Link nicht gefunden (404)"],
  ])("refuses %s", async (_, link, said) => {
    const { target, deps } = setup();
    expect(await addAsProjectFolder(await link(), deps)).toBe(false);
    expect(lastToast()).toBe(said);
    expect(projectBasesOf(target.getState())).toEqual([]);
  });

  it("needs Microsoft 365 for a link", async () => {
    const { deps } = setup(false);
    expect(await addAsProjectFolder("https://firma.sharepoint.com/sites/Bau/Projekte", deps)).toBe(false);
    expect(lastToast()).toBe("Kein Zugriff auf diesen Link");
  });

  it.each([
    ["C:\\Daten\\Bau\\", "C:\\Daten\\Bau"],
    ["c:/Daten/Bau", "c:\\Daten\\Bau"],
    ["/srv/./x", null],
    ["Daten\\Bau", null],
    ["/", null],
  ])("normalises %j", (text, want) => expect(normalPath(text)).toBe(want));
});
