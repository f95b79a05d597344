import { describe, expect, it } from "vitest";

import { applyPatches, deepEqual, diffStates, diffWithin, findIndex, idSetAhead, listGrowth, noteListEdits, type Patch } from "./patch";

// A small fixed-seed generator, so a failing case comes back the same.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type R = () => number;
const pick = <T>(r: R, xs: T[]) => xs[Math.floor(r() * xs.length)];
let counter = 0;

function value(r: R, depth: number): unknown {
  const k = r();
  if (depth > 2 || k < 0.35) return pick(r, [1, "a", "ü€", null, true, 0, 2.5, undefined]);
  if (k < 0.55) return [1, 2, pick(r, ["x", 3])];
  const o: Record<string, unknown> = {};
  const n = Math.floor(r() * 4);
  for (let i = 0; i < n; i++) o[pick(r, ["a", "b", "c", "d"])] = value(r, depth + 1);
  return o;
}

function record(r: R): Record<string, unknown> {
  return { id: `t-${counter++}`, title: pick(r, ["A", "B", "C"]), done: r() < 0.5, meta: value(r, 1) };
}

function state(r: R): Record<string, unknown> {
  const long = Array.from({ length: 32 + Math.floor(r() * 40) }, () => record(r));
  const short = Array.from({ length: Math.floor(r() * 8) }, () => record(r));
  return { version: 3, me: "u-a", company: { id: "co", name: "X", nested: value(r, 0) }, tasks: short, mails: long, extra: value(r, 0) };
}

// Changes as views make them: members set and removed, records inserted, removed, moved and changed.
function change(r: R, s: any): any {
  const next = { ...s, company: { ...s.company } };
  const steps = 1 + Math.floor(r() * 5);
  for (let i = 0; i < steps; i++) {
    const listName = pick(r, ["tasks", "mails"]);
    const list = [...next[listName]];
    switch (Math.floor(r() * 8)) {
      case 0:
        list.splice(Math.floor(r() * (list.length + 1)), 0, record(r));
        break;
      case 1:
        if (list.length) list.splice(Math.floor(r() * list.length), 1);
        break;
      case 2:
        if (list.length > 1) {
          const [x] = list.splice(Math.floor(r() * list.length), 1);
          list.splice(Math.floor(r() * (list.length + 1)), 0, x);
        }
        break;
      case 3:
        if (list.length) {
          const j = Math.floor(r() * list.length);
          list[j] = { ...list[j], title: "changed", meta: value(r, 1) };
        }
        break;
      case 4:
        list.push(record(r), record(r));
        break;
      case 5:
        next.company.nested = value(r, 0);
        break;
      case 6:
        if ("extra" in next) delete next.extra;
        else next.extra = value(r, 0);
        break;
      case 7:
        list.length = Math.max(0, list.length - 3);
        break;
    }
    next[listName] = list;
  }
  return next;
}

const json = (x: unknown) => JSON.stringify(x);

