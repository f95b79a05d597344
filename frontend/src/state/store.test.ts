import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { getHinweise, resetHinweise } from "../frame/notices/hinweise";
import { closeDialog, getUI } from "../frame/ui";
import { noteListEdits } from "./patch";
import { createStateStore, emptyState, JOURNAL_PATCHES_MAX, STEP_SLICE, type AppState, type LoadResult, type Persistence, type Rec } from "./store";
import { snapshotChunks } from "./snapshot";

// the desktop's writes come as UTF-8 bytes
const textOf = (t: string | string[] | Uint8Array) => (typeof t === "string" ? t : t instanceof Uint8Array ? new TextDecoder().decode(t) : t.join(""));

// What the store wrote, in order; `fail` makes the next writes fail.
function memory(kind: "desktop" | "web" = "desktop") {
  const log: { op: "save" | "append" | "snapshot"; text: string; seq?: number }[] = [];
  const m = {
    log,
    fail: 0,
    lines: () => log.filter((l) => l.op === "append").map((l) => JSON.parse(l.text)),
    persistence: {
      kind,
      async saveState(text: string | string[] | Uint8Array) {
        if (m.fail-- > 0) throw new Error("Datenträger voll");
        log.push({ op: "save", text: textOf(text) });
      },
      journal: {
        async load() {
          return [];
        },
        async append(lines: string[]) {
          if (m.fail-- > 0) throw new Error("Datenträger voll");
          log.push({ op: "append", text: lines.join("\n") });
        },
        async snapshot(chunks: string[] | Uint8Array, seq: number) {
          if (m.fail-- > 0) throw new Error("Datenträger voll");
          log.push({ op: "snapshot", text: textOf(chunks), seq });
        },
      },
    } as Persistence,
  };
  return m;
}

const task = (id: string, title = id) => ({ id, title });
const withTasks = (n: number): AppState => ({ ...emptyState(), tasks: Array.from({ length: n }, (_, i) => task(`t${i}`)) });
async function snapshotText(state: AppState, seq: number): Promise<string> {
  return (await snapshotChunks(state, { mode: "demo", known: [], seq, digest: { v: 1 } })).join("");
}
function started(load: LoadResult, m = memory()) {
  const s = createStateStore({ saveDelay: 5 });
  s.startWith(load, m.persistence);
  return { s, m };
}
// A saved state with its journal (one empty entry when none is given: a desktop state without
// journal lines is first replaced whole).
const loaded = async (state: AppState, journal: string[] = [], seq = 0): Promise<LoadResult> => ({
  kind: "loaded",
  chunks: [new TextEncoder().encode(await snapshotText(state, seq))],
  journal: journal.length ? journal : [JSON.stringify({ seq: seq + 1 })],
});

beforeEach(() => resetHinweise());

