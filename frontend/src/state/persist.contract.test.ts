// Damaged journals through the real command layer: `tolvenar-invoke` behind the loopback server,
// the files written directly where `state_append` would refuse them. Each case loads, makes one
// change, restarts, and checks the state and what is left in "state.journal".
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

// @ts-expect-error: plain JavaScript module of the test harness
import { startInvoke, startIpcServer } from "../../e2e/harness.mjs";
import { loadStateFrom, readableLoad } from "../app/boot";
import { setTransport } from "../frame/bridge";
import { resetHinweise, getHinweise } from "../frame/notices/hinweise";
import { desktopPlatform, type Platform } from "../frame/platform";
import { closeDialog, getUI } from "../frame/ui";
import { snapshotChunks } from "./snapshot";
import { createStateStore, emptyState, type AppState } from "./store";

const exe = process.env.TOLVENAR_INVOKE;

const tasks = (...ids: string[]) => ids.map((id) => ({ id, title: id }));
const ins = (seq: number, id: string) => JSON.stringify({ seq, patches: [{ op: "ins", path: ["tasks"], value: { id, title: id }, after: null, index: 0 }] });
const title = (seq: number, id: string, v: string) => JSON.stringify({ seq, patches: [{ op: "set", path: ["tasks", { id }, "title"], value: v }] });

interface Case {
  name: string;
  state: { tasks: ReturnType<typeof tasks>; seq: number } | null;
  journal: string | Buffer;
  // the native side sets the journal aside under a dated name
  setAside?: boolean;
  failLoad?: boolean;
  // "state.json" damaged, the state answered from this backup (of the work, unless a sample)
  backup?: { tasks: ReturnType<typeof tasks>; seq: number; sample?: boolean };
  // "state.json" beside that backup (cut JSON unless given)
  damaged?: (sound: string) => string;
  // nothing of the work to show: the page asks and writes nothing, the journal stays aside
  asks?: boolean;
  // the tasks after the change and a restart
  want: string[];
}

const cases: Case[] = [
  { name: "a torn last line", state: { tasks: tasks("a"), seq: 0 }, journal: `${ins(1, "b")}\n${title(2, "a", "A")}\n{"seq":3,"patches":[{"op":"ins"`, want: ["b", "A", "neu"] },
  { name: "garbage in the middle, readable lines after it", state: { tasks: tasks("a"), seq: 0 }, journal: `${ins(1, "b")}\nkaputt}}\n${ins(7, "c")}\n${title(8, "a", "X")}\n`, want: ["b", "a", "neu"] },
  { name: "duplicate numbers", state: { tasks: tasks("a"), seq: 0 }, journal: `${ins(1, "b")}\n${title(2, "a", "A1")}\n${title(2, "a", "A2")}\n`, want: ["b", "A2", "neu"] },
  { name: "lines at or below the snapshot's number", state: { tasks: tasks("a"), seq: 5 }, journal: `${ins(4, "alt")}\n${ins(5, "auch-alt")}\n${ins(6, "b")}\n`, want: ["b", "a", "neu"] },
  // no base the journal belongs to and no copy of the work: nothing is written until the person answers
  { name: "a journal without state.json", state: null, journal: `${ins(1, "a")}\n${ins(2, "b")}\n`, asks: true, want: [] },
  // what of the damaged base's journal applies is replayed onto the copy
  { name: "a damaged state.json answered from a backup", state: null, backup: { tasks: tasks("a"), seq: 4 }, journal: `${ins(5, "von-kaputt")}\n${ins(6, "auch")}\n`, want: ["auch", "von-kaputt", "a", "neu"] },
  // a sample from before the first choice is no copy of the work
  { name: "a damaged state.json with only a sample as its backup", state: null, backup: { tasks: tasks("a"), seq: 4, sample: true }, journal: `${ins(5, "b")}\n`, asks: true, want: [] },
  {
    name: "a byte that is not UTF-8",
    state: { tasks: tasks("a"), seq: 0 },
    journal: Buffer.concat([Buffer.from(`${ins(1, "b")}\n${title(2, "a", "A")}`.slice(0, -4)), Buffer.from([0xff]), Buffer.from(`"}]}\n${ins(3, "c")}\n`)]),
    setAside: true,
    want: ["b", "a", "neu"],
  },
  // still JSON, but nothing this page can use: handled as the cut one above
  { name: "a key of state.json changed", state: null, backup: { tasks: tasks("a"), seq: 4 }, damaged: (t) => t.replace('"format"', '"fOrmat"'), journal: `${ins(5, "von-kaputt")}\n`, want: ["von-kaputt", "a", "neu"] },
  { name: "another program's JSON as state.json", state: null, backup: { tasks: tasks("a"), seq: 4 }, damaged: () => '{"programm":"Tabellen","zeilen":[1,2]}', journal: `${ins(5, "b")}\n`, want: ["b", "a", "neu"] },
  { name: "a rejected load", state: { tasks: tasks("a"), seq: 2 }, journal: `${ins(3, "b")}\n`, failLoad: true, want: ["b", "a"] },
];

