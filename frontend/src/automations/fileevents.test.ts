import { beforeEach, describe, expect, it, vi } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { apiWorkspace } from "../api/testing";
import { createProjectOp } from "../model/projects/ops";
import { runOp } from "../state/op";
import type { GraphHttp, GraphRequest } from "../sync/graph/http";
import { saveFromCode } from "./definitions";
import { createPump, type Item } from "./events";
import { createFileWatch, fileLock, folderMatches, patternMatches, type IndexEntry, type IndexPort } from "./fileevents";
import { eventLockName, fileLockName, scheduleLockName, takeNamedLock } from "./locks";
import type { Run } from "./engine";
import { heldGroupsOf, HOLD_OVER } from "./events";
import { uiStore } from "../frame/ui";


beforeEach(() => applyLanguage("de"));

describe("file triggers", () => {
  it.each([
    ["Pläne", "pläne/a.pdf", true],
    ["Pläne", "Pläne/Alt/a.pdf", true],
    ["Pläne", "Plänex/a.pdf", false],
    ["Pläne", "a.pdf", false],
    ["{eingang}/Rechnungen", "Eingang/rechnungen/r1.pdf", true],
    [undefined, "x/y/z.txt", true],
  ])("folder %s covers %s: %s", (folder, rel, yes) => expect(folderMatches(folder, rel)).toBe(yes));

  it.each([
    ["*.pdf;*.dwg", "Plan.PDF", true],
    ["*.pdf, *.dwg", "plan.dwg", true],
    ["R??.txt", "R12.txt", true],
    ["R??.txt", "R123.txt", false],
    ["a+b.txt", "aab.txt", false],
    ["", "alles.bin", true],
  ])("pattern %s matches %s: %s", (pattern, name, yes) => expect(patternMatches(pattern, name)).toBe(yes));

  it("names the same file's lock alike on every device, and each lock kind by its own rule", () => {
    const root = { id: "root:p1", kind: "project", projectId: "p1", storage: { url: "https://firma.sharepoint.com/sites/p", path: "/Projekte/26-001/" } } as never;
    const e: IndexEntry = { rootId: "root:p1", rel: "Pläne/a.pdf", name: "a.pdf", kind: "file", size: 10, mtimeMs: 1_700_000_000_400 };
    expect(fileLock(root, e)).toBe("https://firma.sharepoint.com/sites/p|/Projekte/26-001/Pläne/a.pdf|10|1700000000");
    expect(fileLockName("a", fileLock(root, e))).toMatch(/^datei-[0-9a-z]+\.json$/);
    expect(eventLockName("a|project.created|p1")).toMatch(/^ereignis-[0-9a-z]+\.json$/);
    expect(scheduleLockName("tolvenar.weekly list", "p1", new Date("2026-03-02T07:00:00.000Z"))).toBe("tolvenar.weekly_list.p1-2026-03-02T07-00-00-000Z.json");
  });
});

// Lock files as the app folder keeps them: the first PUT creates, the next gets 409.
function lockDrive(o: { status?: number } = {}) {
  const files = new Map<string, string>();
  const graph: GraphHttp = {
    baseUrl: "https://graph.test/v1.0",
    origin: "https://graph.test",
    now: () => Date.now(),
    sleep: async () => undefined,
    async request(req: GraphRequest) {
      await new Promise((r) => setTimeout(r, 0));
      if (o.status) return { status: o.status, headers: {}, body: null };
      const name = decodeURIComponent(/sperren\/([^:]+):\/content\?@microsoft\.graph\.conflictBehavior=fail$/.exec(req.path)![1]);
      if (files.has(name)) return { status: 409, headers: {}, body: null };
      files.set(name, req.bodyText!);
      return { status: 201, headers: {}, body: {} };
    },
    async uploadChunk() {
      return { status: 400, headers: {}, body: null };
    },
  };
  return { graph, files };
}

