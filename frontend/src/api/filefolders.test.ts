import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { incomingTarget, recordDownload } from "../model/files/ops";
import type { AppState } from "../state/store";
import { apiWorkspace, call, reader, refusal, roundTrip } from "./testing";

const NAS = { kind: "network", url: "\\\\nas\\projekte", path: "", site: "", library: "" };
const setup = (extra: object = {}) => ({ setup: { id: "setup", doraduzaStorage: NAS, ...extra } });
const linked = (s: AppState) => s.fileRoots.filter((r) => r.linked);

beforeEach(() => applyLanguage("en"));

describe("intake_folder_set", () => {
  it("sets the company's inbox folder, which the drops then file into; undo takes it back", async () => {
    const w = apiWorkspace(undefined, setup({ steward: "u1" }));
    w.store.mutate("x", (d) => void d.files.push({ id: "fa", rootId: `root:${w.projectId}`, parentId: null, name: "Post", kind: "folder" }));
    w.store.mutate("x", (d) => void d.fileRoots.push({ id: `root:${w.projectId}`, kind: "project", projectId: w.projectId }));
    const r = await roundTrip(w, "intake_folder_set", { name: " Post " }, (s) => [(s.setup as { inboxPattern?: string } | undefined)?.inboxPattern, incomingTarget(s, w.projectId)?.folderId]);
    expect(r).toMatchObject({ result: { inboxPattern: "Post" }, changed: true, reverted: true, label: "Set intake folder (Claude)" });
  });

  it.each([
    ["a path", { name: "a/b" }, 400, "The inbox folder is one folder name, without “/” or “\\”."],
    ["a climb", { name: ".." }, 400, "The inbox folder is one folder name, without “/” or “\\”."],
    ["no right to the company", { name: "Post" }, 409, "Refused: Read-only (company settings)"],
  ])("refuses %s", async (_c, input, status, text) => {
    const w = apiWorkspace(undefined, setup());
    const [st, msg] = (await refusal(w, "intake_folder_set", input))!;
    expect(st).toBe(status);
    if (status === 400) expect(msg).toBe(text);
    else expect((w.get().setup as { inboxPattern?: string } | undefined)?.inboxPattern).toBeUndefined();
  });

  it("clears the name back to the default with null", async () => {
    const w = apiWorkspace(undefined, setup({ steward: "u1", inboxPattern: "Post" }));
    expect(await call(w, "intake_folder_set", { name: null })).toEqual({ inboxPattern: null });
    expect((w.get().setup as { inboxPattern?: string } | undefined)?.inboxPattern).toBeUndefined();
  });
});

