import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { getHinweise, resetHinweise } from "../../frame/notices/hinweise";
import { applyLanguage } from "../../frame/texts/texte";
import { performOp } from "../../state/op";
import { createStateStore, emptyState, type Persistence } from "../../state/store";
import { runOp } from "../../state/op";
import { createTaskOp, moveTaskOp } from "../tasks/ops";
import { workspace } from "../../test/workspace";
import { projectStatuses } from "../tasks/records";
import { nameProblem, objectName, segmentName } from "./names";
import { nextProjectNumber, parseScheme } from "./numbers";
import {
  archiveProjectOp,
  assignNumberOp,
  createProject,
  createProjectOp,
  freshProjectColor,
  renameProjectOp,
  suggestNumber,
  validateNewProject,
} from "./ops";
import { projectRootId, type FileRoot, type Project } from "./records";

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 10, 0, 0));
  resetHinweise();
  await applyLanguage("de");
});
afterEach(() => vi.useRealTimers());

describe("name rule", () => {
  it.each([
    ["", "Bezeichnung fehlt"],
    ["   ", "Bezeichnung fehlt"],
    ["A/B: C?", "Diese Zeichen gehen in Ordnernamen nicht: / : ?"],
    ['a"b"<c>', "Diese Zeichen gehen in Ordnernamen nicht: \" < >"],
    ["Bau.", "Ordnernamen dürfen nicht mit einem Punkt enden"],
    ["com1", "Diesen Namen erlaubt Windows nicht für Ordner"],
    ["LPT9", "Diesen Namen erlaubt Windows nicht für Ordner"],
    ["~$Bau", "Diesen Namen erlaubt Windows nicht für Ordner"],
    [".hidden", "Diesen Namen erlaubt Windows nicht für Ordner"],
    ["x".repeat(201), "Zu lang für einen Ordnernamen"],
    ["  neubau   HALLE ", "Ein Projekt mit dieser Bezeichnung gibt es schon"],
    ["com10", null],
    ["x".repeat(200), null],
  ])("%j → %s", (name, reason) => {
    expect(nameProblem(name, ["Neubau Halle"])).toBe(reason);
  });

  it("speaks English when the interface does", async () => {
    await applyLanguage("en");
    expect(nameProblem("a|b")).toBe("These characters are not allowed in folder names: |");
  });
});

describe("object names", () => {
  it.each([
    ["folder", 'Halle  7: "Nord"/Süd', "Halle 7 Nord Süd"],
    ["folder", "a***b", "a b"],
    ["folder", "x".repeat(300), "x".repeat(255)],
    ["folder", "  /// ", "Neues Projekt"],
    ["channel", "Bau #7 / Nord", "Bau 7 Nord"],
    ["channel", "__.Bau.. ", "Bau"],
    ["channel", "y".repeat(49) + " z", "y".repeat(49)],
    ["notebook", "A&B ~ C", "A B C"],
    ["section", "s".repeat(60), "s".repeat(50)],
    ["outlook", "  Bau/Nord  ", "Bau/Nord"],
    ["title", "", "Neues Projekt"],
  ] as const)("%s of %j is %j", (kind, name, out) => {
    expect(objectName(kind, name)).toBe(out);
  });

  it.each([
    ["..", null],
    [".", null],
    ["", null],
    ["//", null],
    ["A/B", "A B"],
    ["..\\x", ".. x"],
  ])("segment %j → %j", (name, out) => {
    expect(segmentName(name)).toBe(out);
  });
});

