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
});