describe("patches", () => {
  it("applyPatches(A, diffStates(A, B)) is B and the way back gives A (fixed seed)", () => {
    const r = rng(1507);
    for (let round = 0; round < 400; round++) {
      const a = state(r);
      const b = round % 3 === 0 ? state(r) : change(r, a);
      const aText = json(a);
      const forward = diffStates(a, b);
      const back = diffStates(b, a);
      const b2 = applyPatches(a, forward);
      expect(deepEqual(b2, b), `round ${round}: ${json(forward)}`).toBe(true);
      expect(deepEqual(applyPatches(b, back), a), `round ${round} back`).toBe(true);
      // patches travel as JSON lines
      expect(deepEqual(applyPatches(a, JSON.parse(json(forward))), b)).toBe(true);
      expect(json(a)).toBe(aText);
      // versions further on, diffed against both earlier ones (id sets kept between calls)
      const c = change(r, b);
      for (const [x, y] of [[b, c], [a, c], [c, a]] as const) expect(deepEqual(applyPatches(x, diffStates(x, y)), y), `round ${round} chain`).toBe(true);
    }
  });

  const tasks = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `t${i}`, title: `T${i}` }));
  it.each<[string, () => [unknown, unknown], string[]]>([
    ["equal states", () => [{ a: 1, b: [1] }, { a: 1, b: [1] }], []],
    ["undefined counts as absent", () => [{ a: 1, b: undefined }, { a: 1 }], []],
    ["two of 10 tasks swapped", () => { const a = tasks(10); const b = [...a]; [b[2], b[7]] = [b[7], b[2]]; return [{ tasks: a }, { tasks: b }]; }, ["ord"]],
    ["one appended to 40", () => { const a = tasks(40); return [{ tasks: a }, { tasks: [...a, { id: "new", title: "N" }] }]; }, ["ins"]],
    ["one changed in 40", () => { const a = tasks(40); const b = [...a]; b[20] = { ...b[20], title: "x" }; return [{ tasks: a }, { tasks: b }]; }, ["set"]],
    ["one changed before two swapped in 40", () => { const a = tasks(40); const b = [...a]; b[3] = { ...b[3], title: "x" }; [b[30], b[31]] = [b[31], b[30]]; return [{ tasks: a }, { tasks: b }]; }, ["ord", "set"]],
    ["member removed", () => [{ a: 1, b: 2 }, { a: 1 }], ["del"]],
    ["list without ids is one set", () => [{ l: [1, 2] }, { l: [2, 1] }], ["set"]],
  ])("%s", (_, make, ops) => {
    const [a, b] = make();
    const patches = diffStates(a, b);
    expect(patches.map((p) => p.op)).toEqual(ops);
    expect(deepEqual(applyPatches(a, patches), b)).toBe(true);
  });

  it("copies only along the path and skips what it cannot find", () => {
    const a = { tasks: [{ id: "x", t: 1 }, { id: "y", t: 2 }], company: { name: "c" } };
    const b = applyPatches(a, [{ op: "set", path: ["tasks", { id: "y" }, "t"], value: 3 }]);
    expect(b.company).toBe(a.company);
    expect(b.tasks[0]).toBe(a.tasks[0]);
    expect(b.tasks[1]).toEqual({ id: "y", t: 3 });
    const skipped: Patch[] = [
      { op: "set", path: ["tasks", { id: "gone" }, "t"], value: 1 },
      { op: "rem", path: ["tasks"], id: "gone" },
      { op: "del", path: ["tasks", { id: "gone" }] },
      { op: "ins", path: ["tasks"], value: { id: "x" }, after: null, index: 0 },
    ];
    expect(applyPatches(a, skipped)).toEqual(a);
    // an element whose predecessor is gone goes to its recorded position
    const c = applyPatches(a, [{ op: "ins", path: ["tasks"], value: { id: "z" }, after: "gone", index: 1 }]);
    expect(c.tasks.map((t) => t.id)).toEqual(["x", "z", "y"]);
  });

  it("finds an element near its hint, else by a scan", () => {
    const list = tasks(100);
    expect(findIndex(list, "t50", 45)).toBe(50);
    expect(findIndex(list, "t90", 3)).toBe(90);
    expect(findIndex(list, "none", 3)).toBe(-1);
  });
});

