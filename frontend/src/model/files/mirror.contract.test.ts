// The disk mirror against the disk itself: random changes by another program while the app runs
// and while it is closed, a restart through the saved state, then every folder a view shows lists
// what `readdir` finds, and no write of the app lands in a folder that vanished. The real command
// layer (`tolvenar-invoke`, its events as the shell delivers them); runs when TOLVENAR_INVOKE names
// the tool.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, rmdirSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { registerTexts, setMainCatalogues } from "../../frame/texts/texte";
import { uiStore } from "../../frame/ui";
import { store } from "../../state/store";
import { addFolderTree, createTextFile } from "./ops";
import type { FileNode } from "./records";
import type { FileLayer } from "./sync";
import { de, en } from "./texts";
import { startWorkspace, type Workspace } from "../../test/fileWorkspace";

const exe = process.env.TOLVENAR_INVOKE;

// A change by another program; the numbers pick among what is on disk when it runs.
type Change =
  | { kind: "touch"; at: number; name: number }
  | { kind: "fill"; at: number; name: number; files: number }
  | { kind: "rm"; at: number }
  | { kind: "rmdir"; at: number }
  | { kind: "move"; at: number; to: number }
  | { kind: "rename"; at: number; name: number }
  | { kind: "twin"; at: number };
const NAMES = ["a.txt", "Neu", "Plan 1.pdf", "Ordner x", "b.csv", "Messung 2"];
const pick = fc.nat(1000);
const change: fc.Arbitrary<Change> = fc.oneof(
  fc.record({ kind: fc.constant("touch" as const), at: pick, name: fc.nat(NAMES.length - 1) }),
  fc.record({ kind: fc.constant("fill" as const), at: pick, name: fc.nat(NAMES.length - 1), files: fc.integer({ min: 1, max: 12 }) }),
  fc.record({ kind: fc.constant("rm" as const), at: pick }),
  fc.record({ kind: fc.constant("rmdir" as const), at: pick }),
  fc.record({ kind: fc.constant("move" as const), at: pick, to: pick }),
  fc.record({ kind: fc.constant("rename" as const), at: pick, name: fc.nat(NAMES.length - 1) }),
  fc.record({ kind: fc.constant("twin" as const), at: pick }),
);

