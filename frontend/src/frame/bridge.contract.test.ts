// Bridge and platform adapter against the real command layer: `tolvenar-invoke` behind the
// loopback server that answers like the shell. Runs when TOLVENAR_INVOKE names the tool.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// @ts-expect-error: plain JavaScript module of the test harness
import { startInvoke, startIpcServer } from "../../e2e/harness.mjs";
import { CommandError, invoke, listen, deliver, setTransport } from "./bridge";
import { desktopPlatform, type Platform } from "./platform";

const exe = process.env.TOLVENAR_INVOKE;

describe.skipIf(!exe)("bridge and adapter against the command layer", () => {
  let inv: any;
  let server: any;
  let p: Platform;
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-contract-"));

  beforeAll(async () => {
    inv = startInvoke(exe!, { TOLVENAR_TEST_FAULT: "1" });
    server = await startIpcServer(inv);
    setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
    p = desktopPlatform();
    await p.init();
  });
  afterAll(async () => {
    await server?.close();
    await inv?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it("the frame's commands", async () => {
    expect(p.info).toMatchObject({ platform: "linux", sep: "/" });
    expect(p.caps).toEqual({ localFiles: true, windowControls: true, reveal: true, mobile: false });
    // the file-type group is native on linux
    expect(p.files!.typeInfo).toBeDefined();
    expect(await invoke("app_crash_take")).toBeNull();
    expect(await invoke("app_test_fault")).toBe(true);
    expect(await invoke("app_log", { lines: [{ level: "warn", msg: "[start] Vertragstest" }] })).toBeNull();
    const log = readFileSync(join(inv.dataDir, "app.log"), "utf8");
    expect(log).toContain("[start] Vertragstest");
  });

  it("error texts follow set_locale in both languages", async () => {
    const outside = join(dir, "..", "elsewhere.txt");
    p.setLocale("de");
    await invoke("app_info"); // set_locale is not awaited: one call later it has landed
    await expect(p.files!.read(outside, {})).rejects.toThrow(`${outside} liegt außerhalb der Ablage.`);
    p.setLocale("en");
    await invoke("app_info");
    const e = await p.files!.read(outside, {}).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(CommandError);
    expect((e as Error).message).toBe(`${outside} is outside the storage location.`);
    await expect(invoke("no_such_command")).rejects.toThrow("Command no_such_command not found");
  });

  it("state: save, load as gzip bytes, journal lines and a snapshot with its sequence", async () => {
    expect(await p.loadState()).toBeNull();
    const state = JSON.stringify({ v: 3, text: "Grüße ✓" });
    await p.saveState(state);
    const chunks = (await p.loadState()) as Uint8Array[];
    expect(chunks).toHaveLength(1);
    expect(new TextDecoder().decode(chunks[0])).toContain("Grüße ✓");
    await p.journal.append([JSON.stringify({ seq: 1, op: "a" }), JSON.stringify({ seq: 2, op: "b" })]);
    // The journal arrives as bytes.
    const journal = async () => new TextDecoder().decode((await invoke("state_journal")) as Uint8Array);
    expect((await journal()).trim().split("\n").map((l) => JSON.parse(l).seq)).toEqual([1, 2]);
    await p.journal.snapshot([JSON.stringify({ v: 3, n: "snap" })], 2);
    const after = new TextDecoder().decode(((await p.loadState()) as Uint8Array[])[0]);
    expect(after).toContain("snap");
    expect((await journal()).trim()).toBe("");
  });

  it("state_load answers gzip bytes when asked, the plain state otherwise", async () => {
    const raw = (await invoke("state_load", { gzip: true })) as Uint8Array;
    expect([raw[0], raw[1]]).toEqual([0x1f, 0x8b]);
    const plain = (await invoke("state_load", { gzip: false })) as Uint8Array;
    expect(new TextDecoder().decode(plain)).toContain("snap");
  });

  it("a file round trip with a path that needs encoding", async () => {
    await p.files!.setRoots([{ id: "r1", path: dir }]);
    const path = join(dir, "Bericht März 2026 ü.txt");
    const bytes = new Uint8Array([0, 1, 2, 255, 0x47, 0xc3, 0xbc]);
    await p.files!.write(path, bytes, { createNew: true });
    expect([...((await p.files!.read(path, {})) as Uint8Array)]).toEqual([...bytes]);
    expect([...((await p.files!.readRange(path, 3, 2)) as Uint8Array)]).toEqual([255, 0x47]);
    // must not exist yet: the second create fails with the native side's text
    await expect(p.files!.write(path, bytes, { createNew: true })).rejects.toBeInstanceOf(CommandError);
  });

  it("events: a listened event reaches its handler through the shell's delivery", async () => {
    const got: unknown[] = [];
    const off = await listen("files-index", (x) => got.push(x));
    expect(server.calls).toContain("plugin:event|listen");
    deliver("files-index", { rootId: "r1" });
    off();
    deliver("files-index", { rootId: "r2" });
    expect(got).toEqual([{ rootId: "r1" }]);
  });

  it("answers a preflight like the shell", async () => {
    const r = await fetch(server.url + "state_save", { method: "OPTIONS" });
    expect(r.status).toBe(200);
    expect(r.headers.get("access-control-allow-headers")).toContain("x-tolvenar-seq");
  });
});