describe("numbers", () => {
  const from = { numbers: ["26-014", "25-099"], names: ["26-020 Halle Nord", "26-030Ohne", "Altbau"] };
  it.each([
    ["{JJ}-{NNN}", new Date(2026, 5, 1), "26-021"],
    ["{JJ}-{NNN}", new Date(2027, 0, 1), "27-001"],
    ["{YY}_{NNN}", new Date(2026, 5, 1), "26_021"],
    ["{jjjj}.{nn}", new Date(2026, 5, 1), "2026.01"],
    ["P{NNNN}", new Date(2026, 5, 1), "P0001"],
  ])("%s on %s suggests %s", (scheme, today, next) => {
    expect(nextProjectNumber(scheme, from, today)).toBe(next);
  });

  it("a counter wider than its width still counts", () => {
    expect(nextProjectNumber("{NN}", { numbers: ["120"], names: [] })).toBe("121");
  });

  it.each([
    ["{JJ}-{X}", "Unbekannter Platzhalter X"],
    ["{NN}-{NNN}", "Nur ein Zähler möglich"],
  ])("scheme %s is refused: %s", (scheme, reason) => {
    expect(parseScheme(scheme)).toEqual({ ok: false, reason });
    expect(nextProjectNumber(scheme, from)).toBeNull();
  });

  it("no scheme gives no suggestion", () => {
    expect(nextProjectNumber("", from)).toBeNull();
    expect(suggestNumber(emptyState())).toBeNull();
  });

  it("counts candidate folders that are not ignored, and projects' numbers and names", () => {
    const w = workspace({
      setup: { numberScheme: "{JJ}-{NNN}" },
      folderCandidates: [
        { id: "c1", name: "26-020 Halle", storage: { kind: "network", site: "", library: "", path: "", url: "\\\\s\\p" }, folders: [], files: [] },
        { id: "c2", name: "26-090 Alt", ignored: true, storage: { kind: "network", site: "", library: "", path: "", url: "\\\\s\\p" }, folders: [], files: [] },
      ],
    });
    expect(suggestNumber(w.get())).toBe("26-021");
    const r = w.run(createProjectOp, { name: "Ohne Nummer" });
    expect(w.run(assignNumberOp, { id: r.id! })).toMatchObject({ ok: true, number: "26-021" });
    expect(suggestNumber(w.get())).toBe("26-022");
  });
});