describe("changes and undo", () => {
  it("an equal change gives no undo entry, no save and no journal line", async () => {
    const { s, m } = started(await loaded(withTasks(3)));
    s.mutate("Gleich", (d) => {
      d.tasks[0].title = "t0";
      d.company = { ...d.company };
    });
    await s.flush();
    expect(s.canUndo()).toBe(false);
    expect(m.log).toEqual([]);
  });

  it("101 changes keep the newest 100; undo and redo walk them", async () => {
    const { s } = started(await loaded(withTasks(1)));
    for (let i = 1; i <= 101; i++) s.mutate(`Schritt ${i}`, (d) => void (d.tasks[0].title = `v${i}`));
    let n = 0;
    while (s.canUndo()) {
      s.undo();
      n++;
    }
    expect(n).toBe(100);
    expect(s.getState().tasks[0].title).toBe("v1");
    expect(s.redo()).toBe("Schritt 2");
    expect(s.getState().tasks[0].title).toBe("v2");
    s.mutate("Neu", (d) => void (d.tasks[0].title = "x"));
    expect(s.canRedo()).toBe(false);
  });

  it("undoThis taken before two more changes reverts only its own", async () => {
    const { s } = started(await loaded(withTasks(3)));
    s.mutate("Eins", (d) => void (d.tasks[0].title = "eins"));
    const revert = s.undoThis();
    s.mutate("Zwei", (d) => void (d.tasks[1].title = "zwei"));
    s.mutate("Drei", (d) => void d.tasks.push(task("t9")));
    revert();
    expect(s.getState().tasks.map((t) => t.title)).toEqual(["t0", "zwei", "t2", "t9"]);
    expect(s.undoLabel()).toBe("Eins");
  });

  it("changes of one group that follow each other undo and redo as one step; another change ends the group", async () => {
    const { s } = started(await loaded(withTasks(3)));
    const group = Symbol("slices");
    s.mutate("Vorher", (d) => void (d.tasks[2].title = "vorher"));
    for (const id of ["a", "b", "c"]) s.mutate("Eingefügt", (d) => void d.tasks.push(task(id)), { group });
    const titles = () => s.getState().tasks.map((t) => t.title);
    expect(titles()).toEqual(["t0", "t1", "vorher", "a", "b", "c"]);
    expect(s.undo()).toBe("Eingefügt");
    expect(titles()).toEqual(["t0", "t1", "vorher"]);
    s.redo();
    expect(titles()).toEqual(["t0", "t1", "vorher", "a", "b", "c"]);
    s.mutate("Danach", (d) => void (d.tasks[0].title = "danach"));
    s.mutate("Eingefügt", (d) => void d.tasks.push(task("d")), { group });
    s.undo();
    s.undo();
    expect(titles()).toEqual(["t0", "t1", "vorher", "a", "b", "c"]);
  });

  it("a long grouped step is undone and redone in slices, each its own change; steps asked meanwhile wait their turn", async () => {
    const { s } = started(await loaded(withTasks(1)));
    const group = Symbol("slices");
    const n = STEP_SLICE * 2 + 1;
    for (let i = 0; i < n; i += 1000) s.mutate("Eingefügt", (d) => void d.tasks.push(...Array.from({ length: Math.min(1000, n - i) }, (_, k) => task(`n${i + k}`))), { group });
    s.mutate("Danach", (d) => void (d.tasks[0].title = "danach"));
    const pasted = s.getState().tasks;
    const seen: [string, number][] = [];
    s.onStateChange((_o, next, source) => void seen.push([source, next.tasks.length]));
    const titles = () => s.getState().tasks.map((t) => t.title);
    // the second undo waits for the grouped one that the first began
    expect(s.undo()).toBe("Danach");
    expect(s.undo()).toBe("Eingefügt");
    expect(s.getState().tasks.length).toBeGreaterThan(1);
    await s.stepsDone();
    expect(titles()).toEqual(["t0"]);
    const undone = seen.filter(([src]) => src === "undo").map(([, len]) => len);
    expect(undone.length).toBe(4);
    expect(undone[undone.length - 1]).toBe(1);
    seen.length = 0;
    s.redo();
    await s.stepsDone();
    expect(seen.filter(([src]) => src === "redo").length).toBe(3);
    s.redo();
    expect(s.getState().tasks).toEqual(pasted);
    // the redone step is one step again
    s.undo();
    s.undo();
    await s.stepsDone();
    expect(titles()).toEqual(["t0"]);
  });

  it("mutateSplit records only the first part for undo; revertSteps applies lists backwards", async () => {
    const { s } = started(await loaded(withTasks(2)));
    s.mutateSplit(
      "Teilen",
      (d) => void (d.tasks[0].title = "a"),
      (d, patches) => void (d.sync = [{ id: "s1", n: patches.length }]),
    );
    expect(s.getState().sync).toEqual([{ id: "s1", n: 1 }]);
    s.undo();
    expect(s.getState().tasks[0].title).toBe("t0");
    expect(s.getState().sync).toEqual([{ id: "s1", n: 1 }]);
    const p1 = s.mutateTracked("A", (d) => void (d.tasks[0].title = "A"));
    const p2 = s.mutateTracked("B", (d) => void (d.tasks[0].title = "B"));
    s.revertSteps("Zurück", [p1, p2]);
    expect(s.getState().tasks[0].title).toBe("t0");
  });

  it("applyExternal is not undoable and may be abandoned", async () => {
    const { s } = started(await loaded(withTasks(1)));
    const sources: string[] = [];
    s.onStateChange((_o, _n, src) => sources.push(src));
    s.applyExternal((d) => {
      d.tasks[0].title = "weg";
      return false;
    });
    s.applyExternal((d) => void (d.tasks[0].title = "von außen"));
    expect(s.getState().tasks[0].title).toBe("von außen");
    expect(s.canUndo()).toBe(false);
    expect(sources).toEqual(["external"]);
  });
});