describe("the ids of a list's versions", () => {
  it("stay exact over versions grown and cut at the end, each compared there and back", () => {
    const rec = (i: number) => ({ id: `f${i}`, n: i });
    let list = Array.from({ length: 40 }, (_, i) => rec(i));
    let made = 40;
    for (let v = 0; v < 30; v++) {
      // 300 appended or 100 cut: the ids added and removed outgrow the first set several times
      const next = v % 2 ? list.slice(0, list.length - 100) : [...list, ...Array.from({ length: 300 }, () => rec(made++))];
      const forward = diffStates({ files: list }, { files: next });
      expect(deepEqual(applyPatches({ files: list }, forward), { files: next }), `version ${v}`).toBe(true);
      expect(deepEqual(applyPatches({ files: next }, diffStates({ files: next }, { files: list })), { files: list })).toBe(true);
      list = next;
    }
    const cut = rec(made - 1);
    expect(list.some((r) => r.id === cut.id)).toBe(false);
    const cases: [string, unknown[], string[]][] = [
      ["a cut id appended again", [...list, cut], ["ins"]],
      ["a first id appended again", [...list, { id: list[0].id, n: -1 }], ["set"]],
      ["a last id appended again", [...list, { id: list[list.length - 1].id, n: -1 }], ["set"]],
    ];
    for (const [what, next, ops] of cases) {
      const patches = diffStates({ files: list }, { files: next });
      expect(patches.map((p) => p.op), what).toEqual(ops);
      expect(deepEqual(applyPatches({ files: list }, patches), { files: next }), what).toBe(true);
    }
  });
});

describe("a list's id set made ahead in slices", () => {
  const rec = (i: number) => ({ id: `f${i}`, n: i });
  // [the list, its next version]: each compared with its ids read ahead three items at a time
  it.each<[string, () => unknown[], (l: unknown[]) => unknown[]]>([
    ["unique ids, two appended, one changed", () => Array.from({ length: 40 }, (_, i) => rec(i)), (l) => [...l.map((r, i) => (i === 30 ? rec(-1) : r)), rec(40), rec(41)]],
    ["an id twice in a late slice", () => [...Array.from({ length: 40 }, (_, i) => rec(i)), rec(5)], (l) => [...l, rec(40)]],
    ["an item without an id", () => [...Array.from({ length: 40 }, (_, i) => rec(i)), { n: 1 }], (l) => [rec(-1), ...l]],
  ])("%s: the same patches as read at once", (_, make, change) => {
    const ahead = Object.freeze(make());
    for (let to = 3; to < ahead.length + 3; to += 3) idSetAhead(ahead as unknown[], to);
    const plain = make();
    const patches = diffStates({ files: ahead }, { files: change(ahead as unknown[]) });
    expect(patches).toEqual(diffStates({ files: plain }, { files: change(plain) }));
    expect(deepEqual(applyPatches({ files: ahead }, patches), { files: change(ahead as unknown[]) })).toBe(true);
  });
});

describe("a bounded comparison", () => {
  const list = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ id: `r${from + i}`, v: from + i }));
  const base = { version: 3, tasks: list(50), work: list(40) };
  it.each([
    ["three new records", { ...base, work: [...base.work, ...list(3, 40)] }, 3, 3],
    ["exactly the bound", { ...base, tasks: base.tasks.map((r) => ({ ...r, v: -1 })) }, 50, 0],
    ["one over the bound, in place", { ...base, tasks: base.tasks.map((r) => ({ ...r, v: -1 })) }, 49, 0],
    ["many new records", { ...base, work: list(5000) }, 1000, 4960],
    ["records gone", { ...base, tasks: [] }, 1000, 50],
  ])("%s", (_name, next, limit, growth) => {
    const all = diffStates(base, next);
    const bounded = diffWithin(base, next, limit);
    expect(bounded).toEqual(all.length > limit ? null : all);
    expect(listGrowth(base, next)).toBe(growth);
  });
});