describe("linked folders", () => {
  it("links a folder in a known storage as a further root of the project, and undo unlinks it", async () => {
    const w = apiWorkspace(undefined, setup());
    const r = await roundTrip(w, "linked_folder_add", { projectId: "26-001", label: "Statik", storage: { ...NAS, path: "Extern/Statik" } }, linked);
    expect(r).toMatchObject({ changed: true, reverted: true, label: "Link folder (Claude)" });
    expect(r.result).toMatchObject({ projectId: w.projectId, label: "Statik", linked: true, location: "\\\\nas\\projekte/Extern/Statik", storage: { url: "\\\\nas\\projekte", path: "Extern/Statik" } });
  });

  it("takes the kind of the known storage when the client leaves it out, and refuses another kind at that address", async () => {
    const w = apiWorkspace(undefined, setup());
    expect(await call(w, "linked_folder_add", { projectId: "26-001", label: "Statik", storage: { url: "\\\\NAS\\projekte\\", path: "Statik" } })).toMatchObject({ storage: { kind: "network" } });
    expect(await refusal(w, "linked_folder_add", { projectId: "26-001", label: "B", storage: { kind: "onedrive", url: "\\\\nas\\projekte", path: "B" } })).toEqual([409, "Not done: This storage isn't known to the workspace."]);
  });

  it.each([
    ["an unknown storage", { storage: { kind: "network", url: "\\\\evil\\share", path: "x" } }, "This storage isn't known to the workspace."],
    ["a path that climbs", { storage: { ...NAS, path: "a/../../etc" } }, "Invalid path."],
    ["an empty name", { label: "  ", storage: NAS }, "Name missing."],
  ])("refuses %s", async (_c, given, text) => {
    const w = apiWorkspace(undefined, setup());
    expect(await refusal(w, "linked_folder_add", { projectId: "26-001", label: "Statik", ...given })).toEqual([409, `Not done: ${text}`]);
    expect(linked(w.get())).toEqual([]);
  });

  it("refuses someone outside the project and the same folder twice", async () => {
    const w = apiWorkspace(undefined, setup());
    const input = { projectId: "26-001", label: "Statik", storage: { ...NAS, path: "Statik" } };
    await call(w, "linked_folder_add", input);
    expect(await refusal(w, "linked_folder_add", { ...input, storage: { ...NAS, path: "statik/" } })).toEqual([409, "Not done: This folder is already linked to the project."]);
    w.store.mutate("x", (d) => void (d.me = "u3"));
    expect(await refusal(w, "linked_folder_add", { ...input, label: "B", storage: { ...NAS, path: "B" } })).toEqual([409, "Not done: Only the project's members can change its folders."]);
  });

  it("renames and moves a linked folder, never the project's own root", async () => {
    const w = apiWorkspace(undefined, setup());
    const { id } = (await call(w, "linked_folder_add", { projectId: "26-001", label: "Statik", storage: { ...NAS, path: "Statik" } })) as { id: string };
    const r = await roundTrip(w, "linked_folder_update", { projectId: "26-001", rootId: id, label: "Tragwerk", storage: { ...NAS, path: "Tragwerk" } }, linked);
    expect(r).toMatchObject({ changed: true, reverted: true, result: { label: "Tragwerk", storage: { path: "Tragwerk" } } });
    expect(await call(w, "linked_folder_update", { projectId: "26-001", rootId: id, label: "Statik" })).toMatchObject({ label: "Statik" });
    w.store.mutate("x", (d) => void d.fileRoots.push({ id: `root:${w.projectId}`, kind: "project", projectId: w.projectId, linked: true }));
    expect(await refusal(w, "linked_folder_update", { projectId: "26-001", rootId: `root:${w.projectId}`, label: "X" })).toEqual([404, `Linked folder “root:${w.projectId}” not found`]);
  });
});

describe("downloads", () => {
  it("lists what was saved and not handled; done marks given ones, undo brings them back", async () => {
    const w = apiWorkspace();
    recordDownload("plan.pdf", "/home/anna/Downloads/plan.pdf", w.store, new Date("2026-03-02T10:00:00Z"));
    recordDownload("foto.jpg", "/home/anna/Downloads/foto.jpg", w.store);
    expect(w.store.undoLabel()).not.toMatch(/Download/);
    const { downloads } = (await call(w, "downloads_open", {})) as { downloads: { id: string; name: string; savedAt: string }[] };
    expect(downloads.map((x) => x.name)).toEqual(["plan.pdf", "foto.jpg"]);
    expect(downloads[0].savedAt).toBe("2026-03-02T10:00:00.000Z");
    const r = await roundTrip(w, "downloads_done", { ids: [downloads[0].id] }, (s) => (s.downloads as { doneAt?: string }[]).map((x) => !!x.doneAt));
    expect(r).toMatchObject({ changed: true, reverted: true, label: "Downloads handled (Claude)" });
    await call(w, "downloads_done", { ids: [downloads[0].id] });
    expect(await call(w, "downloads_done", { ids: [downloads[0].id] })).toEqual({ done: [downloads[0].id] });
    expect(((await call(w, "downloads_open", {})) as { downloads: unknown[] }).downloads).toHaveLength(1);
    expect(await refusal(w, "downloads_done", { ids: ["dl-nope"] })).toEqual([404, "Download “dl-nope” not found"]);
  });

  it("keeps the list small, dropping handled ones first", () => {
    const w = apiWorkspace(reader);
    w.store.mutate("x", (d) => void (d.downloads = Array.from({ length: 200 }, (_, i) => ({ id: `d${i}`, name: `${i}`, path: `/d/${i}`, savedAt: "", ...(i === 5 ? { doneAt: "x" } : {}) }))));
    recordDownload("neu.pdf", "/d/neu.pdf", w.store);
    const ids = (w.get().downloads as { id: string }[]).map((x) => x.id);
    expect([ids.length, ids.includes("d5"), ids.includes("d0"), ids.at(-1)?.startsWith("dl")]).toEqual([200, false, true, true]);
  });
});
