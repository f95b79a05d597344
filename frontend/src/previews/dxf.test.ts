import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { CIRCLE, DxfReader, MAX_LAYERS, PATH, readDxf, TEXT, type Drawing } from "./dxf";

// A drawing of the given entity groups (pairs of code and value), and blocks of them.
const groups = (pairs: (string | number)[]) => pairs.join("\n");
const dxf = (entities: (string | number)[], blocks: Record<string, (string | number)[]> = {}) =>
  groups([
    0, "SECTION", 2, "BLOCKS",
    ...Object.entries(blocks).flatMap(([name, body]) => [0, "BLOCK", 8, 0, 2, name, 70, 0, 10, 0, 20, 0, 30, 0, 3, name, ...body, 0, "ENDBLK", 8, 0]),
    0, "ENDSEC", 0, "SECTION", 2, "ENTITIES", ...entities, 0, "ENDSEC", 0, "EOF", "",
  ]);
const insert = (name: string, more: (string | number)[] = []) => [0, "INSERT", 8, 0, 2, name, 10, 0, 20, 0, 30, 0, ...more];
const read = (text: string, encode = (t: string) => new TextEncoder().encode(t)) => readDxf(encode(text));
const points = (d: Drawing) => Array.from({ length: d.count }, (_, i) => (d.kind[i] <= 1 ? d.n[i] : 1)).reduce((a, b) => a + b, 0);
const pathOf = (d: Drawing, i: number) => Array.from(d.nums.subarray(d.at[i], d.at[i] + 2 * d.n[i]));
const near = (v: number[]) => v.map((x) => Math.round(x * 1000) / 1000 + 0);

describe("drawings: counts and spans a file declares", () => {
  const ctrl = 3000;
  const fan: Record<string, (string | number)[]> = {};
  // ten references to the next block, nine deep, the last one holding nothing drawn: a billion
  // references and not one shape
  for (let i = 0; i < 9; i++) fan[`B${i}`] = Array.from({ length: 10 }, () => insert(`B${i + 1}`)).flat();
  fan.B9 = [];
  it.each([
    ["an ellipse over a trillion turns", [0, "ELLIPSE", 8, 0, 10, 0, 20, 0, 30, 0, 11, 10, 21, 0, 31, 0, 40, 0.5, 41, 0, 42, 1e12], {}],
    ["a hatch arc starting at 10^20 degrees", [0, "HATCH", 8, 0, 91, 1, 92, 0, 93, 1, 72, 2, 10, 0, 20, 0, 40, 5, 50, 1e20, 51, 1e20 + 90, 73, 1, 97, 0], {}],
    ["a spline of degree 2999", [0, "SPLINE", 8, 0, 70, 8, 71, ctrl - 1, 72, 2 * ctrl, 73, ctrl, ...Array.from({ length: 2 * ctrl }, (_, i) => [40, i]).flat(), ...Array.from({ length: ctrl }, (_, i) => [10, i, 20, i % 7, 30, 0]).flat()], {}],
    ["a billion block references", insert("B0").concat(insert("B0")), fan],
  ] as const)("%s: drawn in bounded time", (_what, entities, blocks) => {
    const t0 = performance.now();
    const d = read(dxf([...entities], blocks as Record<string, (string | number)[]>));
    expect(performance.now() - t0).toBeLessThan(3000);
    expect(points(d)).toBeLessThan(20_000);
  });

  // Entities that make many points of few bytes, each repeated over a megabyte: what they are read
  // into stays within what the previews allow for a file (twice its size, and a little more).
  const line = [0, "LINE", 8, 0, 10, 0, 20, 0, 11, 1, 21, 1];
  const tree: Record<string, (string | number)[]> = { L0: Array.from({ length: 10 }, () => line).flat() };
  for (let i = 1; i < 7; i++) tree[`L${i}`] = Array.from({ length: 10 }, () => insert(`L${i - 1}`)).flat();
  it.each([
    ["ellipses", [0, "ELLIPSE", 10, 0, 20, 0, 11, 9, 21, 0, 40, 0.5], {}],
    ["splines through their fit points", [0, "SPLINE", ...[0, 1, 2, 3, 4, 5].flatMap((i) => [11, i, 21, i % 2])], {}],
    ["hatches of arcs", [0, "HATCH", 91, 1, 92, 0, 93, 4, ...[0, 1, 2, 3].flatMap((i) => [72, 2, 10, i, 20, 0, 40, 1, 50, 0, 51, 90]), 97, 0], {}],
    ["references of a block of a million lines", insert("L6"), tree],
  ] as const)("%s: points within what the file's size allows", (_what, entity, blocks) => {
    const text = dxf(Array.from({ length: Math.ceil(1e6 / groups([...entity]).length) }, () => entity).flat(), blocks as Record<string, (string | number)[]>);
    const d = read(text);
    expect(points(d)).toBeGreaterThan(1000);
    expect(points(d) * 16).toBeLessThanOrEqual(2 * text.length + 4e6);
  });

  it("lists no more layers than the view can show at once", () => {
    const d = read(dxf(Array.from({ length: MAX_LAYERS + 500 }, (_, i) => [0, "POINT", 8, `L${i}`, 10, i, 20, 0]).flat()));
    expect(d.layers.length).toBeLessThanOrEqual(MAX_LAYERS);
    expect(d.count).toBe(MAX_LAYERS + 500);
  });

  it("still draws a full ellipse and a quarter arc of a hatch", () => {
    const d = read(dxf([0, "ELLIPSE", 8, 0, 10, 0, 20, 0, 30, 0, 11, 10, 21, 0, 31, 0, 40, 0.5, 41, 0, 42, 6.283185307179586, 0, "HATCH", 8, 0, 91, 1, 92, 0, 93, 1, 72, 2, 10, 0, 20, 0, 40, 5, 50, 0, 51, 90, 73, 1, 97, 0]));
    const [ellipse, hatch] = [pathOf(d, 0), pathOf(d, 1)];
    expect(Math.max(...ellipse.filter((_, i) => i % 2 === 0))).toBeCloseTo(10);
    expect(Math.min(...ellipse.filter((_, i) => i % 2 === 1))).toBeCloseTo(-5);
    expect(near(hatch.slice(-2))).toEqual([0, 5]);
  });
});

