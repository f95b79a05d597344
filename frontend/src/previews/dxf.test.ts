import { describe, expect, it } from "vitest";
import { readDxf } from "./dxf";

// A drawing of the given entity groups (pairs of code and value), and blocks of them.
const groups = (pairs: (string | number)[]) => pairs.join("\n");
const dxf = (entities: (string | number)[], blocks: Record<string, (string | number)[]> = {}) =>
  groups([
    0, "SECTION", 2, "BLOCKS",
    ...Object.entries(blocks).flatMap(([name, body]) => [0, "BLOCK", 8, 0, 2, name, 70, 0, 10, 0, 20, 0, 30, 0, 3, name, ...body, 0, "ENDBLK", 8, 0]),
    0, "ENDSEC", 0, "SECTION", 2, "ENTITIES", ...entities, 0, "ENDSEC", 0, "EOF", "",
  ]);
const insert = (name: string) => [0, "INSERT", 8, 0, 2, name, 10, 0, 20, 0, 30, 0];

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
    const d = readDxf(dxf([...entities], blocks as Record<string, (string | number)[]>));
    expect(performance.now() - t0).toBeLessThan(3000);
    const points = d.shapes.reduce((n, s) => n + (s.t === "path" ? s.pts.length / 2 : 1), 0);
    expect(points).toBeLessThan(20_000);
  });

  it("still draws a full ellipse and a quarter arc of a hatch", () => {
    const d = readDxf(dxf([0, "ELLIPSE", 8, 0, 10, 0, 20, 0, 30, 0, 11, 10, 21, 0, 31, 0, 40, 0.5, 41, 0, 42, 6.283185307179586, 0, "HATCH", 8, 0, 91, 1, 92, 0, 93, 1, 72, 2, 10, 0, 20, 0, 40, 5, 50, 0, 51, 90, 73, 1, 97, 0]));
    const [ellipse, hatch] = d.shapes as { pts: number[] }[];
    expect(Math.max(...ellipse.pts.filter((_, i) => i % 2 === 0))).toBeCloseTo(10);
    expect(Math.min(...ellipse.pts.filter((_, i) => i % 2 === 1))).toBeCloseTo(-5);
    expect(hatch.pts.slice(-2).map((v) => Math.round(v * 1000) / 1000)).toEqual([0, 5]);
  });
});