describe.skipIf(!exe)("damaged journals against the command layer", () => {
  let inv: any;
  let server: any;
  let p: Platform;

  beforeAll(async () => {
    inv = startInvoke(exe!);
    server = await startIpcServer(inv);
    setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
    p = desktopPlatform();
    await p.init();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterAll(async () => {
    await server?.close();
    await inv?.stop();
  });

  async function start() {
    const s = createStateStore({ saveDelay: 5 });
    const { load, ...pre } = await readableLoad(await loadStateFrom(p), p);
    s.startWith(load, p, pre);
    await s.flush();
    return s;
  }
  function fresh() {
    resetHinweise();
    closeDialog();
    const dir = inv.dataDir;
    mkdirSync(dir, { recursive: true });
    for (const f of readdirSync(dir).filter((n) => n.startsWith("state.") || n === "backups")) rmSync(join(dir, f), { recursive: true, force: true });
    return dir;
  }

  // A newer version's state stays as it was while the newest copy is read, and goes aside only
  // once the person works on from that copy.
  it("a state of a newer format", async () => {
    const dir = fresh();
    mkdirSync(join(dir, "backups"));
    const copy = (await snapshotChunks({ ...emptyState(), tasks: tasks("a") }, { mode: "local", known: [], seq: 4, digest: { v: 1 } })).join("");
    writeFileSync(join(dir, "backups", "state-1000.json"), copy);
    const newer = copy.replace('{"format":1,', '{"format":2,');
    writeFileSync(join(dir, "state.json"), newer);
    writeFileSync(join(dir, "state.journal"), `${ins(5, "b")}\n`);
    const first = await start();
    expect(first.getState().tasks.map((t) => t.title)).toEqual(["b", "a"]);
    first.mutate("Neu", (d) => void d.tasks.push({ id: "neu", title: "neu" }));
    await first.flush();
    await first.persistNow();
    expect(readFileSync(join(dir, "state.json"), "utf8")).toBe(newer);
    expect(readFileSync(join(dir, "state.journal"), "utf8")).toBe(`${ins(5, "b")}\n`);
    const dialog = getUI().dialog as { title: string; onConfirm: () => void } | null;
    expect(dialog?.title).toMatch(/neueren Version \(Format 2\)/);
    dialog!.onConfirm();
    // the newer state goes aside, then the snapshot is written: both on the native side's time
    const written = () => existsSync(join(dir, "state.json")) && readFileSync(join(dir, "state.json"), "utf8") !== newer;
    for (let i = 0; i < 200 && !written(); i++) await new Promise((r) => setTimeout(r, 25));
    await first.flush();
    expect(readdirSync(dir).filter((n) => n.startsWith("state.json.neuer-")).map((n) => readFileSync(join(dir, n), "utf8"))).toEqual([newer]);
    const second = await start();
    expect(second.getState().tasks.map((t) => t.title)).toEqual(["b", "a", "neu"]);
  });

  it.each(cases)("$name", async (c) => {
    const dir = fresh();
    if (c.state) {
      const st: AppState = { ...emptyState(), tasks: c.state.tasks };
      writeFileSync(join(dir, "state.json"), (await snapshotChunks(st, { mode: "demo", known: [], seq: c.state.seq, digest: { v: 1 } })).join(""));
    }
    if (c.backup) {
      mkdirSync(join(dir, "backups"));
      const st: AppState = { ...emptyState(), tasks: c.backup.tasks };
      const sound = (await snapshotChunks(st, { mode: c.backup.sample ? "demo" : "local", known: [], seq: c.backup.seq, digest: { v: 1 } })).join("");
      writeFileSync(join(dir, "backups", "state-1000.json"), sound);
      writeFileSync(join(dir, "state.json"), c.damaged ? c.damaged(sound) : '{"format":1,"state":');
    }
    writeFileSync(join(dir, "state.journal"), c.journal);
    const before = readFileSync(join(dir, "state.journal"), "utf8");

    if (c.failLoad) server.fixed.state_load = { err: "Zustand nicht lesbar (E/A)" };
    const first = await start();
    delete server.fixed.state_load;
    first.mutate("Neu", (d) => void d.tasks.push({ id: "neu", title: "neu" }));
    await first.flush();
    if (c.failLoad) {
      expect(getHinweise().map((h) => h.was)).toContain("Änderungen auf diesem Gerät nicht gespeichert");
      expect(readFileSync(join(dir, "state.journal"), "utf8")).toBe(before);
    }

    if (c.setAside) expect(readdirSync(dir).filter((n) => n.startsWith("state.journal.unlesbar-"))).toHaveLength(1);

    const second = await start();
    expect(second.getState().tasks.map((t) => t.title)).toEqual(c.want);
    if (c.asks) {
      expect(existsSync(join(dir, "state.json"))).toBe(false);
      const aside = readdirSync(dir).filter((n) => n.startsWith("state.journal.unlesbar-"));
      expect(aside.map((n) => readFileSync(join(dir, n), "utf8"))).toEqual([before]);
      return;
    }
    second.mutate("Danach", (d) => void (d.tasks[0].title = "danach"));
    await second.flush();
    const third = await start();
    expect(third.getState().tasks.map((t) => t.title)).toEqual(["danach", ...c.want.slice(1)]);

    // what is left in the journal reads line by line, numbers growing
    const left = existsSync(join(dir, "state.journal")) ? readFileSync(join(dir, "state.journal"), "utf8").split("\n").filter(Boolean) : [];
    const seqs = left.map((l) => JSON.parse(l).seq);
    if (!c.failLoad) expect(seqs).toEqual([...new Set(seqs)].sort((a, b) => a - b));
  });
});
