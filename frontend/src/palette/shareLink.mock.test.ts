// Going to a pasted sharing link: the link resolved at the mock Graph server to its drive item,
// then to the root, file, project group or folder of the state.
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { projectRootId } from "../model/projects/records";
import { emptyState, type AppState } from "../state/store";
import { useGraphMock } from "../test/graphMock";
import { applyLanguage } from "../frame/texts/texte";
import { getUI, resetUI } from "../frame/ui";
import * as route from "../frame/route";
import { goToShareLink } from "./locate";
import { resolveShareLink, sharedAddress } from "./shareLink";

const mock = useGraphMock();
const DRIVE = "/groups/g-bau/drive";
const item = async (path: string) => (await mock.client("u-anna").request({ path: `${DRIVE}/root:${encodeURI(path)}?$select=id,webUrl,parentReference` })).body as { id: string; webUrl: string; parentReference: { driveId: string } };
let drive: { id: string; webUrl: string };
let project: { id: string; webUrl: string };
let plan: { id: string; webUrl: string };
let group: { id: string; webUrl: string };

beforeAll(async () => {
  await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }],
    groups: [{ id: "g-bau", displayName: "Bau", owners: ["u-anna"] }],
    files: [
      { drive: "group:g-bau", path: "/Projekte/26-014 Neubau/Pläne/Mai", folder: true },
      { drive: "group:g-bau", path: "/Projekte/26-014 Neubau/Plan.pdf", content: "x" },
      { drive: "group:g-bau", path: "/Projekte/Archiv 2024", folder: true },
      { drive: "group:g-bau", path: "/Fremd/Ordner", folder: true },
    ],
  });
  drive = (await mock.client("u-anna").request({ path: `${DRIVE}?$select=id,webUrl` })).body;
  project = await item("/Projekte/26-014 Neubau");
  plan = await item("/Projekte/26-014 Neubau/Plan.pdf");
  group = await item("/Projekte/Archiv 2024");
});
beforeEach(async () => {
  resetUI();
  await applyLanguage("de");
});

function state(): AppState {
  const s: AppState = { ...emptyState(), me: "u1", signedIn: true };
  s.doraduza.push({ id: "p1", name: "Neubau", number: "26-014" });
  s.fileRoots.push({ id: projectRootId("p1"), kind: "project", projectId: "p1", label: "Neubau", storage: { kind: "sharepoint", url: drive.webUrl, path: "Projekte/26-014 Neubau", itemId: project.id, driveId: drive.id } });
  s.files.push(
    { id: "f-plaene", rootId: projectRootId("p1"), parentId: null, name: "Pläne", kind: "folder", trashedAt: null },
    { id: "f-plan", rootId: projectRootId("p1"), parentId: null, name: "Plan.pdf", kind: "file", trashedAt: null, graph: { id: plan.id } },
  );
  (s as Record<string, unknown>).projectGroups = [{ id: "pg1", baseId: "main", path: "Archiv 2024", name: "Archiv 2024", parentId: null, graph: { id: group.id } }];
  return s;
}

describe("sharing links", () => {
  it.each<[string, () => string, object]>([
    ["the project's own folder, by its item id", () => project.webUrl, { kind: "project", projectId: "p1", folderId: null, missing: [] }],
    ["a file the state knows by its item id", () => plan.webUrl, { kind: "project", projectId: "p1", folderId: null, fileId: "f-plan" }],
    ["a project group by its item id", () => group.webUrl, { kind: "container", baseId: "main", groupId: "pg1" }],
    ["a folder known only by its path, through its drive's address", () => `${project.webUrl}/Pl%C3%A4ne`, { kind: "project", projectId: "p1", folderId: "f-plaene", missing: [] }],
    ["a deeper folder not read yet names what's missing", () => `${project.webUrl}/Pl%C3%A4ne/Mai`, { kind: "project", folderId: "f-plaene", missing: ["Mai"] }],
    ["a library view page with the folder in its id", () => `${new URL(drive.webUrl).origin}/sites/Bau/Forms/AllItems.aspx?id=${encodeURIComponent(`${decodeURIComponent(new URL(project.webUrl).pathname)}/Pläne`)}&viewid=1`, { kind: "project", folderId: "f-plaene" }],
    ["a folder of the drive outside every root", () => `${drive.webUrl}/Fremd/Ordner`, { kind: "outside", via: "web" }],
    ["a link Microsoft 365 doesn't know", () => `${drive.webUrl}/gibt-es-nicht`, { kind: "outside", via: "web" }],
  ])("%s", async (_, link, want) => {
    expect(await resolveShareLink(state(), link(), mock.client("u-anna"))).toEqual(expect.objectContaining(want));
  });

  it("turns a view page into the address of the folder it shows; other addresses stay", () => {
    expect(sharedAddress("https://x.example/sites/B/Dok/Forms/AllItems.aspx?id=%2Fsites%2FB%2FDok%2F26-014%20Neubau&viewid=9")).toBe("https://x.example/sites/B/Dok/26-014%20Neubau");
    expect(sharedAddress("https://x.example/sites/B/SitePages/Start.aspx?id=12")).toBe("https://x.example/sites/B/SitePages/Start.aspx?id=12");
    expect(sharedAddress("https://x.example/:f:/s/B/EaBc")).toBe("https://x.example/:f:/s/B/EaBc");
  });

  it("opens the project's files with the file selected; without Microsoft 365 the link is outside", async () => {
    const open = vi.spyOn(route, "openProject").mockImplementation(() => undefined);
    expect(await goToShareLink(state(), plan.webUrl, {}, mock.client("u-anna"))).toBe("project");
    expect(open).toHaveBeenCalledWith("p1", { tab: "files", item: "f-plan" });
    expect(await goToShareLink(state(), plan.webUrl, {}, null)).toBe("outside");
    expect(getUI().toasts.at(-1)?.text).toBe(`${plan.webUrl} gehört zu keinem Projekt`);
    open.mockRestore();
  });
});