describe("creating a project", () => {
  it("an empty name creates \"Neues Projekt\" with its root, folders, statuses and log line", () => {
    const w = workspace();
    const r = w.run(createProjectOp, { name: "  ", ownerId: "u1" });
    const s = w.get();
    const p = s.doraduza[0] as Project;
    expect(r).toMatchObject({ ok: true, id: p.id });
    expect(p).toMatchObject({ name: "Neues Projekt", icon: "folder-kanban", ownerId: "u1", memberIds: ["u1"], archived: false });
    expect(p.id).toMatch(/^p-/);
    const root = s.fileRoots.find((x) => x.id === projectRootId(p.id))!;
    expect(root.storage.path).toBe("Neues Projekt");
    expect(s.files.filter((f) => f.rootId === root.id).map((f) => [f.name, f.kind, f.parentId])).toEqual([
      ["Eingang", "folder", null],
      ["Ausgang", "folder", null],
    ]);
    expect(projectStatuses(s, p.id).map((b) => [b.name, b.kind, !!b.isDefault])).toEqual([
      ["Backlog", "open", false],
      ["Zu erledigen", "open", true],
      ["In Bearbeitung", "active", false],
      ["Wartet extern", "waiting", false],
      ["Prüfung", "active", false],
      ["Abgeschlossen", "done", false],
    ]);
    expect(s.sync[0]).toMatchObject({ direction: "provision", text: "Neues Projekt: Ordner angelegt, Teams-Kanal, Notizbuch" });
    expect(w.store.undoLabel()).toBe("Projekt angelegt");
    w.store.undo();
    expect(w.get().doraduza).toEqual([]);
    expect(w.get().files).toEqual([]);
    expect(w.get().buckets).toEqual([]);
  });

  it("records the Outlook, Teams and OneNote parts for the chosen links", () => {
    const w = workspace({
      company: { id: "co", name: "Berg Bau", domain: "", sharedMailboxId: "mb-shared", teamName: "" },
      mailboxes: [
        { id: "mb-u1", kind: "personal", ownerId: "u1" },
        { id: "mb-u2", kind: "personal", ownerId: "u2" },
        { id: "mb-shared", kind: "shared" },
      ],
      mailFolders: [{ id: "mb-u1:doraduza", mailboxId: "mb-u1", kind: "doraduza", name: "Doraduza" }],
      setup: { teamNotebookId: "nb-team" },
      sections: [{ id: "s0", notebookId: "nb-team", order: 4, name: "Alt" }],
    });
    const r = w.run(createProjectOp, {
      name: "Halle #7 / Nord",
      ownerId: "u1",
      memberIds: ["u2"],
      links: { outlook: "team", sharedMailbox: false, notes: "section" },
    });
    const s = w.get();
    const p = s.doraduza[0] as Project;
    expect(p.outlookFolderIds).toEqual([`mb-u1:p:${r.id}`, `mb-u2:p:${r.id}`]);
    expect(s.mailFolders.find((f) => f.id === `mb-u1:p:${r.id}`)).toMatchObject({ parentId: "mb-u1:doraduza", name: "Halle #7 / Nord", kind: "project" });
    expect(s.channels[0]).toMatchObject({ kind: "channel", projectId: r.id, name: "Halle 7 Nord", memberIds: ["u1", "u2"] });
    expect(s.sections.at(-1)).toMatchObject({ notebookId: "nb-team", order: 5, name: "Halle 7 Nord" });
    expect(p.noteSectionId).toBe(s.sections.at(-1)!.id);
    // the folder name drops the slash
    expect(s.fileRoots[0].storage.path).toBe("Halle #7 Nord");
  });

  it("a template fills its folders, tasks and roles; bad folder names are named in one notice", () => {
    const w = workspace({
      contacts: [{ id: "k1", name: "Clara Kunde", email: "clara@kunde.example" }],
      templates: [
        {
          id: "tpl-1",
          name: "Vermessung",
          version: 3,
          folders: [{ name: "f{projekt.nummer} Pläne", children: [{ name: "A/B" }] }, { name: ".." }, { name: "f{variables.ort}" }],
          buckets: [{ name: "Offen", kind: "open" }, { name: "Läuft", kind: "active" }, { name: "Fertig", kind: "canceled" }],
          tasks: [{ title: "Aufmaß f{project.name}", bucket: 1, assigneeRole: "projektleitung", checklist: ["Termin mit f{rollen.kunde.name}"] }],
          variables: [{ key: "ort", label: "Ort", type: "text", value: "" }],
          roles: [{ key: "kunde", label: "Kunde" }],
        },
      ],
    });
    const r = createProject({ name: "Halle", number: "26-001", templateId: "tpl-1", ownerId: "u2", values: { ort: "" }, roleFill: { kunde: { contactIds: ["k1"] } } }, w.store);
    const s = w.get();
    const root = projectRootId(r.id!);
    const names = s.files.filter((f) => f.rootId === root).map((f) => f.name);
    expect(names).toEqual(["26-001 Pläne", "A B", "f{variables.ort}"]);
    // without a done status, the last one that is not canceled becomes it
    expect(projectStatuses(s, r.id!).map((b) => b.kind)).toEqual(["open", "done", "canceled"]);
    const task = s.tasks[0];
    expect(task).toMatchObject({ title: "Aufmaß Halle", assigneeIds: ["u2"], bucketId: projectStatuses(s, r.id!)[1].id, completedAt: expect.any(String) });
    expect(task.id).toMatch(/^t-/);
    expect(task.checklist[0]).toMatchObject({ text: "Termin mit Clara Kunde", done: false });
    expect(s.contacts[0].projectIds).toEqual([r.id]);
    expect((s.doraduza[0] as Project).templateVersion).toBe(3);
    const notes = getHinweise().filter((h) => h.bereich === "dateien");
    expect(notes).toHaveLength(1);
    expect(notes[0].was).toBe("Kein gültiger Ordnername, nicht angelegt: „..“");
  });

  it("from a folder node, the node's subtree becomes the project's root", () => {
    const w = workspace({
      fileRoots: [{ id: "company", kind: "company", label: "Firma", storage: { kind: "sharepoint", site: "P", library: "D", path: "Projekte", url: "https://x/sites/P/D" } }],
      files: [
        { id: "f1", rootId: "company", parentId: null, name: "Altbau", kind: "folder" },
        { id: "f2", rootId: "company", parentId: "f1", name: "Eingang", kind: "folder" },
        { id: "f3", rootId: "company", parentId: "f2", name: "brief.pdf", kind: "file" },
      ],
    });
    const r = w.run(createProjectOp, { name: "Altbau", folderNodeId: "f1" });
    const s = w.get();
    const root = projectRootId(r.id!);
    expect(s.fileRoots.find((x) => x.id === root)!.storage.path).toBe("Projekte/Altbau");
    expect(s.files.map((f) => [f.id, f.rootId, f.parentId])).toEqual([
      ["f2", root, null],
      ["f3", root, "f2"],
      // the template folder "Eingang" is reused, "Ausgang" is new
      [expect.stringMatching(/^f-/), root, null],
    ]);
  });

  it("validation collects every message", () => {
    const w = workspace({
      setup: { createDoraduza: "owners" },
      fileRoots: [{ id: "r", kind: "project", label: "x", storage: { kind: "network", site: "", library: "", path: "a/b/", url: "\\\\S\\P" } }],
    });
    w.store.startReal({ ...w.get(), doraduza: [{ id: "p-1", name: "Bau", number: "26-001" }] });
    expect(
      validateNewProject(w.get(), { name: "bau", number: " 26-001 ", storage: { kind: "network", site: "", library: "", path: "/A/b", url: "\\\\s\\p" } }),
    ).toEqual([
      "Ein Projekt mit dieser Bezeichnung gibt es schon",
      "Projektnummer ist schon vergeben",
      "Ordner gehört schon zu einem Projekt",
      "Projekte anlegen ist in den Unternehmenseinstellungen eingeschränkt Projekte anlegen dürfen: ",
    ]);
    expect(validateNewProject(emptyState(), { name: "X", fromExisting: true })).toContain("Ordner wählen");
  });

  it("a new project takes the colour fewest projects use", () => {
    const s = { ...emptyState(), doraduza: [{ id: "a", iconColor: "brown" }, { id: "b", iconColor: "orange" }, { id: "c", iconColor: "grey" }] };
    expect(freshProjectColor(s)).toBe("yellow");
    expect(freshProjectColor(emptyState())).toBe("brown");
  });
});