describe("lock files", () => {
  it("lets the first device run, skips on 409, and runs on any other failure", async () => {
    const d = lockDrive();
    const who = { device: "A", by: "u1" };
    expect(await takeNamedLock(d.graph, "x.json", who)).toBe(true);
    expect(JSON.parse(d.files.get("x.json")!)).toMatchObject({ device: "A", by: "u1" });
    expect(await takeNamedLock(d.graph, "x.json", { device: "B", by: "u1" })).toBe(false);
    expect(await takeNamedLock(lockDrive({ status: 503 }).graph, "y.json", who)).toBe(true);
    expect(await takeNamedLock(null, "z.json", who)).toBe(true);
  });

  it("runs a company automation for a new project once although two devices see the project", async () => {
    const d = lockDrive();
    const code = `export const manifest = { id: "neu", name: "Neu", trigger: { event: "project.created" }, permissions: ["doraduza.read"] };
export default async function (event, tn) { tn.log(event.project.name); }`;
    const devices = await Promise.all(
      ["A", "B"].map(async (device) => {
        const w = apiWorkspace(undefined, { people: [{ id: "u1", name: "Anna Berg", msRoles: ["global-admin"] }] });
        const saved = await saveFromCode(code, "company", null, {}, w.store);
        if (!saved.ok) throw new Error(saved.problems.join());
        const pump = createPump(w.store, { lock: (name) => takeNamedLock(d.graph, name, { device, by: "u1" }) });
        return { w, pump };
      }),
    );
    // the same project, made on one and merged into the other under the same id
    const pid = runOp(createProjectOp, { name: "Neubau", number: "26-002", ownerId: "u1", folderLater: true }, devices[0].w.store).id!;
    const project = devices[0].w.get().doraduza.find((p) => p.id === pid)!;
    devices[1].w.store.mutate("merge", (x) => void x.doraduza.push(structuredClone(project)));
    for (let i = 0; i < 50 && devices.some((x) => !(x.w.get().automationDone as string[] | undefined)?.length); i++) await new Promise((r) => setTimeout(r, 20));
    await Promise.all(devices.map((x) => x.pump.idle()));
    const runs = devices.flatMap((x) => (x.w.get().automationRuns as Run[] | undefined) ?? []);
    expect(runs.map((r) => r.logs[0])).toEqual(["Neubau"]);
    devices.forEach((x) => x.pump.stop());
  });
});

