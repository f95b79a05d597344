// The file layer against the real command layer: `tolvenar-invoke` behind the loopback server,
// a temporary data folder and HOME, OneDrive in a temporary folder. Runs when TOLVENAR_INVOKE
// names the tool.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// @ts-expect-error: plain JavaScript module of the test harness
import { startInvoke, startIpcServer } from "../../../e2e/harness.mjs";
import { CommandError, deliver, requestBytes, setTransport, type CommandRequest } from "../../frame/bridge";
import { desktopPlatform, type Platform } from "../../frame/platform";
import { hinweisStore } from "../../frame/notices/hinweise";
import { de as hwDe, en as hwEn } from "../../frame/notices/texts";
import { registerTexts, setMainCatalogues } from "../../frame/texts/texte";
import { uiStore } from "../../frame/ui";
import { emptyState, store, type AppState } from "../../state/store";
import { startCapture } from "../../sync/engine/capture-loop";
import { segmentName } from "../projects/names";
import { addFolderTree, addStoredNode, createFolder, createTextFile, placeNodes, renameNode, trashNodes, type Target } from "./ops";
import type { FileNode } from "./records";
import { createFileLayer, type FileLayer, type FilesApi } from "./sync";
import { de, en } from "./texts";

const exe = process.env.TOLVENAR_INVOKE;

