// The Microsoft 365 file commands against the mock Graph server: links made and removed,
// versions listed and restored, the rules that keep them to online roots in mode "real".
import { beforeEach, describe, expect, it } from "vitest";

import { emptyState, store, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { driveItemContent } from "../../sync/graph/storage";
import { fileLinks, filesAsAttachments, isOnlineRoot, m365ErrorText, m365Refusal, officeUrl, removeShareLink, restoreFileVersion, setRootLocationOp, shareLink, fileVersions, syncUrl, librarySyncUrl, type OnlineNode } from "./online";
import { runOp } from "../../state/op";
import type { FileNode, FileRoot } from "./records";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
let graph: GraphHttp;
let driveId: string;
let fileItem: string;

const root = (extra: Partial<FileRoot> = {}): FileRoot => ({ id: "r-on", kind: "company", label: "Firma", localPaths: {}, graph: { id: "root-item", extra: { driveId: "d1" }, webUrl: "https://x.example/sites/firma" }, ...extra }) as FileRoot;
const node = (id: string, extra: Partial<FileNode> = {}): FileNode => ({ id, rootId: "r-on", parentId: null, name: "Angebot.docx", kind: "file", graph: { id: `g-${id}` }, ...extra });

function seedState(): AppState {
  const s = emptyState();
  s.me = "u-anna";
  s.people = [{ id: "u-anna", name: "Anna Berg", email: ANNA }];
  s.fileRoots = [{ ...root(), graph: { id: "root-item", extra: { driveId } } }];
  s.files = [{ id: "f1", rootId: "r-on", parentId: null, name: "Angebot.docx", kind: "file", size: 2, content: { type: "text", text: "v3" }, graph: { id: fileItem, etag: "old", extra: { driveId } } }];
  return s;
}
const file = () => store.getState().files.find((f) => f.id === "f1") as OnlineNode;
const deps = () => ({ graph: () => graph });

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  const ids = await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna Berg", mail: ANNA }],
    me: "u-anna",
    files: [{ drive: "me", path: "/Firma/Angebot.docx", content: "v3", versions: ["v1", "v2"] }],
  });
  driveId = ids.drives.me;
  fileItem = ids.files["me:/Firma/Angebot.docx"];
  graph = mock.client(ANNA);
  store.startReal(seedState());
});

describe("rules", () => {
  it.each([
    ["real, online root, item known", "real", [root()], node("a"), null],
    ["demo mode", "demo", [root()], node("a"), "files.m365.notReal"],
    ["local mode", "local", [root()], node("a"), "files.m365.notReal"],
    ["root with a folder on a computer", "real", [root({ localPaths: { dev: "/home/a/Firma" } })], node("a"), "files.m365.notOnline"],
    ["root without drive", "real", [root({ graph: { id: "x" } })], node("a"), "files.m365.notOnline"],
    ["file not yet in Microsoft 365", "real", [root()], node("a", { graph: undefined }), "files.m365.notYetOnline"],
  ])("%s", (_name, mode, roots, n, want) => {
    const s = { ...emptyState(), fileRoots: roots } as AppState;
    expect(m365Refusal(s, mode, [n])).toBe(want);
  });

  it.each([
    ["Angebot.docx", "desktop", "https://t.example/a.docx", "ms-word:ofe|u|https://t.example/a.docx"],
    ["Kalkulation.XLSX", "desktop", "https://t.example/k.xlsx", "ms-excel:ofe|u|https://t.example/k.xlsx"],
    ["Kalkulation.xlsx", "web", "https://t.example/k.xlsx", "https://t.example/k.xlsx"],
    ["Plan.pdf", "desktop", "https://t.example/p.pdf", null],
    ["Angebot.docx", "desktop", "javascript:alert(1)", null],
    ["Angebot.docx", "web", "http://t.example/a.docx", null],
  ])("%s %s %s", (name, where, webUrl, want) => {
    expect(officeUrl({ name, graph: { webUrl } }, where as "desktop" | "web")).toBe(want);
  });

  it("the sync address encodes its texts", () => {
    const url = new URL(syncUrl({ siteId: "s1", webId: "{w1}", listId: "l1", siteUrl: "https://t.example/sites/a&b" }, "anna@firma.test", "Firma & Co"));
    expect(url.protocol).toBe("odopen:");
    expect(Object.fromEntries(url.searchParams)).toMatchObject({ siteId: "{s1}", webId: "{w1}", listId: "{l1}", webUrl: "https://t.example/sites/a&b", listTitle: "Firma & Co", userEmail: "anna@firma.test" });
  });

  it("an online root is one without local paths", () => {
    expect(isOnlineRoot(root())).toBe(true);
    expect(isOnlineRoot(root({ localPaths: { d: "/x" } }))).toBe(false);
  });

  it("change location links the root to this computer's folder, undoably; blank and same are refused", () => {
    expect(runOp(setRootLocationOp, { rootId: "r-on", deviceId: "dev", path: "  " }).ok).toBe(false);
    expect(runOp(setRootLocationOp, { rootId: "r-on", deviceId: "dev", path: "/home/anna/Firma" }).ok).toBe(true);
    expect(isOnlineRoot(store.getState().fileRoots[0] as FileRoot)).toBe(false);
    expect(runOp(setRootLocationOp, { rootId: "r-on", deviceId: "dev", path: "/home/anna/Firma" }).ok).toBe(false);
    store.undo();
    expect(store.getState().fileRoots[0].localPaths).toEqual({});
  });
});