describe("file watch", () => {
  function port(listings: (IndexEntry[] | null)[], stats: (IndexEntry | null)[] = []) {
    let call = 0;
    return {
      list: vi.fn(async () => listings[Math.min(call++, listings.length - 1)]),
      stats: vi.fn(async () => stats),
      takeAdded: vi.fn(async () => []),
      onChange: () => () => undefined,
      onAdded: () => () => undefined,
    } satisfies IndexPort;
  }
  const NOW = Date.parse("2026-03-02T10:00:00Z");
  const entry = (name: string, ageMs = 0, rel = name): IndexEntry => ({ rootId: "root:p1", rel, name, kind: "file", size: 1, mtimeMs: NOW - ageMs });

  async function setup(trigger = '{ event: "file.created", pattern: "*.pdf" }') {
    const w = apiWorkspace();
    w.store.mutate("root", (d) => void d.fileRoots.push({ id: "root:p1", kind: "project", projectId: w.projectId, storage: { url: "u", path: "/p" } }));
    const code = `export const manifest = { name: "Datei", trigger: ${trigger}, permissions: ["files.read"] };\nexport default async function (event, tn) { tn.log(event.file.name); }`;
    const saved = await saveFromCode(code, "personal", "u1", {}, w.store);
    if (!saved.ok) throw new Error(saved.problems.join());
    const queued: Omit<Item, "depth">[] = [];
    return { w, id: saved.id, queued, enqueue: (items: Omit<Item, "depth">[], held?: string) => void (held || queued.push(...items)) };
  }

  it("takes fresh files on the first listing, then only names not seen before, narrowed by the pattern", async () => {
    const s = await setup();
    const p = port([[entry("alt.pdf", 10 * 60_000), entry("frisch.pdf", 30_000), entry("frisch.txt", 30_000)], [entry("alt.pdf", 10 * 60_000), entry("frisch.pdf"), entry("neu.pdf", 99 * 60_000)]]);
    const watch = createFileWatch({ on: s.w.store, port: p, enqueue: s.enqueue, now: () => NOW });
    expect(await watch.changed("root:p1")).toBe(1);
    expect(await watch.changed("root:p1")).toBe(1);
    expect(s.queued.map((i) => [i.target.id, i.file!.projectId, i.lock])).toEqual([
      ["root:p1|frisch.pdf", s.w.projectId, `u|/p/frisch.pdf|1|${Math.round((NOW - 30_000) / 1000)}`],
      ["root:p1|neu.pdf", s.w.projectId, `u|/p/neu.pdf|1|${Math.round((NOW - 99 * 60_000) / 1000)}`],
    ]);
  });

  it("a folder the index does not know yet logs nothing and takes its first real listing as the first", async () => {
    const s = await setup();
    const p = port([null, [entry("alt.pdf", 10 * 60_000), entry("frisch.pdf", 30_000)]]);
    const watch = createFileWatch({ on: s.w.store, port: p, enqueue: s.enqueue, now: () => NOW });
    expect(await watch.changed("root:p1")).toBe(0);
    expect(await watch.changed("root:p1")).toBe(1);
    expect(s.queued.map((i) => i.target.id)).toEqual(["root:p1|frisch.pdf"]);
  });

  it("looks up added files, holds more than 50 at once for a decision, and leaves the folder's listing alone when it fails", async () => {
    const s = await setup('{ event: "file.created", folder: "Pläne" }');
    const many = Array.from({ length: 51 }, (_, i) => entry(`p${i}.pdf`, 0, `Pläne/p${i}.pdf`));
    const p = port([[]], [entry("x.pdf", 0, "Pläne/x.pdf"), null, entry("y.pdf", 0, "Anderes/y.pdf")]);
    const watch = createFileWatch({ on: s.w.store, port: p, enqueue: s.enqueue, now: () => NOW });
    expect(await watch.added({ rootId: "root:p1", rels: ["Pläne/x.pdf", "weg.pdf", "Anderes/y.pdf"] })).toBe(1);
    p.stats.mockResolvedValueOnce(many);
    expect(await watch.added({ rootId: "root:p1", rels: many.map((e) => e.rel) })).toBe(0);
    const [held] = watch.held();
    expect([held.group.startsWith("files|"), held.items.length, s.queued.length]).toEqual([true, 51, 1]);
    expect(watch.decideFiles(held.group, true)).toBe(true);
    expect(s.queued).toHaveLength(52);
    p.list.mockRejectedValueOnce(new Error("index gone"));
    expect(await watch.changed("root:p1")).toBe(0);
  });

  it("lets 10,000 held events go in a few changes when their automation was switched off before the decision", async () => {
    const s = await setup('{ event: "file.created", pattern: "*.pdf" }');
    const pump = createPump(s.w.store);
    const N = 10_000;
    const all = Array.from({ length: N }, (_, i) => entry(`g${i}.pdf`, 0, `Eingang/g${i}.pdf`));
    const p = port([[]]);
    const watch = createFileWatch({ on: s.w.store, port: p, enqueue: pump.enqueue, decide: pump.decideItems, waiting: pump.waiting, now: () => NOW });
    for (let k = 0; k < N; k += 50) {
      p.stats.mockResolvedValueOnce(all.slice(k, k + 50));
      await watch.added({ rootId: "root:p1", rels: all.slice(k, k + 50).map((e) => e.rel) });
    }
    const [held] = heldGroupsOf(s.w.get());
    s.w.store.mutate("off", (d) => void ((d.personalSetup as Record<string, { automations: unknown[] }>).u1.automations = []));
    const change = s.w.store.mutate;
    let changes = 0;
    (s.w.store as { mutate: typeof change }).mutate = (label, recipe, o) => (changes++, change(label, recipe, o));
    const queued = () => (s.w.get().automationQueue as unknown[] | undefined)?.length ?? 0;
    expect(pump.decideItems(held.group, true)).toBe(true);
    for (let i = 0; i < 1000 && queued() > 0; i++) await new Promise((r) => setTimeout(r, 10));
    expect(queued()).toBe(0);
    // each change copied the whole queue: one per event was ten thousand copies of it in one task
    expect(changes).toBeLessThan(200);
    pump.stop();
  }, 120_000);

  // 10,000 new files reported in parts of 50, as the index reports a folder copied in
  async function burst(): Promise<{ intake: number; worst: number; longestChange: number }> {
    const s = await setup('{ event: "file.created", pattern: "*.pdf" }');
    // each change of the workspace the engine makes, as the processor time it takes (at most its
    // time: the collector's helper threads count in the process's time too)
    const change = s.w.store.mutate;
    let longestChange = 0;
    (s.w.store as { mutate: typeof change }).mutate = (label, recipe, o) => {
      const before = process.cpuUsage();
      const t0 = performance.now();
      change(label, recipe, o);
      const used = process.cpuUsage(before);
      longestChange = Math.max(longestChange, Math.min(performance.now() - t0, (used.user + used.system) / 1000));
    };
    const pump = createPump(s.w.store);
    const N = 10_000;
    const all = Array.from({ length: N }, (_, i) => entry(`f${String(i).padStart(5, "0")}.pdf`, 0, `Eingang/f${String(i).padStart(5, "0")}.pdf`));
    const p = port([[]]);
    const watch = createFileWatch({ on: s.w.store, port: p, enqueue: pump.enqueue, decide: pump.decideItems, waiting: pump.waiting, now: () => NOW });
    // a run before this one left its toast
    uiStore.set({ ...uiStore.get(), toasts: [] });
    const toasts = 0;
    // the page's turns: the longest time between two beats, counted as the processor time the
    // test's process spent in it (a loaded machine stretches the time, not the work)
    let last = performance.now();
    let cpu = process.cpuUsage();
    let worst = 0;
    const beat = setInterval(() => {
      const t = performance.now();
      const used = process.cpuUsage(cpu);
      worst = Math.max(worst, Math.min(t - last, (used.user + used.system) / 1000));
      last = t;
      cpu = process.cpuUsage();
    }, 2);
    try {
      let mostWaiting = 0;
      for (let k = 0; k < N; k += 50) {
        p.stats.mockResolvedValueOnce(all.slice(k, k + 50));
        await watch.added({ rootId: "root:p1", rels: all.slice(k, k + 50).map((e) => e.rel) });
        mostWaiting = Math.max(mostWaiting, pump.waiting?.(s.id) ?? 0);
        await new Promise((r) => setTimeout(r, 0));
      }
      // reported again by a listing: nothing twice
      p.stats.mockResolvedValueOnce(all.slice(0, 500));
      await watch.added({ rootId: "root:p1", rels: all.slice(0, 500).map((e) => e.rel) });
      const intake = worst;
      const groups = heldGroupsOf(s.w.get());
      const queued = (s.w.get().automationQueue as { key: string }[]).map((q) => q.key);
      expect(mostWaiting).toBeLessThanOrEqual(HOLD_OVER);
      expect(groups).toHaveLength(1);
      expect(new Set(queued).size).toBe(queued.length);
      const ran = () => ((s.w.get().automationRuns as Run[] | undefined) ?? []).filter((r) => r.status !== "running");
      expect(groups[0]?.count + ran().length + (pump.waiting?.(s.id) ?? 0) + 1).toBeGreaterThanOrEqual(N);
      expect(uiStore.get().toasts.length - toasts).toBe(1);
      // run all: they go in the order they came
      expect(pump.decideItems(groups[0].group, true)).toBe(true);
      for (let i = 0; i < 400 && ran().length < 120; i++) await new Promise((r) => setTimeout(r, 20));
      const names = ran().map((r) => r.subject).reverse();
      expect(names.slice(0, 120)).toEqual(all.slice(0, 120).map((e) => e.name));
      console.log(`burst of ${N}: longest turn ${Math.round(intake)} ms taking them in, ${Math.round(worst)} ms with the runs here, longest change ${Math.round(longestChange)} ms`);
      return { intake, worst, longestChange };
    } finally {
      clearInterval(beat);
      // the rest let go
      s.w.store.mutate("off", (d) => void ((d.personalSetup as Record<string, { automations: unknown[] }>).u1.automations = []));
      pump.stop();
    }
  }

  it("holds a burst of 10,000 file events as one group, each once, runs them in order after the decision, and leaves the page its turns", async () => {
    // the runs' own work is the sandbox's worker's in the page, here in this thread: what counts
    // with them is each change of the engine's. A turn over the bound is measured once more: work
    // that is not cut up is long both times, a moment the machine's load took from the process
    // seldom comes twice.
    const within = (r: { intake: number; longestChange: number }) => r.intake < 50 && r.longestChange < 50;
    let r = await burst();
    if (!within(r)) r = await burst();
    expect(r, "the longest turn taking them in and the longest change").toSatisfy(within);
  }, 240_000);
});
