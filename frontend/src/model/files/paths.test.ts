import fc from "fast-check";
import { describe, expect, it } from "vitest";

import { isInside, moveOrCopy, Moves, rootLocalPath, storageKey, volumeOf } from "./paths";
import type { FileRoot, Here } from "./records";

const here: Here = { deviceId: "dev", sep: "/", platform: "linux", syncs: [{ url: "https://t.example/sites/P/Shared%20Documents", localPath: "/home/u/Tenant/P - Docs" }] };
const root = (o: Partial<FileRoot>): FileRoot => ({ id: "r", kind: "project", ...o });

describe("rootLocalPath", () => {
  it.each([
    ["own entry for this device wins", root({ localPaths: { dev: "/mine" }, storage: { url: "x" } }), "/mine"],
    ["a library inside a sync folder (without case, decoded)", root({ storage: { url: "https://T.example/sites/P/Shared Documents", path: "/26-001 Haus/" } }), "/home/u/Tenant/P - Docs/26-001 Haus"],
    ["the sync folder itself", root({ storage: { url: "https://t.example/sites/P/Shared%20Documents/", path: "" } }), "/home/u/Tenant/P - Docs"],
    ["a library not synced here gives none", root({ storage: { url: "https://t.example/sites/Q/Docs", path: "a" } }), null],
    ["a storage path with \"..\" gives none", root({ storage: { url: "https://t.example/sites/P/Shared%20Documents", path: "a/../../../.ssh" } }), null],
    ["an empty segment gives none", root({ storage: { url: "https://t.example/sites/P/Shared%20Documents", path: "a//b" } }), null],
    ["the fallback storage when the storage gives none", root({ storage: { url: "https://other/x" }, storageFallback: { kind: "network", url: "\\\\srv\\share", path: "Projekte/A" } }), "\\\\srv\\share\\Projekte\\A"],
    ["a network share with \"/\" addresses", root({ storage: { kind: "network", url: "/mnt/share", path: "P" } }), "/mnt/share/P"],
    ["a network path with \".\" gives none", root({ storage: { kind: "network", url: "/mnt/share", path: "./P" } }), null],
  ])("%s", (_n, r, want) => {
    const lines: string[] = [];
    expect(rootLocalPath(r, here, (l) => lines.push(l))).toBe(want);
    if (/"\.\."|empty|"\."/.test(_n)) expect(lines.length).toBe(1);
  });

  it("joins with the device's separator and takes the longest sync address", () => {
    const win: Here = { deviceId: "d", sep: "\\", platform: "win32", syncs: [{ url: "https://t/s/P/D", localPath: "C:\\P" }, { url: "https://t/s/P/D/Sub", localPath: "D:\\Sub" }] };
    expect(rootLocalPath(root({ storage: { url: "https://t/s/P/D", path: "Sub/x" } }), win)).toBe("D:\\Sub\\x");
    expect(rootLocalPath(root({ storage: { url: "https://t/s/P/D", path: "a\\..\\..\\x" } }), win)).toBeNull();
  });
});

describe("storage keys and move or copy", () => {
  it.each([
    [root({ storage: { kind: "network", site: "srv", library: "share" } }), null, "net:srv\\share"],
    [root({ storage: { url: "https://t/lib" } }), null, "lib:https://t/lib"],
    [root({ drive: "b!1" }), null, "drive:b!1"],
    [root({}), "c:\\Users\\x", "vol:C:"],
    [root({}), "\\\\srv\\share\\a", "vol:\\\\srv\\share"],
    [root({}), "/media/usb/a", "vol:/media/usb"],
    [root({}), "/run/media/u/STICK/a", "vol:/run/media/u/STICK"],
    [root({}), "/home/u/a", "vol:/"],
    [root({ kind: "personal", ownerId: "u1" }), null, "personal:u1"],
    [root({ kind: "company" }), null, "company"],
  ])("%j at %j → %s", (r, p, want) => expect(storageKey(r, p)).toBe(want));

  it("volumeOf knows the mount folders", () => expect(volumeOf("/Volumes/Disk/x")).toBe("/Volumes/Disk"));

  it.each([
    [{ ctrlKey: true }, false, true, "copy"],
    [{ altKey: true }, false, true, "copy"],
    [{ ctrlKey: true, shiftKey: true }, false, true, "move"],
    [{ ctrlKey: true, shiftKey: true }, false, false, "copy"],
    [{ shiftKey: true }, false, false, "move"],
    [{ metaKey: true }, true, false, "move"],
    [{}, true, true, "copy"],
    [{}, false, true, "move"],
    [{}, false, false, "copy"],
  ])("keys %j, other window %s, same storage %s → %s", (keys, other, same, want) => expect(moveOrCopy(keys, other, same)).toBe(want));
});

// Where a path lies after moves made one after the other: asked through the moves of the folders
// above it, as a pass over every move in order gives it (folders moved into moved folders, back
// again, case on the disks that fold it, both separators).
describe("Moves", () => {
  const seg = fc.constantFrom("a", "A", "b", "c.txt");
  const path = (sep: string) => fc.array(seg, { minLength: 1, maxLength: 4 }).map((s) => `/r${sep}${s.join(sep)}`);
  it.each([
    ["linux", "/"],
    ["win32", "\\"],
  ])("on %s a path lies where each move in turn takes it", (platform, sep) => {
    fc.assert(
      fc.property(fc.array(fc.tuple(path(sep), path(sep)), { maxLength: 12 }), fc.array(path(sep), { maxLength: 12 }), (moves, asked) => {
        const m = new Moves(platform);
        for (const [from, to] of moves) m.push(from, to);
        for (const p of [...asked, ...moves.map(([from]) => from)]) {
          let want = p;
          for (const [from, to] of moves) if (isInside(want, from, platform)) want = to + want.slice(from.length);
          expect(m.now(p)).toBe(want);
        }
      }),
      { numRuns: 500 },
    );
  });
});