describe("saving", () => {
  it("journal entries count on from the snapshot and carry patches, mode and known", async () => {
    const { s, m } = started(await loaded(withTasks(40), [], 7));
    s.mutate("Neu", (d) => void d.tasks.push(task("n1")));
    s.setKnown(["a", "b", "c"]);
    await s.flush();
    s.setKnown(["a", "b", "c", "d", "e"]);
    await s.flush();
    const [one, two] = m.lines();
    expect(one.seq).toBe(9);
    expect(one.patches.map((p: any) => p.op)).toEqual(["ins"]);
    expect(one.known).toEqual(["a", "b", "c"]);
    expect(two).toEqual({ seq: 10, knownAdd: ["d", "e"] });
  });

  it("a change of thousands of records is saved as a snapshot, not as one journal line", async () => {
    const { s, m } = started(await loaded(withTasks(40), [], 7));
    s.mutate("Viele", (d) => void d.tasks.push(...Array.from({ length: JOURNAL_PATCHES_MAX + 1 }, (_, i) => task(`n${i}`))));
    await s.flush();
    s.mutate("Eine", (d) => void d.tasks.push(task("x")));
    await s.flush();
    expect(m.log.map((l) => l.op)).toEqual(["snapshot", "append"]);
    expect(JSON.parse(m.log[0].text.split("\n")[0]).seq).toBe(8);
    expect(m.lines()[0]).toMatchObject({ seq: 9, patches: [{ op: "ins" }] });
  });

  it("a change made while a snapshot is written goes in the journal after it; a restart has both", async () => {
    const m = memory();
    const writeSnapshot = m.persistence.journal.snapshot;
    let release!: () => void;
    let writing!: () => void;
    const begun = new Promise<void>((r) => (writing = r));
    m.persistence.journal.snapshot = async (chunks, seq) => {
      writing();
      await new Promise<void>((r) => (release = r));
      return writeSnapshot(chunks, seq);
    };
    const { s } = started(await loaded(withTasks(40), [], 7), m);
    s.mutate("Viele", (d) => void d.tasks.push(...Array.from({ length: JOURNAL_PATCHES_MAX + 1 }, (_, i) => task(`n${i}`))));
    void s.persistNow();
    await begun;
    s.mutate("Während", (d) => void (d.tasks[0].title = "während"));
    release();
    await s.flush();
    expect(m.log.map((l) => l.op)).toEqual(["snapshot", "append"]);
    const again = createStateStore();
    again.startWith({ kind: "loaded", chunks: [m.log[0].text], journal: m.log.slice(1).map((l) => l.text) }, memory().persistence);
    expect(again.getState().tasks).toHaveLength(40 + JOURNAL_PATCHES_MAX + 1);
    expect(again.getState().tasks[0].title).toBe("während");
  });

  it("no base snapshot: the first save is a snapshot; a hold postpones saving until released", async () => {
    const { s, m } = started({ kind: "none" });
    const release = s.hold("ziehen");
    s.mutate("A", (d) => void d.tasks.push(task("a")));
    await new Promise((r) => setTimeout(r, 30));
    expect(m.log).toEqual([]);
    release();
    await new Promise((r) => setTimeout(r, 30));
    await s.flush();
    expect(m.log.map((l) => l.op)).toEqual(["snapshot"]);
    expect(JSON.parse(m.log[0].text).state.tasks).toEqual([task("a")]);
  });

  it("a hold that is never released ends by itself after 20 s", async () => {
    vi.useFakeTimers();
    try {
      const { s, m } = started(await loaded(withTasks(1)));
      s.hold("fenster:x");
      s.mutate("A", (d) => void (d.tasks[0].title = "a"));
      await vi.advanceTimersByTimeAsync(19_000);
      expect(m.log).toEqual([]);
      await vi.advanceTimersByTimeAsync(1_100);
      expect(m.lines().map((l) => l.seq)).toEqual([2]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a failed write raises the notice; the next save is a snapshot and clears it", async () => {
    const { s, m } = started(await loaded(withTasks(2), [], 3));
    m.fail = 1;
    s.mutate("A", (d) => void (d.tasks[0].title = "a"));
    await s.flush();
    expect(getHinweise().map((h) => h.key)).toEqual(["speichern"]);
    s.mutate("B", (d) => void (d.tasks[1].title = "b"));
    await s.flush();
    expect(m.log.map((l) => `${l.op} ${l.seq}`)).toEqual(["snapshot 5"]);
    expect(getHinweise()).toEqual([]);
  });

  it("a state without journal lines is first replaced whole, then journaled", async () => {
    const { s, m } = started({ kind: "loaded", chunks: [await snapshotText(withTasks(1), 4)], journal: [] });
    s.mutate("A", (d) => void (d.tasks[0].title = "a"));
    await s.flush();
    s.mutate("B", (d) => void (d.tasks[0].title = "b"));
    await s.flush();
    expect(m.log.map((l) => l.op)).toEqual(["save", "append"]);
    expect(JSON.parse(m.log[0].text).seq).toBe(4);
    expect(m.lines()[0].seq).toBe(5);
  });

  it.each([
    ["desktop", false],
    ["web", true],
  ] as const)("a first start on the %s kind meets the sample signed in: %s; the demo start signs in", (kind, signedIn) => {
    const s = createStateStore({ saveDelay: 5, samples: () => ({ ...emptyState(), me: "u1", signedIn: true }) });
    s.startWith({ kind: "none" }, memory(kind).persistence);
    expect([s.getState().signedIn, s.getMode()]).toEqual([signedIn, "demo"]);
    s.startDemo();
    expect(s.getState().signedIn).toBe(true);
  });

  it("a failed load keeps changes in memory and writes nothing", async () => {
    const { s, m } = started({ kind: "failed", error: "state_load: E/A-Fehler" });
    expect(getHinweise().map((h) => h.key)).toEqual(["speichern"]);
    s.mutate("A", (d) => void d.tasks.push(task("a")));
    await s.flush();
    await s.persistNow();
    s.resetDemo();
    await s.flush();
    expect(m.log).toEqual([]);
    expect(s.canSave()).toBe(false);
  });

  it("the browser kind saves the whole state up to 20,000 records, a journal above", async () => {
    const m = memory("web");
    const { s } = started({ kind: "none" }, m);
    s.mutate("A", (d) => void d.tasks.push(task("a")));
    await s.flush();
    s.mutate("B", (d) => void (d.mails = Array.from({ length: 20_001 }, (_, i) => ({ id: `m${i}` }))));
    await s.flush();
    s.mutate("C", (d) => void (d.tasks[0].title = "c"));
    await s.flush();
    expect(m.log.map((l) => l.op)).toEqual(["save", "snapshot", "append"]);
  });

  it("a whole state that local storage refuses goes to the browser's database", async () => {
    const m = memory("web");
    const { s } = started({ kind: "none" }, m);
    m.fail = 1;
    s.mutate("A", (d) => void d.tasks.push(task("a")));
    await s.flush();
    expect(getHinweise().map((h) => h.key)).toEqual(["speichern"]);
    s.mutate("B", (d) => void d.tasks.push(task("b")));
    await s.flush();
    expect(m.log.map((l) => l.op)).toEqual(["snapshot"]);
    expect(getHinweise()).toEqual([]);
  });

  it("400 appended entries schedule a compaction snapshot", async () => {
    const { s, m } = started(await loaded(withTasks(1)));
    for (let i = 0; i < 401; i++) {
      s.mutate(`S${i}`, (d) => void (d.tasks[0].title = `v${i}`));
      await s.flush();
    }
    await new Promise((r) => setTimeout(r, 2200));
    await s.flush();
    expect(m.log.at(-1)).toMatchObject({ op: "snapshot", seq: 402 });
  });
});

describe("loading", () => {
  it("a journal with damage in the middle replays the lines before it and sets the journal right", async () => {
    const journal = [
      JSON.stringify({ seq: 1, patches: [{ op: "set", path: ["tasks", { id: "t0" }, "title"], value: "eins" }] }),
      '{"seq":2,"patches":[{"op":"set"',
      JSON.stringify({ seq: 9, patches: [{ op: "set", path: ["tasks", { id: "t1" }, "title"], value: "neun" }] }),
    ];
    const { s, m } = started(await loaded(withTasks(2), journal));
    expect(s.getState().tasks.map((t) => t.title)).toEqual(["eins", "t1"]);
    await s.flush();
    // at once, before any append, above the highest number seen
    expect(m.log.map((l) => `${l.op} ${l.seq}`)).toEqual(["snapshot 9"]);
    s.mutate("A", (d) => void (d.tasks[1].title = "a"));
    await s.flush();
    expect(m.lines()[0].seq).toBe(10);
  });

  it("lines at or below the snapshot's number are not applied", async () => {
    const set = (seq: number, v: string) => JSON.stringify({ seq, patches: [{ op: "set", path: ["tasks", { id: "t0" }, "title"], value: v }] });
    const { s } = started(await loaded(withTasks(1), [set(5, "alt"), set(6, "neu"), set(6, "zweite")], 5));
    expect(s.getState().tasks[0].title).toBe("zweite");
  });

  it("sections: 499 mails stay in the envelope, 500 go to a section line read lazily", async () => {
    const mails = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `m${i}`, subject: `S${i}` }));
    const short = await snapshotText({ ...emptyState(), mails: mails(499) }, 0);
    expect(short.split("\n")).toHaveLength(1);
    const long = await snapshotText({ ...emptyState(), mails: mails(500) }, 0);
    const lines = long.split("\n");
    expect(lines).toHaveLength(2);
    expect(lines[1].startsWith('{"k":"mails","v":[')).toBe(true);
    expect(JSON.parse(lines[0]).state.mails).toBeUndefined();

    const held = JSON.stringify({ seq: 1, patches: [{ op: "set", path: ["mails", { id: "m3" }, "subject"], value: "geändert" }] });
    const { s, m } = started({ kind: "loaded", chunks: [long], journal: [held] });
    expect(s.peekSection(s.getState(), "mails")).toBeUndefined();
    // a change elsewhere leaves the list unread
    s.mutate("A", (d) => void d.tasks.push(task("a")));
    expect(s.peekSection(s.getState(), "mails")).toBeUndefined();
    expect(Object.keys(s.getState())).toContain("mails");
    const hydrated = s.whenHydrated();
    s.startHydration();
    await hydrated;
    const list = s.peekSection(s.getState(), "mails")!;
    expect(list).toHaveLength(500);
    expect((list[3] as any).subject).toBe("geändert");
    await s.flush();
    expect(m.lines()[0].patches).toHaveLength(1);
    // a change that reaches for a list not read yet reads it
    const other = started({ kind: "loaded", chunks: [long], journal: [held] }).s;
    other.mutate("B", (d) => void (d.mails[0].subject = "neu"));
    expect((other.peekSection(other.getState(), "mails")![0] as any).subject).toBe("neu");
    expect((other.getState().mails[3] as any).subject).toBe("geändert");
    other.undo();
    expect((other.getState().mails[0] as any).subject).toBe("S0");
  });

  it("a snapshot before a section is read writes its lines as they came", async () => {
    const mails = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, subject: `Grüße ${i}` }));
    const text = await snapshotText({ ...emptyState(), mails }, 0);
    const { s, m } = started({ kind: "loaded", chunks: [new TextEncoder().encode(text)], journal: ["{kaputt"] });
    await s.flush();
    expect(s.peekSection(s.getState(), "mails")).toBeUndefined();
    expect(m.log.map((l) => l.op)).toEqual(["snapshot"]);
    expect(m.log[0].text.split("\n")[1]).toBe(text.split("\n")[1]);
  });

  it("the bytes a state was read from are let go once its sections are read", async () => {
    setFlagsFromString("--expose-gc");
    const gc = runInNewContext("gc") as () => void;
    const state = { ...emptyState(), mails: Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, subject: `Grüße ${i}` })), work: Array.from({ length: 700 }, (_, i) => ({ id: `w${i}` })) };
    const text = await snapshotText(state, 0);
    const start = () => {
      const bytes = new TextEncoder().encode(text);
      return { bytes: new WeakRef(bytes.buffer), s: started({ kind: "loaded", chunks: [bytes], journal: ['{"seq":1}'] }).s };
    };
    const { bytes, s } = start();
    const hydrated = s.whenHydrated();
    s.startHydration();
    await hydrated;
    await new Promise((r) => setTimeout(r, 0));
    gc();
    expect(bytes.deref()).toBeUndefined();
    expect(s.getState().mails).toEqual(state.mails);
    expect(s.getState().work).toEqual(state.work);
  });

  it("a version 2 state without an envelope is read; an unknown section line is not", async () => {
    const old = JSON.stringify({ ...emptyState(), version: 2, tasks: [task("x")] });
    expect(started({ kind: "loaded", chunks: [old], journal: [] }).s.getState().tasks).toEqual([task("x")]);
    const bad = (await snapshotText(withTasks(1), 0)) + '\n{"k":"unbekannt","v":[]}';
    expect(started({ kind: "loaded", chunks: [bad], journal: [] }).s.getState().tasks).toEqual([]);
  });
});