describe("drawings: what the file holds", () => {
  it("places a block turned, scaled and moved, its layer-0 shapes on the reference's layer and colour", () => {
    const d = read(
      groups([
        0, "SECTION", 2, "TABLES", 0, "TABLE", 2, "LAYER", 0, "LAYER", 2, "Tuer", 62, 3, 0, "LAYER", 2, "Wand", 62, -1, 420, 0x123456, 0, "ENDTAB", 0, "ENDSEC",
        0, "SECTION", 2, "BLOCKS", 0, "BLOCK", 2, "T", 10, 1, 20, 1,
        0, "LINE", 8, 0, 10, 1, 20, 1, 11, 2, 21, 1,
        0, "CIRCLE", 8, "Wand", 62, 0, 10, 1, 20, 1, 40, 0.5,
        0, "TEXT", 8, 0, 62, 5, 10, 1, 20, 2, 40, 0.25, 1, "Tür",
        0, "ENDBLK", 0, "ENDSEC",
        0, "SECTION", 2, "ENTITIES", 0, "INSERT", 8, "Tuer", 62, 1, 2, "T", 10, 10, 20, 20, 41, 2, 42, 2, 50, 90,
        0, "ENDSEC", 0, "EOF",
      ]),
    );
    expect(near(pathOf(d, 0))).toEqual([10, 20, 10, 22]);
    const row = (i: number) => [d.kind[i], d.names[d.layer[i]], d.color[i]];
    // the line on "0" takes the reference's layer and so its colour, the circle "by block" the
    // reference's colour
    expect([row(0), row(1), row(2)]).toEqual([[PATH, "Tuer", 0x00ff00], [CIRCLE, "Wand", 0xff0000], [TEXT, "Tuer", 0x0000ff]]);
    expect(near(Array.from(d.nums.subarray(d.at[1], d.at[1] + 3)))).toEqual([10, 20, 1]);
    expect(near(Array.from(d.nums.subarray(d.at[2], d.at[2] + 3)))).toEqual([8, 20, 0.5]);
    expect(d.texts).toEqual(["Tür"]);
    expect(d.layers).toEqual([{ name: "Tuer", color: 0x00ff00 }, { name: "Wand", color: 0x123456 }]);
  });

  it.each([
    ["turned a quarter", [50, 90], [90, 180]],
    ["mirrored", [41, -1], [90, 180]],
    ["mirrored and turned a half", [41, -1, 50, 180], [270, 360]],
  ])("turns the ends of a block's arc with the block %s", (_what, more, [from, to]) => {
    const d = read(dxf(insert("A", more), { A: [0, "ARC", 8, 0, 10, 0, 20, 0, 40, 1, 50, 0, 51, 90, 0, "CIRCLE", 8, 0, 10, 0, 20, 0, 40, 2] }));
    const deg = (i: number) => Math.round((((d.nums[d.at[0] + i] * 180) / Math.PI) % 360) + 360) % 360;
    expect([deg(3), deg(4) || 360]).toEqual([from % 360, to]);
    // a whole circle stays whole
    expect(d.nums[d.at[1] + 4] - d.nums[d.at[1] + 3]).toBeCloseTo(2 * Math.PI);
  });

  it("reads polylines of vertices, the old kind, open and closed, and skips a mesh's face records", () => {
    const vertex = (x: number, y: number, flags = 0) => [0, "VERTEX", 8, 0, 10, x, 20, y, 70, flags];
    const d = read(dxf([0, "POLYLINE", 8, 0, 66, 1, 10, 0, 20, 0, 70, 1, ...vertex(1, 1), ...vertex(2, 1), ...vertex(2, 2), ...vertex(0, 0, 128), 0, "SEQEND", 0, "POLYLINE", 8, 0, 10, 0, 20, 0, ...vertex(5, 5), ...vertex(6, 6), 0, "SEQEND"]));
    expect([d.count, d.kind[0], d.kind[1]]).toEqual([2, 1, PATH]);
    expect(near(pathOf(d, 0))).toEqual([1, 1, 2, 1, 2, 2]);
    expect(near(pathOf(d, 1))).toEqual([5, 5, 6, 6]);
  });

  it.each([
    ["UTF-8", (t: string) => new TextEncoder().encode(t)],
    ["Windows' Western code page", (t: string) => Uint8Array.from(t, (c) => (c === "ü" ? 0xfc : c === "ß" ? 0xdf : c.charCodeAt(0)))],
  ])("reads texts and layer names in %s", (_what, encode) => {
    const d = read(dxf([0, "TEXT", 8, "Straße", 10, 0, 20, 0, 40, 2, 1, "Grünfläche"]), encode);
    expect([d.texts, d.layers.map((l) => l.name)]).toEqual([["Grünfläche"], ["Straße"]]);
  });

  it("reads every number as written, with CR LF lines", () => {
    const num = fc.oneof(fc.double({ noNaN: true, noDefaultInfinity: true }), fc.integer().map((i) => i / 1000));
    fc.assert(
      fc.property(fc.array(num, { minLength: 1, maxLength: 20 }), fc.boolean(), (xs, crlf) => {
        const text = dxf(xs.flatMap((x) => [0, "POINT", 10, String(x), 20, x.toExponential()]));
        const d = read(crlf ? text.replace(/\n/g, "\r\n") : text);
        xs.forEach((x, i) => {
          for (const v of [d.nums[d.at[i]], d.nums[d.at[i] + 1]]) expect(Math.abs(v - x)).toBeLessThanOrEqual(Math.abs(x) * 4e-16);
        });
      }),
    );
  });

  it("reads a file in pieces as it reads it whole, however it is cut", () => {
    const blocks = { P: [0, "CIRCLE", 8, 0, 10, 0, 20, 0, 40, 1, 0, "LWPOLYLINE", 8, "Grün", 90, 2, 70, 1, 10, 0, 20, 0, 10, 1, 20, 1] };
    const text = dxf([...insert("P", [41, 2]), 0, "MTEXT", 8, "Straße", 10, 1.5, 20, -2e3, 40, 2, 3, "Zeile ", 1, "zwei", 0, "HATCH", 91, 1, 92, 0, 93, 2, 72, 1, 10, 0, 20, 0, 72, 2, 10, 5, 20, 5, 40, 2, 50, 0, 51, 180, 97, 0, ...insert("P", [10, 7, 20, 8, 50, 45])], blocks);
    const whole = new TextEncoder().encode(text);
    fc.assert(
      fc.property(fc.constantFrom("", "\uFEFF"), fc.boolean(), fc.array(fc.nat(whole.length), { maxLength: 12 }), (mark, crlf, cuts) => {
        const bytes = new TextEncoder().encode(mark + (crlf ? text.replace(/\n/g, "\r\n") : text));
        const at = [0, ...cuts.map((c) => Math.min(c, bytes.length)).sort((a, b) => a - b), bytes.length];
        const r = new DxfReader(bytes.length);
        for (let i = 0; i + 1 < at.length; i++) r.push(bytes.slice(at[i], at[i + 1]));
        expect(r.end()).toEqual(readDxf(whole));
      }),
    );
  });

  it("refuses what is not a drawing", () => {
    expect(() => read("PK\x03\x04 not a drawing")).toThrow();
  });
});