describe.skipIf(!exe)("the file layer against the command layer", () => {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-files-"));
  const onedrive = join(home, "OneDrive");
  const company = join(onedrive, "Firma");
  let inv: any;
  let server: any;
  let p: Platform;
  let layer: FileLayer;
  let capture: ReturnType<typeof startCapture>;
  const captured: string[] = [];
  // the watcher's events held back: a folder made meanwhile stays unlisted until it is shown
  let muted = false;

  // one data folder over restarts, as on a real computer
  const keptEnv = () => ({ OneDrive: onedrive, HOME: home, TOLVENAR_DATA_DIR: join(home, "data"), XDG_DATA_HOME: join(home, "xdg-data"), XDG_CACHE_HOME: join(home, "xdg-cache") });
  const files = () => store.getState().files as FileNode[];
  const byName = (name: string, parentId: string | null = null, rootId = "company") => files().find((f) => f.name === name && f.parentId === parentId && f.rootId === rootId && !f.trashedAt);
  const settle = async () => {
    await new Promise((r) => setTimeout(r, 20));
    await layer.settled();
  };
  const toasts = () => uiStore.get().toasts.map((t) => t.text);
  // The index follows the disk through its watchers, a moment after a change outside.
  const indexed = async (rel: string) => {
    for (let i = 0; i < 100; i++) {
      if (await p.files!.index.stat("company", rel).catch(() => null)) return;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`index never saw ${rel}`);
  };

  beforeAll(async () => {
    mkdirSync(company, { recursive: true });
    // the command layer's events reach the layer, as the shell delivers them
    inv = startInvoke(exe!, { ...keptEnv(), TOLVENAR_INVOKE_EVENTS: "1" });
    inv.onEvent((name: string, payload: unknown) => muted || deliver(name, payload));
    server = await startIpcServer(inv);
    setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
    p = desktopPlatform();
    await p.init();
    p.setLocale("de");
    setMainCatalogues({ de: {}, en: {} });
    registerTexts(de, en);
    registerTexts(hwDe, hwEn);
    const s: AppState = { ...emptyState(), me: "u1" };
    s.fileRoots = [{ id: "company", kind: "company", label: "Firma", localPaths: { [p.info.deviceId]: company } }];
    store.startReal(s);
    capture = startCapture({ getState: store.getState, onStateChange: store.onStateChange, getMode: store.getMode, unlink: () => undefined, enqueue: async (ops) => void captured.push(...ops.map((o) => ("kind" in o ? o.kind : ""))), push: () => undefined });
    layer = createFileLayer({ store, files: p.files as FilesApi, info: p.info });
    await layer.start();
  });
  afterAll(async () => {
    layer?.stop();
    await server?.close();
    await inv?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  it("registers this device with the OneDrive folder, and tells the user's other computers", async () => {
    const dev = (store.getState().devices as any[])[0];
    expect(dev).toMatchObject({ id: p.info.deviceId, userId: "u1", platform: "linux" });
    capture.flush();
    await capture.settled();
    capture.stop();
    expect(captured).toContain("doc.personal");
  });

  it("a new project's folders are made on disk below the company folder; a name with \"/\" stays out", async () => {
    const projectDir = join(company, "26-014 Haus");
    store.mutate("Projekt anlegen", (d) => {
      d.fileRoots.push({ id: "root:p1", kind: "project", projectId: "p1", label: "26-014 Haus", localPaths: { [p.info.deviceId]: projectDir } });
      // the company folder "f{project.number}" filled with "26/014": derived, and once raw
      addFolderTree(d, "root:p1", null, [{ name: "Eingang", children: [{ name: "Pläne" }] }, { name: "Ausgang" }, { name: segmentName("f26/014")! }, { name: "f26/014" }]);
    });
    await settle();
    await settle();
    expect(existsSync(join(projectDir, "Eingang", "Pläne"))).toBe(true);
    expect(existsSync(join(projectDir, "Ausgang"))).toBe(true);
    expect(existsSync(join(projectDir, "f26"))).toBe(false);
    expect(readdirSync(projectDir).sort()).toEqual(["Ausgang", "Eingang", "f26 014"]);
    expect(hinweisStore.get().some((h) => h.bereich === "dateien" && h.was.includes("f26/014"))).toBe(true);
  });

  it("a storage path with \"..\" gives no folder and nothing outside", async () => {
    store.mutate("Projekt anlegen", (d) => {
      d.fileRoots.push({ id: "root:p2", kind: "project", projectId: "p2", label: "Flucht", storage: { kind: "network", url: company, path: "../../../escape" } });
      addFolderTree(d, "root:p2", null, [{ name: "Eingang" }]);
    });
    await settle();
    await settle();
    expect(layer.hasLocalFiles("root:p2")).toBe(false);
    expect(existsSync(join(home, "escape"))).toBe(false);
    expect(existsSync(join(tmpdir(), "escape"))).toBe(false);
  });

  it("rename and move rename on disk", async () => {
    createTextFile({ rootId: "company", folderId: null }, "Notiz.txt", "hallo");
    await settle();
    expect(readFileSync(join(company, "Notiz.txt"), "utf8")).toBe("hallo");
    const id = byName("Notiz.txt")!.id;
    expect(renameNode(id, "Brief.txt")).toBe(true);
    await settle();
    expect(existsSync(join(company, "Notiz.txt"))).toBe(false);
    expect(readFileSync(join(company, "Brief.txt"), "utf8")).toBe("hallo");
    const target = byName("Eingang", null, "root:p1")!;
    placeNodes([id], { rootId: "root:p1", folderId: target.id }, "move");
    await settle();
    expect(existsSync(join(company, "Brief.txt"))).toBe(false);
    expect(readFileSync(join(company, "26-014 Haus", "Eingang", "Brief.txt"), "utf8")).toBe("hallo");
    // the content now points at the file on disk
    expect(files().find((f) => f.id === id)!.content).toMatchObject({ type: "blob", key: expect.stringMatching(new RegExp(`^local:${id}@5-\\d+$`)) });
  });

  it("a file on disk is read by its request made elsewhere than the page; a missing one fails in the command's words", async () => {
    const node = byName("Brief.txt", byName("Eingang", null, "root:p1")!.id, "root:p1")!;
    const shell = { label: "main", origin: "http://page", ipc: server.url };
    // the page's own fetch: only then is there a request to hand on
    setTransport(null, () => shell);
    try {
      const source = await layer.readSource(node);
      const { request } = source as { request: CommandRequest };
      expect(request).toBeDefined();
      expect(new TextDecoder().decode(await requestBytes(request))).toBe("hallo");
      const missing = requestBytes({ ...request, body: JSON.stringify({ path: join(company, "fehlt.txt"), download: true }) });
      await expect(missing).rejects.toBeInstanceOf(CommandError);
      await expect(missing).rejects.toThrow(/\S/);
    } finally {
      setTransport((url, init) => fetch(url, init), () => shell);
    }
  });

  it("21 unconfirmed trashes stay, with the held-back toast", async () => {
    mkdirSync(join(company, "Viele"));
    for (let i = 0; i < 21; i++) writeFileSync(join(company, "Viele", `d${i}.txt`), String(i));
    await indexed("Viele/d20.txt");
    await layer.rescanFolder("company", null);
    const folder = byName("Viele")!;
    await layer.ensureListed("company", folder.id);
    const ids = files().filter((f) => f.parentId === folder.id).map((f) => f.id);
    expect(ids.length).toBe(21);
    trashNodes(ids);
    await settle();
    expect(readdirSync(join(company, "Viele")).length).toBe(21);
    expect(files().filter((f) => ids.includes(f.id) && !f.trashedAt).length).toBe(21);
    expect(toasts()).toContain("21 Einträge nicht gelöscht: Ordner mit Inhalt und größere Mengen nur über „In den Papierkorb“");
  });

  it("20 trashes go to the system trash, and undo brings them back", async () => {
    const folder = byName("Viele")!;
    const ids = files().filter((f) => f.parentId === folder.id).map((f) => f.id).slice(0, 20);
    trashNodes(ids);
    await settle();
    expect(readdirSync(join(company, "Viele")).length).toBe(1);
    store.undo();
    await settle();
    expect(readdirSync(join(company, "Viele")).length).toBe(21);
  });

  it("an undo after another program emptied the system trash says the files are not found", async () => {
    mkdirSync(join(company, "Leer"));
    for (let i = 0; i < 3; i++) writeFileSync(join(company, "Leer", `l${i}.txt`), "l");
    await indexed("Leer/l2.txt");
    await layer.rescanFolder("company", null);
    await layer.ensureListed("company", byName("Leer")!.id);
    const ids = files().filter((f) => f.parentId === byName("Leer")!.id).map((f) => f.id);
    trashNodes(ids);
    await settle();
    expect(readdirSync(join(company, "Leer"))).toEqual([]);
    rmSync(join(home, "xdg-data", "Trash"), { recursive: true, force: true });
    hinweisStore.set([]);
    store.undo();
    await settle();
    const told = hinweisStore.get().filter((h) => h.bereich === "dateien");
    expect(told.map((h) => [h.was, h.warum])).toEqual([["3 Dateivorgänge nicht ausgeführt", "Nicht gefunden"]]);
  });

  it("undoing a paste of 25 files removes them from disk: the page made them", async () => {
    mkdirSync(join(company, "Quelle"));
    mkdirSync(join(company, "Ablage"));
    for (let i = 0; i < 25; i++) writeFileSync(join(company, "Quelle", `q${i}.txt`), String(i));
    await indexed("Quelle/q24.txt");
    await layer.rescanFolder("company", null);
    const src = byName("Quelle")!;
    await layer.ensureListed("company", src.id);
    const ids = files().filter((f) => f.parentId === src.id).map((f) => f.id);
    expect(ids.length).toBe(25);
    const before = toasts().length;
    placeNodes(ids, { rootId: "company", folderId: byName("Ablage")!.id }, "copy");
    await settle();
    expect(readdirSync(join(company, "Ablage")).length).toBe(25);
    store.undo();
    await settle();
    expect(readdirSync(join(company, "Ablage"))).toEqual([]);
    expect(readdirSync(join(company, "Quelle")).length).toBe(25);
    expect(toasts().slice(before).filter((x) => x.includes("nicht gelöscht"))).toEqual([]);
  });

  // An undo's nodes are gone from the state while their files wait in the system trash for the
  // redo: a later plan (here the next undo's) must not purge them.
  it("two pastes undone one after the other stay in the system trash, and both redos bring every file back", async () => {
    mkdirSync(join(company, "Wieder1"));
    mkdirSync(join(company, "Wieder2"));
    await indexed("Wieder2");
    await layer.rescanFolder("company", null);
    const src = byName("Quelle")!;
    const ids = files().filter((f) => f.parentId === src.id).map((f) => f.id);
    const pasted: string[][] = [];
    for (const name of ["Wieder1", "Wieder2"]) {
      pasted.push(placeNodes(ids, { rootId: "company", folderId: byName(name)!.id }, "copy").placed);
      await settle();
    }
    store.undo();
    await settle();
    store.undo();
    await settle();
    expect([readdirSync(join(company, "Wieder1")), readdirSync(join(company, "Wieder2"))]).toEqual([[], []]);
    const inTrash = new Set(Object.entries(layer.trashMap()).flatMap(([id, members]) => [id, ...members]));
    expect(pasted.flat().filter((id) => !inTrash.has(id))).toEqual([]);
    store.redo();
    store.redo();
    await settle();
    await settle();
    const want = readdirSync(join(company, "Quelle")).sort();
    expect([readdirSync(join(company, "Wieder1")).sort(), readdirSync(join(company, "Wieder2")).sort()]).toEqual([want, want]);
  });

  // The undo's comparison waits for an idle moment; the copy's answer, handled before it, must not
  // make the layer forget what the undo changed.
  it("a paste undone while its answer is on the way is taken off the disk", async () => {
    mkdirSync(join(company, "Zwischen"));
    writeFileSync(join(company, "Vorlage.txt"), "v");
    await indexed("Vorlage.txt");
    await layer.rescanFolder("company", null);
    const api = p.files as FilesApi;
    const apply = api.apply;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let landed = false;
    api.apply = async (ops) => {
      const r = await apply.call(api, ops);
      landed = true;
      await held;
      return r;
    };
    try {
      placeNodes([byName("Vorlage.txt")!.id], { rootId: "company", folderId: byName("Zwischen")!.id }, "copy");
      while (!landed) await new Promise((r) => setTimeout(r, 10));
      expect(existsSync(join(company, "Zwischen", "Vorlage.txt"))).toBe(true);
      store.undo();
      release();
    } finally {
      api.apply = apply;
    }
    await settle();
    await settle();
    expect(readdirSync(join(company, "Zwischen"))).toEqual([]);
    expect(existsSync(join(company, "Vorlage.txt"))).toBe(true);
  });

  it("a touch outside appears after one files-changed", async () => {
    writeFileSync(join(company, "draussen.txt"), "x");
    expect(byName("draussen.txt")).toBeUndefined();
    // the watcher's event comes once the index has the file
    await indexed("draussen.txt");
    deliver("files-changed", [{ rootId: "company", rel: "" }]);
    await settle();
    expect(byName("draussen.txt")).toMatchObject({ kind: "file", size: 1 });
  });

  it("a taken name is saved as \"(2)\" and the node renamed", async () => {
    writeFileSync(join(company, "Angebot.txt"), "alt");
    createTextFile({ rootId: "company", folderId: null }, "Angebot.txt", "neu");
    await settle();
    expect(readFileSync(join(company, "Angebot.txt"), "utf8")).toBe("alt");
    expect(readFileSync(join(company, "Angebot (2).txt"), "utf8")).toBe("neu");
    expect(byName("Angebot (2).txt")).toBeDefined();
    expect(toasts()).toContain("„Angebot.txt“ gab es dort schon – als „Angebot (2).txt“ abgelegt");
  });

  it("a file made while the listing runs is written to disk, not dropped", async () => {
    const listing = layer.rescanFolder("company", null);
    createTextFile({ rootId: "company", folderId: null }, "Zwischendurch.txt", "z");
    await listing;
    await settle();
    expect(readFileSync(join(company, "Zwischendurch.txt"), "utf8")).toBe("z");
    expect(byName("Zwischendurch.txt")).toBeDefined();
  });

  // A view still showing a folder another program removed, when its listing has just dropped it
  // from the state: whatever is put there is sent back with a word, never left without a folder
  // (where it would never be written) and never taken off the disk where it was.
  it.each([
    ["a new text document", "Neues Textdokument.txt", (to: Target) => void createTextFile(to, "Neues Textdokument.txt", "n")],
    ["a new folder", "Neuer Ordner", (to: Target) => void createFolder(to, "Neuer Ordner")],
    ["a new stored document", "Neu.docx", (to: Target) => void addStoredNode(to, { name: "Neu.docx", key: "blob:nie", size: 1 })],
    ["a move", "Bleibt.txt", (to: Target) => void placeNodes([byName("Bleibt.txt")!.id], to, "move")],
    ["a copy", "Bleibt.txt", (to: Target) => void placeNodes([byName("Bleibt.txt")!.id], to, "copy")],
  ])("%s into a folder just found gone from disk is sent back with a word", async (_, name, put) => {
    writeFileSync(join(company, "Bleibt.txt"), "b");
    mkdirSync(join(company, "Weg"));
    await indexed("Weg");
    await layer.rescanFolder("company", null);
    const gone = byName("Weg")!.id;
    const kept = byName("Bleibt.txt")!.id;
    rmSync(join(company, "Weg"), { recursive: true });
    // the index follows the removal a moment later, as the watcher tells it
    for (let i = 0; i < 100 && (await p.files!.index.stat("company", "Weg").catch(() => null)); i++) await new Promise((r) => setTimeout(r, 50));
    await layer.rescanFolder("company", null);
    expect(byName("Weg")).toBeUndefined();
    put({ rootId: "company", folderId: gone });
    await settle();
    await settle();
    expect(files().filter((f) => f.parentId === gone).map((f) => f.name)).toEqual([]);
    expect(existsSync(join(company, "Weg"))).toBe(false);
    expect(readFileSync(join(company, "Bleibt.txt"), "utf8")).toBe("b");
    expect(byName("Bleibt.txt")?.id).toBe(kept);
    expect(toasts()).toContain(`„Weg“ gibt es nicht mehr – „${name}“ wurde nicht abgelegt.`);
    rmSync(join(company, "Bleibt.txt"));
    await layer.rescanFolder("company", null);
    uiStore.set({ ...uiStore.get(), toasts: [] });
  });

  it("\"a.txt\" and \"A.txt\" are both listed, neither renamed", async () => {
    mkdirSync(join(company, "Fall"));
    writeFileSync(join(company, "Fall", "a.txt"), "1");
    writeFileSync(join(company, "Fall", "A.txt"), "2");
    await indexed("Fall/A.txt");
    await indexed("Fall/a.txt");
    await layer.rescanFolder("company", null);
    const folder = byName("Fall")!;
    await layer.ensureListed("company", folder.id);
    const first = files().filter((f) => f.parentId === folder.id).map((f) => `${f.id}:${f.name}`).sort();
    await layer.rescanFolder("company", folder.id);
    const second = files().filter((f) => f.parentId === folder.id).map((f) => `${f.id}:${f.name}`).sort();
    expect(first.map((x) => x.split(":")[1]).sort()).toEqual(["A.txt", "a.txt"]);
    expect(second).toEqual(first);
  });

  it("a shown folder's first listing is offered to the view before it is merged, then withdrawn", async () => {
    muted = true;
    mkdirSync(join(company, "Neu", "Unter"), { recursive: true });
    writeFileSync(join(company, "Neu", "a.txt"), "1");
    await indexed("Neu/a.txt");
    await layer.rescanFolder("company", null);
    await new Promise((r) => setTimeout(r, 300));
    muted = false;
    const folder = byName("Neu")!;
    const seen: { names: string[]; merged: number }[] = [];
    const off = layer.freshListing.subscribe(() => {
      const f = layer.freshListing.get();
      if (f) seen.push({ names: f.entries.map((e) => e.rel).sort(), merged: files().filter((n) => n.parentId === folder.id).length });
    });
    await layer.ensureListed("company", folder.id);
    off();
    expect(seen).toEqual([{ names: ["Neu/Unter", "Neu/a.txt"], merged: 0 }]);
    expect(layer.freshListing.get()).toBeNull();
    expect(files().filter((n) => n.parentId === folder.id).map((n) => n.name).sort()).toEqual(["Unter", "a.txt"]);
    // listed again: the state has its rows, nothing is offered
    await layer.rescanFolder("company", folder.id);
    expect(seen.length).toBe(1);
  });

  it("2,001 entries are paged from the index, never merged", async () => {
    mkdirSync(join(company, "Gross"));
    for (let i = 0; i < 2001; i++) writeFileSync(join(company, "Gross", `g${String(i).padStart(4, "0")}.txt`), "");
    await indexed("Gross/g2000.txt");
    await layer.rescanFolder("company", null);
    const folder = byName("Gross")!;
    const r = await layer.ensureListed("company", folder.id);
    expect(r).toEqual({ total: 2001, big: true });
    expect(files().filter((f) => f.parentId === folder.id).length).toBe(0);
    deliver("files-changed", [{ rootId: "company", rel: "Gross" }]);
    await settle();
    expect(files().filter((f) => f.parentId === folder.id).length).toBe(0);
    const page = (await p.files!.index.list("company", "Gross", { offset: 2000, limit: 100 })) as { total: number; items: { name: string }[] };
    expect(page.total).toBe(2001);
    expect(page.items.map((x) => x.name)).toEqual(["g2000.txt"]);
  });
  it("a shown folder a second process fills past the limit is told as big, then each change with its count", async () => {
    mkdirSync(join(company, "Waechst"));
    await indexed("Waechst");
    await layer.rescanFolder("company", null);
    const folder = byName("Waechst")!;
    expect(await layer.ensureListed("company", folder.id)).toEqual({ total: 0, big: false });
    const fill = (from: number, to: number) =>
      execFileSync(process.execPath, ["-e", `for (let i = ${from}; i <= ${to}; i++) require("fs").writeFileSync(require("path").join(${JSON.stringify(join(company, "Waechst"))}, "w" + i + ".txt"), "")`]);
    const told = async (total: number) => {
      for (let i = 0; i < 400; i++) {
        const f = layer.shownFolder.get();
        if (f?.rel === "Waechst" && f.big && f.total === total) return;
        await new Promise((r) => setTimeout(r, 50));
      }
      throw new Error(`never told ${total}: ${JSON.stringify(layer.shownFolder.get())}`);
    };
    fill(1, 2001);
    await told(2001);
    fill(2002, 2010);
    await told(2010);
  });

  it("a folder another program makes and fills at once is found unopened; a big folder in it is left to the index", async () => {
    execFileSync(process.execPath, [
      "-e",
      `const fs = require("fs"), p = require("path"), d = p.join(${JSON.stringify(company)}, "Lieferung");
       fs.mkdirSync(p.join(d, "Scans", "Tief"), { recursive: true });
       for (let i = 0; i < 2001; i++) fs.writeFileSync(p.join(d, "Scans", "s" + i + ".tif"), "");
       for (let i = 0; i < 7; i++) fs.writeFileSync(p.join(d, "Brief " + i + ".txt"), "b");`,
    ]);
    let folder: FileNode | undefined;
    for (let i = 0; i < 200 && files().filter((f) => f.parentId === (folder = byName("Lieferung"))?.id).length < 8; i++) await new Promise((r) => setTimeout(r, 50));
    await settle();
    expect(files().filter((f) => f.parentId === folder!.id).map((f) => f.name).sort()).toEqual([...Array.from({ length: 7 }, (_, i) => `Brief ${i}.txt`), "Scans"].sort());
    const scans = byName("Scans", folder!.id)!;
    expect(files().filter((f) => f.parentId === scans.id)).toEqual([]);
    // its 2,001 files and the folder "Tief"
    expect(layer.bigTotal("company", "Lieferung/Scans")).toBe(2002);
  });

  // "Plaene" is known from the root's listing and never opened. Forty folders at once are a change
  // of the whole root (too many to name), and files written with their folder send none of their own.
  it.each([
    ["forty folders at once", 40],
    ["one folder", 1],
  ])("files another program writes into %s inside a known, unopened folder all reach the state", async (_name, count) => {
    const top = `Plaene${count}`;
    muted = true;
    mkdirSync(join(company, top));
    await indexed(top);
    muted = false;
    await layer.rescanFolder("company", null);
    const plaene = byName(top)!;
    expect(layer.isLocalListed("company", plaene.id)).toBe(false);
    execFileSync(process.execPath, [
      "-e",
      `const fs = require("fs"), p = require("path");
       for (let i = 0; i < ${count}; i++) {
         const d = p.join(${JSON.stringify(join(company, top))}, "A" + i);
         fs.mkdirSync(d);
         for (let k = 0; k < 5; k++) fs.writeFileSync(p.join(d, "f" + k + ".txt"), "x");
       }`,
    ]);
    const held = () => {
      const folders = new Set(files().filter((f) => f.parentId === plaene.id && !f.trashedAt).map((f) => f.id));
      return { folders: folders.size, files: files().filter((f) => f.parentId !== null && folders.has(f.parentId) && !f.trashedAt).length };
    };
    const want = { folders: count, files: count * 5 };
    for (let i = 0; i < 200 && JSON.stringify(held()) !== JSON.stringify(want); i++) await new Promise((r) => setTimeout(r, 50));
    await settle();
    expect(held()).toEqual(want);
  });

  it("a folder another program replaces by a file of its name becomes a file, and back", async () => {
    const at = join(company, "04_Auswertung");
    mkdirSync(at);
    writeFileSync(join(at, "in.txt"), "x");
    await indexed("04_Auswertung/in.txt");
    await layer.rescanFolder("company", null);
    const kinds = () => files().filter((f) => f.name === "04_Auswertung" && f.parentId === null && !f.trashedAt).map((f) => f.kind);
    const until = async (want: string[]) => {
      for (let i = 0; i < 200 && JSON.stringify(kinds()) !== JSON.stringify(want); i++) await new Promise((r) => setTimeout(r, 50));
      await settle();
      expect(kinds()).toEqual(want);
    };
    await until(["folder"]);
    rmSync(at, { recursive: true });
    writeFileSync(at, "jetzt eine Datei");
    await until(["file"]);
    rmSync(at);
    mkdirSync(at);
    await until(["folder"]);
  });

  it("a copy onto a drive outside the roots: files on disk and written ones land there, a taken name keeps both, the drive gets no nodes", async () => {
    const stick = join(home, "media", "STICK");
    mkdirSync(stick, { recursive: true });
    writeFileSync(join(stick, "Plan.txt"), "alt");
    createTextFile({ rootId: "company", folderId: null }, "Plan.txt", "neu");
    await settle();
    expect(readFileSync(join(company, "Plan.txt"), "utf8")).toBe("neu");
    // a file of a root not on this computer: written from its bytes
    const note = createTextFile({ rootId: "elsewhere", folderId: null }, "Notiz.txt", "hallo");
    const plan = byName("Plan.txt")!;
    const before = files().length;
    const r = await layer.copyToDrive([plan.id, note], stick, "STICK");
    expect(r).toEqual({ copied: 2, failures: [] });
    expect(readdirSync(stick).sort()).toEqual(["Notiz.txt", "Plan (2).txt", "Plan.txt"]);
    expect(readFileSync(join(stick, "Plan (2).txt"), "utf8")).toBe("neu");
    expect(readFileSync(join(stick, "Plan.txt"), "utf8")).toBe("alt");
    expect(readFileSync(join(stick, "Notiz.txt"), "utf8")).toBe("hallo");
    await settle();
    expect(files().length).toBe(before);
    expect(files().some((f) => f.rootId.startsWith("drive:"))).toBe(false);
    await new Promise((r) => setTimeout(r, 200));
    expect(layer.transfers.get().at(-1)).toMatchObject({ kind: "copy", state: "done" });
  });

  it("a node whose name is no single name is not copied off the drive's top", async () => {
    const stick = join(home, "media", "STICK2");
    mkdirSync(stick, { recursive: true });
    const bad = createTextFile({ rootId: "elsewhere", folderId: null }, "x.txt", "böse");
    store.mutate("from outside", (d) => void ((d.files as FileNode[]).find((f) => f.id === bad)!.name = "../../Flucht.txt"));
    const r = await layer.copyToDrive([bad], stick, "STICK2");
    expect(r).toEqual({ copied: 0, failures: ["../../Flucht.txt: Dieser Name geht nicht."] });
    expect(existsSync(join(home, "Flucht.txt"))).toBe(false);
    expect(readdirSync(stick)).toEqual([]);
  });

  it("a copy onto a drive that went away reports the failure", async () => {
    const plan = byName("Plan.txt")!;
    const r = await layer.copyToDrive([plan.id], join(home, "media", "GONE"), "GONE");
    expect(r).toEqual({ copied: 0, failures: ["GONE: Nicht gefunden."] });
    expect(existsSync(join(home, "media", "GONE"))).toBe(false);
  });

  it("what another program removed or moved while the app was closed stays so after the restart", async () => {
    mkdirSync(join(company, "Neu von aussen"));
    mkdirSync(join(company, "Pläne", "Alt"), { recursive: true });
    writeFileSync(join(company, "Pläne", "Alt", "p.txt"), "p");
    writeFileSync(join(company, "zeilen.txt"), "z");
    mkdirSync(join(company, "Ziel"));
    writeFileSync(join(company, "wandert.txt"), "w");
    await indexed("Pläne/Alt/p.txt");
    await indexed("wandert.txt");
    await layer.rescanFolder("company", null);
    await layer.ensureListed("company", byName("Pläne")!.id);
    await settle();
    expect(byName("Neu von aussen")).toBeDefined();
    // closed: the state as saved, the command layer ended; the same data folder on the next start
    const saved = JSON.parse(JSON.stringify(store.getState())) as AppState;
    layer.stop();
    await server.close();
    await inv.stop();
    execFileSync("sh", ["-c", 'rmdir "Neu von aussen" && rm -r Pläne && rm zeilen.txt && mv wandert.txt Ziel/'], { cwd: company });
    // the command layer's events reach the layer, as the shell delivers them
    inv = startInvoke(exe!, { ...keptEnv(), TOLVENAR_INVOKE_EVENTS: "1" });
    inv.onEvent((name: string, payload: unknown) => deliver(name, payload));
    server = await startIpcServer(inv);
    setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
    p = desktopPlatform();
    await p.init();
    store.startReal(saved);
    layer = createFileLayer({ store, files: p.files as FilesApi, info: p.info });
    await layer.start();
    await settle();
    await layer.rescanFolder("company", null);
    await layer.ensureListed("company", byName("Ziel")!.id);
    await settle();
    await settle();
    expect(existsSync(join(company, "Neu von aussen"))).toBe(false);
    expect(existsSync(join(company, "Pläne"))).toBe(false);
    expect(existsSync(join(company, "zeilen.txt"))).toBe(false);
    expect(existsSync(join(company, "wandert.txt"))).toBe(false);
    expect(layer.hasLocalFiles("company")).toBe(true);
    for (const name of ["Neu von aussen", "Pläne", "zeilen.txt", "wandert.txt"]) expect(byName(name), name).toBeUndefined();
    expect(files().filter((f) => f.name === "p.txt" || f.name === "Alt")).toEqual([]);
    expect(files().filter((f) => f.name === "wandert.txt" && !f.trashedAt).map((f) => f.parentId)).toEqual([byName("Ziel")!.id]);
  });

  // The page shows the files of the saved state before the layer has started (it first reads the
  // trash and the sync folders): a row deleted then goes to the trash once the start is through.
  it("a file deleted before the layer's start goes to the trash once it has started", async () => {
    writeFileSync(join(company, "Frueh.txt"), "f");
    await indexed("Frueh.txt");
    await layer.rescanFolder("company", null);
    const id = byName("Frueh.txt")!.id;
    layer.stop();
    layer = createFileLayer({ store, files: p.files as FilesApi, info: p.info });
    layer.confirmDeletion([id]);
    trashNodes([id]);
    await layer.start();
    await settle();
    await settle();
    expect(existsSync(join(company, "Frueh.txt"))).toBe(false);
    expect(files().find((f) => f.id === id)?.trashedAt).toBeTruthy();
  });

  // A project's folder renamed on disk with the project: a folder of it opened while the new path
  // is registered, or read at the old path as it moved, lists its entries under the new path.
  it.each(["opened while the new path is registered", "read at the old path as it moved"])("a folder %s lists its entries", async (when) => {
    const base = join(company, `Projekte ${when.length}`);
    mkdirSync(join(base, "Haus am See", "Eingang"), { recursive: true });
    writeFileSync(join(base, "Haus am See", "Eingang", "Plan.txt"), "p");
    const id = `root:mv${when.length}`;
    const real = p.files as FilesApi;
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let renaming = false;
    let holdScan = false;
    let registeredAgain!: () => void;
    const registered = new Promise<void>((r) => (registeredAgain = r));
    const api: FilesApi = Object.assign(Object.create(real), {
      async setRoots(roots: unknown) {
        if (!renaming) return real.setRoots(roots);
        if (!holdScan) await gate;
        const r = await real.setRoots(roots);
        registeredAgain();
        return r;
      },
      async scan(path: string, rel: string, depth: number | null) {
        if (holdScan && rel === "Eingang") await gate;
        return real.scan(path, rel, depth);
      },
    });
    layer.stop();
    layer = createFileLayer({ store, files: api, info: p.info });
    await layer.start();
    store.mutate("Projekt", (d) => void d.fileRoots.push({ id, kind: "project", projectId: `p${id}`, label: "Haus am See", storage: { kind: "network", site: "", library: "", path: "Haus am See", url: base } }));
    await settle();
    await settle();
    const folder = byName("Eingang", null, id)!;
    expect(folder).toBeDefined();
    const rename = () => {
      renaming = true;
      store.mutate("Projekt umbenennen", (d) => void (d.fileRoots.find((r) => r.id === id)!.storage!.path = "Haus am Wald"));
    };
    let listing: Promise<unknown>;
    if (when.startsWith("opened")) {
      rename();
      for (let i = 0; !existsSync(join(base, "Haus am Wald", "Eingang", "Plan.txt")); i++) {
        if (i > 200) throw new Error("the folder was not renamed on disk");
        await new Promise((r) => setTimeout(r, 25));
      }
      listing = layer.ensureListed(id, folder.id);
      await new Promise((r) => setTimeout(r, 50));
      release();
    } else {
      holdScan = true;
      listing = layer.ensureListed(id, folder.id);
      rename();
      await registered;
      release();
    }
    await listing;
    await registered;
    await settle();
    const inside = files().filter((f) => f.parentId === folder.id && !f.trashedAt);
    expect(inside.map((f) => f.name)).toEqual(["Plan.txt"]);
    expect(layer.localPathOf(inside[0])).toBe(join(base, "Haus am Wald", "Eingang", "Plan.txt"));
    expect(existsSync(join(base, "Haus am See"))).toBe(false);
  });
});