describe("a list noted as made from an earlier one", () => {
  let reads = 0;
  const counted = <T extends object>(list: T[]) => new Proxy(list, { get: (t, k, r) => (typeof k === "string" && /^\d+$/.test(k) && reads++, Reflect.get(t, k, r)) });
  const rec = (i: number, v = 0) => ({ id: `f${i}`, v });
  // versions of 50,000 records, each replacing a few in place and adding one at the end
  const versions = () => {
    const out = [Array.from({ length: 50_000 }, (_, i) => rec(i))];
    for (const [i, j] of [[7, 40_000], [7, 123], [49_999, 50_000]]) {
      const next = out[out.length - 1].slice();
      next[i] = rec(i, next[i].v + 1);
      next[j] = rec(j, next[j].v + 1);
      next.push(rec(next.length));
      out.push(next);
    }
    return out;
  };

  it("is compared by its replaced and appended records alone, from any noted version", () => {
    const plain = versions();
    const lists = plain.map((l) => counted(l.slice()));
    // the id set of the first version, as the version before hands it on
    diffStates(lists[0], lists[0].slice());
    for (let i = 1; i < lists.length; i++) noteListEdits(lists[i], lists[i - 1], i === 3 ? [49_999, 50_000] : [[7, 40_000], [7, 123]][i - 1]);
    for (const [from, to] of [[0, 1], [1, 2], [0, 3], [2, 3]]) {
      if (from === 0 && to === 3) diffStates(lists[0], lists[0].slice());
      reads = 0;
      const noted = diffStates({ files: lists[from] }, { files: lists[to] });
      expect(reads, `${from} to ${to}`).toBeLessThan(40);
      expect(noted).toEqual(diffStates({ files: plain[from].slice() }, { files: plain[to].slice() }));
    }
  });

  it("is compared back to the version it was noted from by the same records, and forward from there by the id set that left", () => {
    const plain = versions();
    const lists = plain.map((l) => counted(l.slice()));
    diffStates(lists[0], lists[0].slice());
    noteListEdits(lists[1], lists[0], [7, 40_000]);
    noteListEdits(lists[2], lists[1], [7, 123]);
    for (const [from, to] of [[1, 0], [1, 2]]) {
      reads = 0;
      const noted = diffStates({ files: lists[from] }, { files: lists[to] });
      expect(reads, `${from} to ${to}`).toBeLessThan(40);
      expect(noted).toEqual(diffStates({ files: plain[from].slice() }, { files: plain[to].slice() }));
    }
  });

  it("is what patches replacing records or putting them at the end make (an undo's or redo's slice): its way back reads just those", () => {
    const [a] = versions();
    const state = { files: counted(a.slice()) };
    diffStates(state.files, state.files.slice());
    const next = applyPatches(state, [
      { op: "set", path: ["files", { id: "f7", i: 7 }, "v"], value: 5 },
      { op: "set", path: ["files", { id: "f9", i: 9 }], value: rec(9, 3) },
    ]);
    reads = 0;
    expect(diffStates(next, state)).toEqual(diffStates({ files: next.files.slice() }, { files: a.slice() }));
    expect(reads).toBeLessThan(40);
    // records put at the end (a redo's slice of a paste): the way back takes just those out
    const grown = applyPatches(state, [
      { op: "ins", path: ["files"], value: rec(60_000), after: "f49999", index: 50_000 },
      { op: "ins", path: ["files"], value: rec(60_001), after: "f60000", index: 50_001 },
    ]);
    reads = 0;
    expect(diffStates(grown, state)).toEqual(diffStates({ files: grown.files.slice() }, { files: a.slice() }));
    expect(reads).toBeLessThan(40);
    // a record taken out or put between others leaves the copy unnoted: compared whole
    const cut = applyPatches(state, [{ op: "rem", path: ["files"], id: "f3" }]);
    const between = applyPatches(state, [{ op: "ins", path: ["files"], value: rec(60_000), after: "f3", index: 4 }]);
    for (const next of [cut, between]) expect(diffStates(next, state)).toEqual(diffStates({ files: next.files.slice() }, { files: a.slice() }));
  });

  it("is compared whole against a version it was not noted from, or with records gone", () => {
    const [a, b] = versions();
    noteListEdits(b, a.slice(), []);
    const shorter = b.slice(0, 100);
    noteListEdits(shorter, a, []);
    for (const next of [b, shorter]) expect(diffStates({ files: a }, { files: next })).toEqual(diffStates({ files: a.slice() }, { files: next.slice() }));
  });
});
