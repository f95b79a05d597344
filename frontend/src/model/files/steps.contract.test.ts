// The person's steps and another program's on one disk mirror: random sequences of paste, cut,
// trash, rename, new folder, undo and redo (with waits, some long, between an undo and its redo)
// among another program's mkdir and fill at any depth, removals, renames, a folder replaced by a
// file and back and the system trash emptied, while the app runs and while it is closed. After
// each sequence the listed folders are the disk's; a redo right after its undo brings back what
// the undo took; and nothing leaves the system trash unless it is put back or the other program
// emptied it. The real command layer (`tolvenar-invoke`); runs when TOLVENAR_INVOKE names it.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { registerTexts, setMainCatalogues } from "../../frame/texts/texte";
import { store } from "../../state/store";
import { createFolder, placeNodes, renameNode, trashNodes } from "./ops";
import type { FileNode } from "./records";
import type { FileLayer } from "./sync";
import { de, en } from "./texts";
import { startWorkspace, type Workspace } from "../../test/fileWorkspace";

const exe = process.env.TOLVENAR_INVOKE;

type Other =
  | { kind: "fill"; at: number; files: number }
  | { kind: "rm"; at: number }
  | { kind: "rename"; at: number }
  | { kind: "swap"; at: number }
  | { kind: "empty" };
type Step =
  | { kind: "paste"; to: number }
  | { kind: "cut"; from: number; to: number }
  | { kind: "trash"; at: number }
  | { kind: "rename"; at: number; person: true }
  | { kind: "newFolder"; at: number }
  | { kind: "undo" }
  | { kind: "redo" }
  | { kind: "wait"; ms: number }
  | { kind: "other"; change: Other }
  | { kind: "closed"; changes: Other[] };

const n = fc.nat(1000);
const other: fc.Arbitrary<Other> = fc.oneof(
  fc.record({ kind: fc.constant("fill" as const), at: n, files: fc.integer({ min: 1, max: 6 }) }),
  fc.record({ kind: fc.constant("rm" as const), at: n }),
  fc.record({ kind: fc.constant("rename" as const), at: n }),
  fc.record({ kind: fc.constant("swap" as const), at: n }),
  fc.constant({ kind: "empty" as const }),
);
const step: fc.Arbitrary<Step> = fc.oneof(
  { weight: 3, arbitrary: fc.record({ kind: fc.constant("paste" as const), to: n }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant("cut" as const), from: n, to: n }) },
  { weight: 2, arbitrary: fc.record({ kind: fc.constant("trash" as const), at: n }) },
  fc.record({ kind: fc.constant("rename" as const), at: n, person: fc.constant(true as const) }),
  fc.record({ kind: fc.constant("newFolder" as const), at: n }),
  { weight: 3, arbitrary: fc.constant({ kind: "undo" as const }) },
  { weight: 3, arbitrary: fc.constant({ kind: "redo" as const }) },
  fc.record({ kind: fc.constant("wait" as const), ms: fc.constantFrom(0, 300, 2500) }),
  { weight: 2, arbitrary: fc.record({ kind: fc.constant("other" as const), change: other }) },
  fc.record({ kind: fc.constant("closed" as const), changes: fc.array(other, { minLength: 1, maxLength: 3 }) }),
);

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
const FOLDERS = ["01_Auftrag", "02_Plaene", "02_Plaene/Alt", "03_Messung"];

