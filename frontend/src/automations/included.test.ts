import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../frame/bridge", async (orig) => ({ ...(await orig<typeof import("../frame/bridge")>()), invoke }));
// The page keeps file bytes in IndexedDB, which the test runner lacks.
vi.mock("../model/files/blobs", () => ({ putBlob: async () => undefined, getBlob: async () => null }));

import { applyLanguage } from "../frame/texts/texte";
import { emptyState, store, type AppState } from "../state/store";
import { addBuiltin, BUILTINS, builtinOf, upgradeBuiltins } from "./builtins";
import { listDefinitions, personal, type Definition } from "./definitions";
import { runAutomation } from "./engine";
import { relPathOf } from "../model/files/ops";

const XML = `<?xml version="1.0"?>\n<Config>\n  <Entry key="ProjectName" value="" />\n  <Entry key="Other" value="x"/>\n</Config>\n`;
const mail = {
  id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde: Bau/Nord", email: "k@kunde.example" }, to: [], subject: "Plan", body: "Anbei.", read: true,
  date: "2026-03-01T09:00:00Z",
  attachments: [
    { id: "a1", name: "plan.pdf", mime: "application/pdf", size: 3, content: btoa("PDF") },
    { id: "a2", name: "logo.png", mime: "image/png", size: 3, inline: true, content: btoa("PNG") },
  ],
};

function start(extra: Partial<AppState> = {}) {
  store.startReal({
    ...emptyState(),
    me: "u1",
    signedIn: true,
    people: [{ id: "u1", name: "Anna Berg" }],
    doraduza: [{ id: "p1", number: "26-001", name: "Halle", ownerId: "u1", memberIds: [], variables: [{ key: "ort", label: "Ort", type: "text", value: "Linz" }] }],
    fileRoots: [
      { id: "root:p1", kind: "project", projectId: "p1" },
      { id: "root:co", kind: "company" },
    ],
    files: [
      { id: "t0", rootId: "root:co", parentId: null, name: "Vorlagen", kind: "folder" },
      { id: "t1", rootId: "root:co", parentId: "t0", name: "projekt.xml", kind: "file", content: { type: "text", text: XML } },
    ],
    mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example", ownerId: "u1" }],
    mails: [mail],
    conversations: { c1: "p1" },
    ...extra,
  } as never);
}

async function added(key: string, values: Record<string, unknown>) {
  const r = await addBuiltin(key, "personal", store);
  if (!r.ok) throw new Error(r.problems.join());
  store.mutate("x", (d) => void ((personal(d)!.automations as Definition[])[0].values = values));
  return listDefinitions(store.getState())[0];
}
const pathOf = (id: string) => relPathOf(store.getState(), "root:p1", id);
const projectFiles = () => store.getState().files.filter((f) => f.rootId === "root:p1" && f.kind === "file").map((f) => [pathOf(f.id), f.content && "text" in f.content ? f.content.text : null]);

beforeEach(async () => {
  await applyLanguage("de");
  start();
});

describe("the configuration file for new projects", () => {
  const run = (l: Awaited<ReturnType<typeof added>>) => runAutomation(l, { target: { kind: "project", id: "p1" }, trigger: "project.created", on: store });

  it("copies the company template into the project and sets the entry to the filled value, the rest unchanged", async () => {
    const r = await run(await added("config-file", { template: "Vorlagen/projekt.xml", target: "Konfig/projekt.xml", value: "{number} {name} ({ort})" }));
    expect([r.status, r.error, r.calls.every((c) => c.ok)]).toEqual(["ok", undefined, true]);
    expect(projectFiles()).toEqual([["Konfig/projekt.xml", XML.replace('value="" />', 'value="26-001 Halle (Linz)" />')]]);
  });

  it("keeps a file already at the target, and the next run changes nothing", async () => {
    const l = await added("config-file", { template: "Vorlagen/projekt.xml", target: "projekt.xml" });
    store.mutate("x", (d) => void d.files.push({ id: "own", rootId: "root:p1", parentId: null, name: "projekt.xml", kind: "file", content: { type: "text", text: "mine" } } as never));
    const r = await run(l);
    expect([r.status, r.logs[0]]).toEqual(["ok", "Schon vorhanden, behalten: projekt.xml"]);
    expect(projectFiles()).toEqual([["projekt.xml", "mine"]]);
  });

  it.each([
    [{ template: "Vorlagen/fehlt.xml", target: "a.xml" }, "Vorlage nicht gefunden: Vorlagen/fehlt.xml"],
    [{ template: "Vorlagen/projekt.xml", target: "a.xml", value: "{bauherr}" }, "Unbekannter Platzhalter {bauherr}"],
    [{ template: "", target: "a.xml" }, "Vorlage und Ziel in den Einstellungen angeben."],
  ])("fails with a clear message for %j", async (values, error) => {
    const r = await run(await added("config-file", values));
    expect([r.status, r.error]).toEqual(["error", error]);
    expect(projectFiles()).toEqual([]);
  });

  it.each([
    ["files.write:project", "ok"],
    ["files.write:project/eingang", "ok"],
    ["files.write:project/incoming", "ok"],
    ["files.write:company", "error"],
    ["files.write:project/ausgang", "error"],
  ])("a grant of %s for a folder in the incoming folder: %s", async (grant, status) => {
    const { saveFromCode } = await import("./definitions");
    const code = `export const manifest = { name: "F", trigger: { manual: "project" }, permissions: ["${grant}"] };
export default async function (event, tn) { const e = await tn.folder_create({ projectId: "p1", name: "Eingang" }); await tn.folder_create({ projectId: "p1", parentId: e.id, name: "X" }); }`;
    await saveFromCode(code, "personal", "u1", {}, store);
    const r = await run(listDefinitions(store.getState())[0]);
    expect(r.status).toBe(status);
  });
});