describe("sharing links", () => {
  it("creates a link, keeps it on the file, gives the same one again, and removes it", async () => {
    const link = await shareLink("f1", "view", "organization", deps());
    expect(link).toMatchObject({ type: "view", scope: "organization", url: expect.stringContaining("/_share/") });
    expect(file().links).toEqual([expect.objectContaining({ id: link.id, url: link.url })]);
    expect(store.undoLabel()).toBeFalsy();
    const again = await shareLink("f1", "view", "organization", deps());
    expect(again.id).toBe(link.id);
    expect(file().links).toHaveLength(1);
    await shareLink("f1", "edit", "anonymous", deps());
    expect(file().links).toHaveLength(2);

    await removeShareLink("f1", link.id, deps());
    expect(file().links!.map((l) => l.type)).toEqual(["edit"]);
    const left = await graph.request({ path: `/drives/${driveId}/items/${fileItem}/permissions` });
    expect(left.body.value.filter((p: any) => p.link).map((p: any) => p.link.type)).toEqual(["edit"]);
  });

  it("a link already gone in Microsoft 365 is forgotten; an unknown one is refused", async () => {
    const link = await shareLink("f1", "view", "organization", deps());
    await graph.request({ method: "DELETE", path: `/drives/${driveId}/items/${fileItem}/permissions/${link.id}` });
    await removeShareLink("f1", link.id, deps());
    expect(file().links).toBeUndefined();
    await expect(removeShareLink("f1", "nope", deps())).rejects.toMatchObject({ key: "files.m365.noSuchLink" });
  });

  it("lists and removes a link made elsewhere", async () => {
    const made = await graph.request({ method: "POST", path: `/drives/${driveId}/items/${fileItem}/createLink`, body: { type: "edit", scope: "organization" } });
    expect((await fileLinks("f1", deps())).map((l) => l.id)).toEqual([made.body.id]);
    await removeShareLink("f1", made.body.id, deps());
    expect(await fileLinks("f1", deps())).toEqual([]);
  });

  it("refuses outside mode real, writing nothing", async () => {
    store.startLocal(seedState());
    await expect(shareLink("f1", "view", "organization", deps())).rejects.toMatchObject({ key: "files.m365.notReal" });
    const perms = await graph.request({ path: `/drives/${driveId}/items/${fileItem}/permissions` });
    expect(perms.body.value.some((p: any) => p.link)).toBe(false);
  });

  it("a file deleted in Microsoft 365 gives the not-there text", async () => {
    await graph.request({ method: "DELETE", path: `/drives/${driveId}/items/${fileItem}` });
    const e = await shareLink("f1", "view", "organization", deps()).catch((x) => x);
    expect(m365ErrorText(e)).toBe("In Microsoft 365 nicht mehr vorhanden.");
  });
});

describe("versions", () => {
  it("lists newest first and restores an earlier one as the new current content", async () => {
    const v = await fileVersions("f1", deps());
    expect(v.map((x) => [x.id, x.size])).toEqual([["3.0", 2], ["2.0", 2], ["1.0", 2]]);
    await restoreFileVersion("f1", "1.0", deps());
    expect(atob(await driveItemContent(graph, driveId, fileItem))).toBe("v1");
    // the stale content is dropped and the new eTag taken
    expect(file().content).toBeUndefined();
    expect(file().graph!.etag).not.toBe("old");
    expect((await fileVersions("f1", deps())).map((x) => x.id)).toEqual(["4.0", "3.0", "2.0", "1.0"]);
  });

  it.each([
    ["3.0", "files.m365.alreadyCurrent"],
    ["9.0", "files.m365.noSuchVersion"],
  ])("restoring %s is refused", async (id, key) => {
    await expect(restoreFileVersion("f1", id, deps())).rejects.toMatchObject({ key });
    expect(atob(await driveItemContent(graph, driveId, fileItem))).toBe("v3");
  });

  it("folders have no versions", async () => {
    store.mutate("x", (d) => void d.files.push({ id: "d1", rootId: "r-on", parentId: null, name: "Pläne", kind: "folder", graph: { id: "gd" } }));
    await expect(fileVersions("d1", deps())).rejects.toMatchObject({ key: "files.m365.filesOnly" });
  });
});

describe("mail and sync", () => {
  it("reads online files from Microsoft 365 as attachments and refuses folders", async () => {
    store.mutate("x", (d) => void delete (d.files[0] as FileNode).content);
    const [a] = await filesAsAttachments(["f1"], async () => new Uint8Array(), deps());
    expect(a).toMatchObject({ name: "Angebot.docx", content: btoa("v3") });
    store.mutate("x", (d) => void d.files.push({ id: "d1", rootId: "r-on", parentId: null, name: "Pläne", kind: "folder" }));
    await expect(filesAsAttachments(["f1", "d1"], async () => new Uint8Array(), deps())).rejects.toMatchObject({ key: "files.m365.filesOnly" });
  });

  it("the library's sync address comes from its SharePoint ids", async () => {
    const url = new URL(await librarySyncUrl("r-on", deps()));
    expect(url.searchParams.get("listId")).toBe(`{list-${driveId}}`);
    expect(url.searchParams.get("userEmail")).toBe(ANNA);
  });
});
