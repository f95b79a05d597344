import { afterEach, describe, expect, it } from "vitest";
import { platform } from "../frame/platform";
import { readAll, readEach, readStart } from "./source";

const was = platform.files;
afterEach(() => void (platform.files = was));

describe("reading a file for its preview", () => {
  // a 40 MB file on disk read in pieces; the view moves on once the first piece is in
  it.each([
    ["whole", (f: Parameters<typeof readAll>[0], s: AbortSignal) => readAll(f, 60 << 20, s)],
    ["its start", (f: Parameters<typeof readAll>[0], s: AbortSignal) => readStart(f, 50 << 20, s)],
    ["piece by piece", (f: Parameters<typeof readAll>[0], s: AbortSignal) => readEach(f, 60 << 20, () => undefined, s)],
  ])("%s: no piece is read once the view has moved on", async (_what, read) => {
    const size = 40 << 20;
    const moved = new AbortController();
    let reads = 0;
    platform.files = {
      ...was,
      readRange: async (_path: string, offset: number, length: number) => {
        reads++;
        moved.abort();
        return new Uint8Array(Math.max(0, Math.min(length, size - offset)));
      },
    } as typeof platform.files;
    const ended = await read({ key: `left-${_what}`, name: "plan.dxf", path: "/p/plan.dxf", size }, moved.signal).then(
      () => "read to the end",
      () => "stopped",
    );
    expect([ended, reads]).toEqual(["stopped", 1]);
  });

  // the pieces move on to a worker as they come, which leaves the reader's views of them empty
  it("hands every piece on in order, taken away as each is given", async () => {
    const size = 10 * (1 << 20) + 5;
    const file = Uint8Array.from({ length: size }, (_, i) => i % 251);
    platform.files = {
      ...was,
      readRange: async (_path: string, offset: number, length: number) => file.slice(offset, offset + length),
    } as typeof platform.files;
    const got: Uint8Array[] = [];
    await readEach({ key: "moved", name: "plan.dxf", path: "/p/plan.dxf", size }, 60 << 20, (piece) => {
      got.push(piece.slice());
      structuredClone(piece.buffer, { transfer: [piece.buffer as ArrayBuffer] });
    });
    const all = new Uint8Array(got.reduce((n, p) => n + p.length, 0));
    got.reduce((at, p) => (all.set(p, at), at + p.length), 0);
    expect(all.length).toBe(size);
    expect(all.every((v, i) => v === file[i])).toBe(true);
  });
});