describe.skipIf(!exe)("the person's steps and another program's on one mirror", () => {
  setMainCatalogues({ de: {}, en: {} });
  registerTexts(de, en);

  async function runSequence(size: number, steps: Step[]): Promise<void> {
    const home = mkdtempSync(join(tmpdir(), "tolvenar-steps-"));
    const company = join(home, "OneDrive", "Firma");
    const project = join(company, "26-001 Alpha");
    const trash = join(home, "xdg-data", "Trash");
    for (const f of [...FOLDERS, "Quelle"]) mkdirSync(join(project, f), { recursive: true });
    for (let i = 0; i < size; i++) writeFileSync(join(project, "Quelle", `Plan ${String(i).padStart(5, "0")}.txt`), `p${i}`);
    let ws: Workspace | null = null;
    let layer: FileLayer | null = null;
    const boot = async (first: boolean) => {
      const roots = (dev: string) => [{ id: "root:p1", kind: "project" as const, projectId: "p1", label: "p1", linked: true, localPaths: { [dev]: project } }];
      ws = await startWorkspace(exe!, home, first ? roots : undefined);
      layer = ws.layer;
      await openAll();
    };
    const close = async () => {
      await settle();
      await ws!.close();
      layer = null;
    };
    const settle = async () => {
      for (let i = 0; i < 3; i++) {
        await wait(60);
        await store.stepsDone();
        await layer!.settled();
      }
    };
    const live = () => (store.getState().files as FileNode[]).filter((f) => f.rootId === "root:p1" && !f.trashedAt);
    const folders = () => live().filter((f) => f.kind === "folder" && layer!.localPathOf(f));
    const childrenOf = (id: string | null) => live().filter((f) => f.parentId === id);
    // the person has every folder open once
    const openAll = async () => {
      await layer!.ensureListed("root:p1", null);
      for (let round = 0, seen = -1; round < 6 && folders().length !== seen; round++) {
        seen = folders().length;
        for (const f of folders()) await layer!.ensureListed("root:p1", f.id);
      }
    };
    // the source's files; a big folder's rows get their nodes as the view gives them to a selection
    const sourceFiles = (): string[] => {
      const src = source();
      if (!src) return [];
      const have = childrenOf(src.id);
      if (have.length) return have.map((f) => f.id);
      const entries = readdirSync(join(project, "Quelle")).map((name) => {
        const st = statSync(join(project, "Quelle", name));
        return { rel: `Quelle/${name}`, kind: "file" as const, size: st.size, mtimeMs: Math.floor(st.mtimeMs) };
      });
      return [...layer!.materialize("root:p1", entries).values()];
    };
    // the person's targets: the folders, the source and the root left out
    const targets = () => folders().filter((f) => f.name !== "Quelle" || f.parentId !== null);
    const source = () => folders().find((f) => f.name === "Quelle" && f.parentId === null);
    const diskTree = (): string[] => {
      const out: string[] = [];
      const walk = (d: string) => {
        for (const e of readdirSync(d, { withFileTypes: true })) {
          out.push(`${relative(project, join(d, e.name))}${e.isDirectory() ? "/" : ""}`);
          if (e.isDirectory()) walk(join(d, e.name));
        }
      };
      walk(project);
      return out.sort();
    };
    const diskEntries = () => diskTree().map((r) => join(project, r.replace(/\/$/, "")));
    // what the system trash holds: each item's former path
    const inTrash = (): Map<string, string> => {
      const info = join(trash, "info");
      const out = new Map<string, string>();
      if (!existsSync(info)) return out;
      for (const name of readdirSync(info)) {
        const at = /^Path=(.*)$/m.exec(readFileSync(join(info, name), "utf8"))?.[1];
        if (at) out.set(name, decodeURIComponent(at));
      }
      return out;
    };
    let made = 0;
    const doOther = (c: Other) => {
      const dirs = diskEntries().filter((x) => statSync(x).isDirectory() && !x.startsWith(join(project, "Quelle")));
      const all = diskEntries().filter((x) => !x.startsWith(join(project, "Quelle")));
      switch (c.kind) {
        case "fill": {
          const into = [project, ...dirs][c.at % (dirs.length + 1)];
          const f = join(into, `${made++} Neu`, "Tiefer");
          mkdirSync(f, { recursive: true });
          for (let i = 0; i < c.files; i++) writeFileSync(join(f, `Datei ${i}.txt`), String(i));
          return;
        }
        case "rm":
          if (all.length) rmSync(all[c.at % all.length], { recursive: true, force: true });
          return;
        case "rename":
          if (all.length) renameSync(all[c.at % all.length], join(all[c.at % all.length], "..", `${made++} umbenannt`));
          return;
        case "swap": {
          if (!all.length) return;
          const at = all[c.at % all.length];
          const folder = statSync(at).isDirectory();
          rmSync(at, { recursive: true, force: true });
          if (folder) writeFileSync(at, "jetzt eine Datei");
          else mkdirSync(at);
          return;
        }
        case "empty":
          rmSync(trash, { recursive: true, force: true });
          return;
      }
    };
    const mismatches = (): string[] => {
      const out: string[] = [];
      const check = (id: string | null, path: string) => {
        const want = existsSync(path) ? readdirSync(path).sort() : ["(nicht da)"];
        const got = childrenOf(id).map((f) => f.name).sort();
        if (JSON.stringify(want) !== JSON.stringify(got)) out.push(`${relative(project, path) || "."}: Platte ${want.length} ${JSON.stringify(want.slice(0, 6))}, Ansicht ${got.length} ${JSON.stringify(got.slice(0, 6))}`);
      };
      check(null, project);
      for (const f of folders()) if (layer!.isLocalListed("root:p1", f.id)) check(f.id, layer!.localPathOf(f)!);
      return out;
    };

    const log: string[] = [];
    try {
      await boot(true);
      let trashed = inTrash();
      // the disk before the last undo that changed something, while no other step came after it
      let beforeUndo: string[] | null = null;
      for (const s of steps) {
        log.push(JSON.stringify(s));
        const pick = <T,>(list: T[], at: number): T | undefined => list[at % Math.max(1, list.length)];
        const undoneNow = s.kind === "undo";
        const before = undoneNow ? (await settle(), diskTree()) : null;
        const state = store.getState().files;
        switch (s.kind) {
          case "paste": {
            const to = pick(targets(), s.to);
            if (to) placeNodes(sourceFiles(), { rootId: "root:p1", folderId: to.id }, "copy");
            break;
          }
          case "cut": {
            const from = pick(targets(), s.from);
            const to = pick(targets(), s.to);
            if (from && to && from.id !== to.id) placeNodes(childrenOf(from.id).map((f) => f.id), { rootId: "root:p1", folderId: to.id }, "move");
            break;
          }
          case "trash": {
            const at = pick(targets(), s.at);
            const ids = at ? childrenOf(at.id).map((f) => f.id) : [];
            if (ids.length) {
              layer!.confirmDeletion(ids);
              trashNodes(ids);
            }
            break;
          }
          case "rename": {
            const at = pick(live().filter((f) => f.parentId !== null && f.parentId !== source()?.id), s.at);
            if (at) renameNode(at.id, `${made++} ${at.name}`);
            break;
          }
          case "newFolder": {
            const at = pick(targets(), s.at);
            if (at) createFolder({ rootId: "root:p1", folderId: at.id }, "Neuer Ordner");
            break;
          }
          case "undo":
            store.undo();
            break;
          case "redo":
            store.redo();
            break;
          case "wait":
            await wait(s.ms);
            break;
          case "other":
            doOther(s.change);
            break;
          case "closed":
            await close();
            for (const c of s.changes) doOther(c);
            await boot(false);
            break;
        }
        await settle();
        const changed = store.getState().files !== state;
        if (s.kind === "redo" && changed && beforeUndo) expect(diskTree(), `the redo brings back what its undo took\n${log.join("\n")}`).toEqual(beforeUndo);
        if (s.kind !== "wait") beforeUndo = undoneNow && changed ? before : null;
        // what left the system trash was put back, or the other program emptied it
        const now = inTrash();
        const emptied = s.kind === "other" ? s.change.kind === "empty" : s.kind === "closed" && s.changes.some((c) => c.kind === "empty");
        if (!emptied) {
          const lost = [...trashed].filter(([name, path]) => !now.has(name) && !existsSync(path));
          expect(lost.map(([, path]) => relative(project, path)), `left the system trash\n${log.join("\n")}`).toEqual([]);
        }
        trashed = now;
      }
      await openAll();
      let last = mismatches();
      for (let i = 0; i < 60 && last.length; i++) {
        await wait(250);
        await openAll();
        await settle();
        last = mismatches();
      }
      expect(last, `the listed folders are the disk's\n${log.join("\n")}`).toEqual([]);
    } finally {
      if (layer) await close().catch(() => undefined);
      rmSync(home, { recursive: true, force: true });
    }
  }

  it.each([1, 25])("random sequences at %i files", async (size) => {
    await fc.assert(fc.asyncProperty(fc.array(step, { minLength: 3, maxLength: 10 }), (steps) => runSequence(size, steps)), {
      numRuns: Number(process.env.STEPS_RUNS ?? 4),
      endOnFailure: true,
    });
  }, 900_000);

  // past the batch of one call and the slice of one undo step: the undo reaches the disk in parts
  it("2,001 files: pastes, undos, a long wait, redos, trash and cut, with another program's steps between", async () => {
    await runSequence(2001, [
      { kind: "paste", to: 0 },
      { kind: "paste", to: 1 },
      { kind: "other", change: { kind: "fill", at: 2, files: 3 } },
      { kind: "undo" },
      { kind: "undo" },
      { kind: "wait", ms: 5000 },
      { kind: "redo" },
      { kind: "redo" },
      { kind: "trash", at: 0 },
      { kind: "undo" },
      { kind: "redo" },
      { kind: "cut", from: 1, to: 2 },
      { kind: "undo" },
      { kind: "redo" },
    ]);
  }, 900_000);

  // the paste undone behind a later small change: the second undo's plan meets the first one's
  // trash, gone from the state
  it("20,000 files: a paste and a new folder undone, a long wait, both redone", async () => {
    await runSequence(20000, [
      { kind: "paste", to: 0 },
      { kind: "newFolder", at: 1 },
      { kind: "undo" },
      { kind: "undo" },
      { kind: "other", change: { kind: "fill", at: 3, files: 2 } },
      { kind: "wait", ms: 5000 },
      { kind: "redo" },
      { kind: "redo" },
    ]);
  }, 1_200_000);
});