describe("renaming", () => {
  it("renames the roots' folder and the Outlook folders that kept the old name, and undoes", () => {
    const w = workspace({ mailboxes: [{ id: "mb", kind: "personal", ownerId: "u1" }] });
    const r = w.run(createProjectOp, { name: "Alt", ownerId: "u1" });
    w.run(renameProjectOp, { id: r.id!, name: "  Neu   Bau " });
    const s = w.get();
    expect(s.doraduza[0].name).toBe("Neu Bau");
    expect(s.fileRoots[0]).toMatchObject({ label: "Neu Bau", storage: { path: "Neu Bau" } });
    expect(s.mailFolders[0].name).toBe("Neu Bau");
    expect(s.channels[0].name).toBe("Alt");
    w.store.undo();
    expect(w.get().doraduza[0].name).toBe("Alt");
    expect(w.get().fileRoots[0].storage.path).toBe("Alt");
  });

  it.each([
    ["Alt", undefined],
    ["B.", "Ordnernamen dürfen nicht mit einem Punkt enden"],
    ["andere", "Ein Projekt mit dieser Bezeichnung gibt es schon"],
  ])("%s changes nothing (%s)", (name, reason) => {
    const w = workspace();
    const a = w.run(createProjectOp, { name: "Alt" });
    w.run(createProjectOp, { name: "Andere" });
    const before = w.get();
    const r = w.run(renameProjectOp, { id: a.id!, name });
    expect([r.ok, r.reason]).toEqual([false, reason]);
    expect(w.get()).toBe(before);
  });

  it("a project folder on a file server is renamed in the file manager; one on this computer's disk with the project", () => {
    const w = workspace();
    const refused = "Der Projektordner liegt auf einem Netzlaufwerk bzw. lokal – bitte im Explorer umbenennen";
    const cases: [Partial<FileRoot>, string | undefined][] = [
      [{ storage: { kind: "network", site: "", library: "", path: "Alt", url: "\\\\srv\\p" } }, refused],
      [{ storage: { kind: "network", site: "", library: "", path: "Alt", url: "//srv/p" } }, refused],
      [{ localPaths: { dev: "\\\\srv\\p\\Alt" } }, refused],
      [{ storage: { kind: "network", site: "", library: "", path: "Alt", url: "C:\\Projekte" } }, undefined],
      [{ localPaths: { dev: "/home/a/Projekte/Alt/" } }, undefined],
    ];
    for (const [i, [root, reason]] of cases.entries()) {
      const r = w.run(createProjectOp, { name: `Alt ${i}` });
      const at = w.get().fileRoots.findIndex((x) => x.id === projectRootId(r.id!));
      w.store.applyExternal((d) => void (d.fileRoots[at] = { id: projectRootId(r.id!), kind: "project", projectId: r.id, label: `Alt ${i}`, ...root }));
      expect(w.run(renameProjectOp, { id: r.id!, name: `Neu ${i}` }).reason).toBe(reason);
    }
    const roots = w.get().fileRoots as FileRoot[];
    expect(roots.find((x) => x.label === "Neu 3")?.storage?.path).toBe("Neu 3");
    expect(roots.find((x) => x.label === "Neu 4")?.localPaths).toEqual({ dev: "/home/a/Projekte/Neu 4/" });
  });
});