const TREE = [{ name: "01_Auftrag" }, { name: "02_Plaene", children: [{ name: "Alt" }] }, { name: "03_Messung", children: [{ name: "Rohdaten" }] }, { name: "04_Auswertung" }];
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe.skipIf(!exe)("the disk mirror across a restart", () => {
  setMainCatalogues({ de: {}, en: {} });
  registerTexts(de, en);

  async function runCase(running: Change[], closed: Change[]): Promise<void> {
    const home = mkdtempSync(join(tmpdir(), "tolvenar-mirror-"));
    const company = join(home, "OneDrive", "Firma");
    const projects = { "root:p1": join(company, "26-001 Alpha"), "root:p2": join(company, "26-002 Beta") };
    mkdirSync(company, { recursive: true });
    let ws: Workspace | null = null;
    let layer: FileLayer | null = null;
    const boot = async (first: boolean) => {
      if (first) for (const path of Object.values(projects)) mkdirSync(path);
      const roots = (dev: string) => [
        { id: "company", kind: "company" as const, label: "Firma", localPaths: { [dev]: company } },
        ...Object.entries(projects).map(([id, path]) => ({ id, kind: "project" as const, projectId: id.slice(5), label: id.slice(5), linked: true, localPaths: { [dev]: path } })),
      ];
      ws = await startWorkspace(exe!, home, first ? roots : undefined);
      layer = ws.layer;
    };
    const close = async () => {
      await ws!.close();
      layer = null;
    };
    const nodes = () => (store.getState().files as FileNode[]).filter((f) => !f.trashedAt);
    const pathOf = (n: FileNode) => layer!.localPathOf(n);
    // what a view showing the folder lists: the state's children
    const shownNames = (rootId: string, folderId: string | null) => nodes().filter((f) => f.rootId === rootId && f.parentId === folderId).map((f) => f.name).sort();
    const diskNames = (path: string) => readdirSync(path).sort();
    // the folders a view can reach: placed in their root
    const folders = (rootId: string) => nodes().filter((f) => f.rootId === rootId && f.kind === "folder" && layer!.localPathOf(f));
    const projectIds = Object.keys(projects);
    // every folder below the project folders, the project folders first
    const diskFolders = (): string[] => {
      const out: string[] = [];
      const walk = (d: string) => {
        out.push(d);
        for (const e of readdirSync(d, { withFileTypes: true })) if (e.isDirectory()) walk(join(d, e.name));
      };
      for (const path of Object.values(projects)) walk(path);
      return out;
    };
    const entries = () => diskFolders().flatMap((d) => (Object.values(projects).includes(d) ? [] : [d])).concat(diskFolders().flatMap((d) => readdirSync(d, { withFileTypes: true }).filter((e) => e.isFile()).map((e) => join(d, e.name))));
    let made = 0;
    // folders made and filled at once while the app runs: their files must be found unopened
    const filled: string[] = [];
    const apply = (c: Change, live: boolean) => {
      const dirs = diskFolders();
      const all = entries();
      const dir = dirs[c.at % dirs.length];
      switch (c.kind) {
        case "touch":
          writeFileSync(join(dir, `${made++} ${NAMES[c.name]}`), "t");
          break;
        case "fill": {
          const f = join(dir, `${made++} ${NAMES[c.name]}`);
          mkdirSync(f);
          for (let i = 0; i < c.files; i++) writeFileSync(join(f, `Datei ${i}.txt`), String(i));
          if (live) filled.push(f);
          break;
        }
        case "rm":
          if (all.length) rmSync(all[c.at % all.length], { recursive: true, force: true });
          break;
        case "rmdir": {
          const empty = dirs.filter((d) => !Object.values(projects).includes(d) && readdirSync(d).length === 0);
          if (empty.length) rmdirSync(empty[c.at % empty.length]);
          break;
        }
        case "move": {
          if (!all.length) break;
          const from = all[c.at % all.length];
          const into = dirs[c.to % dirs.length];
          const to = join(into, `${made++} ${from.split("/").pop()}`);
          if (into === from || into.startsWith(`${from}/`)) break;
          renameSync(from, to);
          break;
        }
        case "rename": {
          if (!all.length) break;
          const from = all[c.at % all.length];
          renameSync(from, join(from, "..", `${made++} ${NAMES[c.name]}`));
          break;
        }
        case "twin": {
          const file = all.find((x, i) => i >= c.at % Math.max(1, all.length) && statSync(x).isFile() && /[a-z]/.test(x.split("/").pop()!));
          if (!file) break;
          const name = file.split("/").pop()!;
          const twin = join(file, "..", name.toUpperCase());
          if (!existsSync(twin)) writeFileSync(twin, "twin");
          break;
        }
      }
    };
    // each listed folder of a project, and the company folder's top, as the disk has it
    const mismatches = (which: "listed" | "all") => {
      const out: string[] = [];
      for (const rootId of projectIds) {
        const check = (folderId: string | null, path: string) => {
          const want = existsSync(path) ? diskNames(path) : ["(nicht da)"];
          const got = shownNames(rootId, folderId);
          if (JSON.stringify(want) !== JSON.stringify(got)) out.push(`${relative(company, path) || "."}: Platte ${JSON.stringify(want)}, Ansicht ${JSON.stringify(got)}`);
        };
        check(null, projects[rootId as keyof typeof projects]);
        for (const f of folders(rootId)) if (which === "all" || layer!.isLocalListed(rootId, f.id)) check(f.id, pathOf(f)!);
      }
      return out;
    };
    // how long the mirror may take to follow the disk: a bound on a wait for a state, long enough
    // for a loaded machine (it ends as soon as the state is there)
    const FOLLOW_MS = 30_000;
    const until = async (what: () => string[], ms = FOLLOW_MS) => {
      const end = Date.now() + ms;
      let last = what();
      while (last.length && Date.now() < end) {
        await wait(100);
        await layer!.settled();
        last = what();
      }
      return last;
    };

    try {
      await boot(true);
      store.mutate("Projekte anlegen", (d) => {
        for (const rootId of projectIds) addFolderTree(d, rootId, null, TREE);
      });
      await wait(20);
      await layer!.settled();
      const first = folders("root:p1").find((f) => f.name === "01_Auftrag")!;
      createTextFile({ rootId: "root:p1", folderId: first.id }, "Notiz.txt", "n");
      await wait(20);
      await layer!.settled();
      expect(existsSync(join(projects["root:p1"], "01_Auftrag", "Notiz.txt"))).toBe(true);
      // the person has opened every folder
      for (const rootId of projectIds) for (const f of folders(rootId)) await layer!.ensureListed(rootId, f.id);

      // while running: the listed folders follow the disk, new folders with all that was put in
      for (const c of running) apply(c, true);
      const followed = await until(() => mismatches("listed"));
      expect(followed, "listed folders while running").toEqual([]);
      for (const f of filled) {
        if (!existsSync(f)) continue;
        const rootId = projectIds.find((id) => f.startsWith(`${projects[id as keyof typeof projects]}/`))!;
        const node = await until(() => (folders(rootId).some((n) => pathOf(n) === f) ? [] : [f]));
        expect(node, "a folder made while running").toEqual([]);
        const id = folders(rootId).find((n) => pathOf(n) === f)!.id;
        expect(await until(() => (JSON.stringify(shownNames(rootId, id)) === JSON.stringify(diskNames(f)) ? [] : [`${f}: ${shownNames(rootId, id)}`])), "its files, never opened").toEqual([]);
      }

      await close();
      for (const c of closed) apply(c, false);
      const gone = new Set<string>();
      await boot(false);
      // a folder the state still shows (deeper than the roots' first listing) that is gone from
      // disk: a new text document there is refused and does not bring the folder back
      const ghosts = projectIds.flatMap((rootId) => folders(rootId).filter((f) => !existsSync(pathOf(f)!)).map((f) => ({ rootId, f, path: pathOf(f)! })));
      uiStore.set({ ...uiStore.get(), toasts: [] });
      for (const g of ghosts) {
        gone.add(g.path);
        createTextFile({ rootId: g.rootId, folderId: g.f.id }, "Neues Textdokument.txt", "");
      }
      await wait(20);
      await layer!.settled();
      await wait(20);
      await layer!.settled();
      for (const path of gone) expect(existsSync(path), `${relative(company, path)} came back`).toBe(false);
      if (ghosts.length) expect(uiStore.get().toasts.map((t) => t.text)).toContainEqual(expect.stringMatching(/^„.+“ gibt es nicht mehr – „Neues Textdokument\.txt“ wurde nicht abgelegt\.$/));
      // the ghosts are gone from the state with what was put into them
      expect(ghosts.filter((g) => nodes().some((n) => n.id === g.f.id)).map((g) => g.path)).toEqual([]);
      expect(nodes().filter((n) => n.name === "Neues Textdokument.txt")).toEqual([]);

      // every folder shown after the restart lists the disk: the remembered ones (gone or not)
      // first, then each folder as the person opens it
      for (const g of ghosts) await layer!.ensureListed(g.rootId, g.f.id);
      for (let round = 0; round < 8; round++) {
        const open = projectIds.flatMap((rootId) => [{ rootId, id: null as string | null }, ...folders(rootId).map((f) => ({ rootId, id: f.id as string | null }))]);
        for (const o of open) await layer!.ensureListed(o.rootId, o.id);
        await layer!.settled();
        if (!mismatches("all").length) break;
      }
      expect(mismatches("all"), "after the restart").toEqual([]);
      for (const path of gone) expect(existsSync(path), `${relative(company, path)} came back`).toBe(false);
      expect(readdirSync(company).sort()).toEqual(["26-001 Alpha", "26-002 Beta"]);
    } finally {
      if (layer) await close().catch(() => undefined);
      rmSync(home, { recursive: true, force: true });
    }
  }

  it("random changes on disk while running and while closed, then a restart: the shown folders are the disk's", async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(change, { minLength: 1, maxLength: 5 }), fc.array(change, { minLength: 1, maxLength: 8 }), runCase),
      { numRuns: Number(process.env.MIRROR_RUNS ?? 6), endOnFailure: true },
    );
  }, 600_000);

  // The issue's own case: removed, emptied, moved and made while closed; one folder made and filled
  // at once while running.
  it("the changes of a script while the app is closed", async () => {
    await runCase(
      [{ kind: "fill", at: 1, name: 1, files: 12 }],
      [
        { kind: "rm", at: 7 },
        { kind: "rmdir", at: 0 },
        { kind: "move", at: 3, to: 9 },
        { kind: "rename", at: 2, name: 3 },
        { kind: "fill", at: 4, name: 5, files: 8 },
        { kind: "twin", at: 0 },
      ],
    );
  }, 120_000);
});