describe("notification and hydration timing", () => {
  it("a user change tells subscribers at once, an outside change within 100 ms", async () => {
    const { s } = started(await loaded(withTasks(1)));
    let calls = 0;
    s.subscribe(() => calls++);
    s.mutate("A", (d) => void (d.tasks[0].title = "a"));
    expect(calls).toBe(1);
    s.applyExternal((d) => void (d.tasks[0].title = "b"));
    s.mutate("Leise", (d) => void (d.tasks[0].title = "c"), { quiet: true });
    expect(calls).toBe(1);
    await new Promise((r) => setTimeout(r, 120));
    expect(calls).toBe(2);
  });

  it("hydration starts 1.5 s after whenHydrated is first awaited", async () => {
    vi.useFakeTimers();
    try {
      const mails = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}` }));
      const { s } = started({ kind: "loaded", chunks: [await snapshotText({ ...emptyState(), mails }, 0)], journal: ["{\"seq\":1}"] });
      let done = false;
      void s.whenHydrated().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(1400);
      expect(s.peekSection(s.getState(), "mails")).toBeUndefined();
      await vi.advanceTimersByTimeAsync(300);
      expect(done).toBe(true);
      expect(s.peekSection(s.getState(), "mails")).toHaveLength(600);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("window sharing", () => {
  it("a replica forwards its changes, asks the leader for undo and takes the leader's state", async () => {
    const { s, m } = started(await loaded(withTasks(2)));
    const sent: any[] = [];
    let undos = 0;
    s.setReplica({
      forward: (c) => sent.push(c),
      undo: () => void undos++,
      redo: () => undefined,
      history: () => ({ canUndo: true, canRedo: false, undoLabel: "Im Hauptfenster" }),
    });
    s.mutate("Titel", (d) => void (d.tasks[0].title = "x"));
    expect(s.getState().tasks[0].title).toBe("x");
    expect(sent).toEqual([{ kind: "mutate", label: "Titel", undoable: true, patches: [{ op: "set", path: ["tasks", { id: "t0", i: 0 }, "title"], value: "x" }] }]);
    expect(s.undo()).toBe("Im Hauptfenster");
    expect(undos).toBe(1);
    s.adoptLeaderState(withTasks(5));
    expect(s.getState().tasks).toHaveLength(5);
    await s.flush();
    expect(m.log).toEqual([]);

    // the leader applies it as its own undoable change
    const leader = started(await loaded(withTasks(2))).s;
    leader.applyFromWindow(sent[0]);
    expect(leader.getState().tasks[0].title).toBe("x");
    expect(leader.undo()).toBe("Titel");
    leader.applyFromWindow({ kind: "external", label: "", undoable: false, patches: sent[0].patches });
    expect(leader.canUndo()).toBe(false);
  });
});

describe("a change and the lists it leaves alone", () => {
  // A frozen array is one the window's engine reads item by item through a look-up, and checks
  // item by item whenever immer asks whether it is frozen: lists are sealed, not frozen.
  it.each([
    ["started with", async () => {
      const st = createStateStore();
      st.startReal({ ...emptyState(), me: "u1", signedIn: true, tasks: withTasks(600).tasks } as AppState);
      st.mutate("", (d) => void (d.people = [{ id: "u1" } as Rec]));
      return st.getState().tasks;
    }],
    ["made by a change", async () => {
      const st = createStateStore();
      st.startReal({ ...emptyState(), me: "u1", signedIn: true } as AppState);
      st.mutate("", (d) => void d.tasks.push(task("t1")));
      st.mutate("", (d) => void (d.people = [{ id: "u1" } as Rec]));
      return st.getState().tasks;
    }],
    ["read from its saved section", async () => {
      const mails = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, subject: `S${i}` }));
      const { s } = started({ kind: "loaded", chunks: [await snapshotText({ ...emptyState(), mails }, 0)], journal: [JSON.stringify({ seq: 1 })] });
      const hydrated = s.whenHydrated();
      s.startHydration();
      await hydrated;
      return s.peekSection(s.getState(), "mails")!;
    }],
  ] as const)("a list %s counts as frozen and keeps its items in place", async (_, made) => {
    const list = await made();
    expect(list.length).toBeGreaterThan(0);
    expect([Object.isFrozen(list), Object.isExtensible(list)]).toEqual([true, true]);
  });

  it("reads none of their records, however many", () => {
    let reads = 0;
    const files = Array.from({ length: 50_000 }, (_, i) => ({ id: `f${i}`, kind: "file", name: `${i}.txt`, rootId: "r", parentId: null, content: { type: "text", text: "x" } }));
    const counted = new Proxy(files, { get: (t, k, r) => (typeof k === "string" && /^\d+$/.test(k) && reads++, Reflect.get(t, k, r)) });
    const st = createStateStore();
    st.startReal({ ...emptyState(), me: "u1", signedIn: true, files: counted } as AppState);
    st.mutate("", (d) => void ((d as any).automationCursors = { a: { status: "idle" } }), { undoable: false, quiet: true });
    reads = 0;
    // drafts below a member that comes after the list
    st.mutate("", (d) => void ((d as any).automationCursors.a.status = "running"), { undoable: false, quiet: true });
    st.mutate("", (d) => void (d.tasks.push({ id: "t1", title: "Neu" }), ((d as any).automationCursors.a.status = "idle")));
    expect(reads).toBe(0);
    expect(st.getState().files).toBe(counted);
    expect(st.getState().tasks.map((t) => t.id)).toEqual(["t1"]);
  });

  it("compares and seals a list noted as made from the last by its replaced and added records alone", () => {
    let reads = 0;
    const counted = (list: Rec[]) => new Proxy(list, { get: (t, k, r) => (typeof k === "string" && /^\d+$/.test(k) && reads++, Reflect.get(t, k, r)) });
    const st = createStateStore();
    st.startReal({ ...emptyState(), me: "u1", signedIn: true, files: Array.from({ length: 50_000 }, (_, i) => ({ id: `f${i}`, name: `${i}.txt` })) } as AppState);
    // the first change seals every record once
    st.applyExternal((d) => void (d.files = [...d.files, { id: "n0", name: "neu" }]));
    for (let round = 1; round <= 3; round++) {
      const from = st.getState().files;
      const next = from.slice();
      next[round * 100] = { ...next[round * 100], name: `neu ${round}` };
      next.push({ id: `n${round}`, name: "neu" });
      const list = counted(next);
      noteListEdits(list, from, [round * 100]);
      reads = 0;
      st.applyExternal((d) => void (d.files = list as any));
      expect(reads).toBeLessThan(20);
      expect(st.getState().files).toBe(list);
      expect([Object.isFrozen(next[round * 100]), Object.isFrozen(next.at(-1)), Object.isFrozen(list)]).toEqual([true, true, true]);
    }
    expect(st.getState().files[300].name).toBe("neu 3");
  });
});

describe("a saved state that cannot be used", () => {
  const ins = (seq: number, id: string) => JSON.stringify({ seq, patches: [{ op: "ins", path: ["tasks"], value: task(id), after: null, index: 0 }] });
  const note = (kopie: string | null) =>
    JSON.stringify({ zustandErsetzt: { datei: "state.json.unlesbar-1700000000", groesse: 1700, journal: "state.journal.unlesbar-1700000000", kopie } });
  const asked = () => getUI().dialog as { type: string; onConfirm: () => void; onCancel: () => void; items: string[] } | null;
  const tasks = (s: { getState(): AppState }) => s.getState().tasks.map((t) => t.id);

  beforeEach(() => closeDialog());

  it("a backup loaded in its place gets the journal replayed, is told and written at once", async () => {
    const copy = await snapshotText(withTasks(1), 0);
    const { s, m } = started({ kind: "loaded", chunks: [copy], journal: [ins(1, "a"), ins(2, "b"), note("state-1700000000.json")] });
    expect(tasks(s).sort()).toEqual(["a", "b", "t0"]);
    const h = getHinweise().find((x) => x.key === "zustand:ersetzt")!;
    expect(h.was).toMatch(/wiederhergestellt aus der Sicherung vom .*2023/);
    expect(h.detail).toContain("state.journal.unlesbar-1700000000");
    expect(asked()).toBeNull();
    await s.flush();
    expect(m.log.map((l) => `${l.op} ${l.seq}`)).toEqual(["snapshot 2"]);
  });

  // Each start with nothing of the work to show: the native side's note without a backup, a state
  // this page cannot read (with and without journal lines), and one that read but came empty.
  it.each([
    ["no backup of the work", [] as string[], [note(null)], false, 0],
    ["an unreadable state with its journal", ['{"format":1,"mode":"local","state":{"tasks":[}'], [ins(1, "a"), ins(4, "b")], true, 4],
    ["an unknown section line", ['{"format":1,"mode":"local","state":{},"seq":0}\n{"k":"unbekannt","v":[]}'], [], true, 0],
  ])("%s: nothing is written until the person starts anew", async (_name, chunks, journal, keeps, seq) => {
    const kept: string[] = [];
    const m = memory();
    m.persistence.journal.keepAside = async (reason) => void kept.push(reason);
    const s = createStateStore({ saveDelay: 5, samples: () => ({ ...emptyState(), me: "u1", signedIn: true }) });
    s.startWith({ kind: "loaded", chunks, journal }, m.persistence);
    expect(s.getState().signedIn).toBe(false); // the welcome page
    expect(s.getMode()).toBe("demo");
    s.mutate("Lokal starten", (d) => void d.tasks.push(task("neu")));
    await s.flush();
    await s.persistNow();
    expect(m.log).toEqual([]);
    // not yet: still nothing written, and a notice that says so asks again
    asked()!.onCancel();
    closeDialog();
    await s.flush();
    expect(m.log).toEqual([]);
    const waiting = getHinweise().find((h) => h.key === "speichern")!;
    expect(waiting.was).toMatch(/nicht gespeichert, bis du neu beginnst/);
    waiting.erneut!();
    asked()!.onConfirm();
    await new Promise((r) => setTimeout(r, 0));
    await s.flush();
    expect(kept).toEqual(keeps ? ["unlesbar"] : []);
    expect(m.log.map((l) => `${l.op} ${l.seq}`)).toEqual([`snapshot ${seq}`]);
    expect(JSON.parse(m.log[0].text.split("\n")[0]).state.tasks.map((t: Rec) => t.id)).toEqual(["neu"]);
  });

  it("a backup that cannot be made writes nothing over the damaged state", async () => {
    const m = memory();
    m.persistence.journal.keepAside = async () => {
      throw new Error("Keine Berechtigung (os error 13)");
    };
    const { s } = started({ kind: "loaded", chunks: ["{kaputt"], journal: [] }, m);
    asked()!.onConfirm();
    await new Promise((r) => setTimeout(r, 0));
    s.mutate("A", (d) => void d.tasks.push(task("a")));
    await s.flush();
    expect(m.log).toEqual([]);
    expect(getHinweise().map((h) => h.key)).toEqual(["speichern"]);
  });
});