describe("archive", () => {
  it("archives and restores, each undoable", () => {
    const w = workspace();
    const r = w.run(createProjectOp, { name: "A" });
    w.run(archiveProjectOp, { id: r.id!, archived: true });
    expect(w.store.undoLabel()).toBe("Projekt archiviert");
    expect(w.get().doraduza[0].archived).toBe(true);
    w.store.undo();
    expect(w.get().doraduza[0].archived).toBe(false);
  });

  it("a pure run leaves the given state alone", () => {
    const s = emptyState();
    const { state, result } = performOp(s, createProjectOp, { name: "X" });
    expect(result.ok).toBe(true);
    expect(s.doraduza).toEqual([]);
    expect(state.doraduza).toHaveLength(1);
  });
});

describe("stored", () => {
  it("a new project and its task changes survive the journal and a reload", async () => {
    let snap = "";
    const lines: string[] = [];
    const persistence: Persistence = {
      kind: "desktop",
      async saveState(t) {
        snap = typeof t === "string" ? t : t instanceof Uint8Array ? new TextDecoder().decode(t) : t.join("");
        lines.length = 0;
      },
      journal: {
        load: async () => [],
        async append(l) {
          lines.push(...l);
        },
        async snapshot(chunks) {
          snap = chunks instanceof Uint8Array ? new TextDecoder().decode(chunks) : chunks.join("");
          lines.length = 0;
        },
      },
    } as Persistence;
    const a = createStateStore({ saveDelay: 1 });
    a.startWith({ kind: "none" }, persistence);
    const p = runOp(createProjectOp, { name: "Halle", number: "26-001" }, a).id!;
    await a.flush();
    const t = runOp(createTaskOp, { projectId: p, title: "Dach" }, a).id!;
    runOp(moveTaskOp, { id: t, bucketId: a.getState().buckets.find((b) => b.kind === "done")!.id }, a);
    await a.flush();
    expect(lines.length).toBeGreaterThan(0);
    const b = createStateStore();
    b.startWith({ kind: "loaded", chunks: [snap], journal: lines }, null);
    expect(b.getState()).toEqual(a.getState());
    expect(b.getState().tasks[0]).toMatchObject({ title: "Dach", completedAt: expect.any(String) });
  });
});