describe("filing mail attachments in the project", () => {
  const run = (l: Awaited<ReturnType<typeof added>>) => runAutomation(l, { target: { kind: "mail", id: "m1" }, trigger: "mail.assigned", on: store });

  it.each([
    ["the default path, inline images left out", {}, [["Eingang/2026-03-01 - Kunde_ Bau_Nord/plan.pdf"]]],
    ["inline images too, and the mail as a message file", { path: "{Eingang}/{Betreff}", skipInlineImages: false, saveMail: true }, [["Eingang/Plan/plan.pdf"], ["Eingang/Plan/logo.png"], ["Eingang/Plan/Plan.eml"]]],
  ])("%s", async (_name, values, paths) => {
    const r = await run(await added("mail-attachments", values));
    expect([r.status, r.error]).toEqual(["ok", undefined]);
    expect(projectFiles().map(([p]) => [p])).toEqual(paths);
  });

  it("makes no folder for a mail with nothing to file unless empty folders are wanted", async () => {
    store.mutate("x", (d) => void (d.mails[0].attachments = []));
    await run(await added("mail-attachments", {}));
    expect(store.getState().files.filter((f) => f.rootId === "root:p1")).toEqual([]);
    store.mutate("x", (d) => void ((personal(d)!.automations as Definition[])[0].values = { emptyFolders: false }));
    await run(listDefinitions(store.getState())[0]);
    expect(store.getState().files.filter((f) => f.rootId === "root:p1").map((f) => pathOf(f.id))).toEqual(["Eingang", "Eingang/2026-03-01 - Kunde_ Bau_Nord"]);
  });

  it("fails on an unknown placeholder and files nothing", async () => {
    const r = await run(await added("mail-attachments", { path: "{Eingang}/{Kunde}" }));
    expect([r.status, r.error, projectFiles()]).toEqual(["error", "Unbekannter Platzhalter {Kunde}", []]);
  });

  it("lifts a copy of 1.0.0 or 1.1.0 to 1.2.0 with the user's values", async () => {
    const versions = BUILTINS.find((b) => b.key === "mail-attachments")!.versions;
    expect(versions.map((v) => v.version)).toEqual(["1.0.0", "1.1.0", "1.2.0"]);
    const { saveFromCode } = await import("./definitions");
    await saveFromCode(versions[0].code, "personal", "u1", { builtin: "mail-attachments" }, store);
    store.mutate("x", (d) => void ((personal(d)!.automations as Definition[])[0].values = { path: "Post" }));
    expect(await builtinOf(listDefinitions(store.getState())[0].def)).toEqual({ key: "mail-attachments", version: 0, current: false });
    expect(await upgradeBuiltins(store)).toBe(1);
    const def = listDefinitions(store.getState())[0].def;
    expect([def.manifest.version, def.values, Object.keys(def.manifest.settings ?? {})]).toEqual(["1.2.0", { path: "Post" }, ["path", "skipInlineImages", "emptyFolders", "saveMail"]]);
  });
});
