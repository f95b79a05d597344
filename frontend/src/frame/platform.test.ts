import { beforeEach, describe, expect, it } from "vitest";

import { setTransport } from "./bridge";
import { browserPlatform, desktopPlatform, DOWNLOAD_PIECE, SHELL_FILE_MEMBERS } from "./platform";

let sent: { command: string; init: RequestInit }[] = [];
let info: Record<string, unknown> = {};
// Byte answers as the shell sends them: the body only, by command.
let bytes: Record<string, string> = {};

beforeEach(() => {
  sent = [];
  setTransport(
    async (url, init) => {
      const command = decodeURIComponent(url.slice("ipc://localhost/".length));
      sent.push({ command, init });
      if (command in bytes) return new Response(new TextEncoder().encode(bytes[command]));
      const body = command === "app_info" ? JSON.stringify(info) : "null";
      return new Response(body, { headers: { "content-type": "application/json" } });
    },
    () => ({ label: "main", origin: "tolvenar://localhost", ipc: "ipc://localhost/" }),
  );
});

describe("desktop adapter", () => {
  it("reports linux before init", () => {
    expect(desktopPlatform().info.platform).toBe("linux");
  });

  it("reads the journal as UTF-8 lines", async () => {
    bytes = { state_journal: '{"seq":1,"t":"ä"}\n\n{"seq":2}\n' };
    const p = desktopPlatform();
    expect(await p.journal.load()).toEqual(['{"seq":1,"t":"ä"}', '{"seq":2}']);
    bytes = { state_journal: "" };
    expect(await p.journal.load()).toEqual([]);
  });

  it("loads the state as bytes, and as text without decompression", async () => {
    bytes = { state_load: '{"v":3}' };
    const p = desktopPlatform();
    const chunks = (await p.loadState()) as Uint8Array[];
    expect(new TextDecoder().decode(chunks[0])).toBe('{"v":3}');
    const saved = globalThis.DecompressionStream;
    try {
      // @ts-expect-error: a page without decompression support
      delete globalThis.DecompressionStream;
      expect(await p.loadState()).toBe('{"v":3}');
      bytes = { state_load: "" };
      expect(await p.loadState()).toBeNull();
      expect(sent.at(-1)!.init.body).toBe("{}");
    } finally {
      globalThis.DecompressionStream = saved;
    }
  });

  it.each([
    ["within one piece", DOWNLOAD_PIECE, 1],
    ["one byte past it", DOWNLOAD_PIECE + 1, 2],
    ["of two pieces and a bit", 2 * DOWNLOAD_PIECE + 5, 3],
  ])("saves a download %s in as many calls, its name with the last", async (_what, size, calls) => {
    const data = new Uint8Array(size);
    for (let i = 0; i < size; i += 4093) data[i] = (i >> 12) & 255;
    await desktopPlatform().files!.saveDownload!("Plan.pdf", data);
    const saves = sent.filter((s) => s.command === "downloads_save").map((s) => ({ body: s.init.body as Uint8Array, headers: s.init.headers as Record<string, string> }));
    expect(saves).toHaveLength(calls);
    const parts = new Set(saves.map((s) => s.headers["x-tolvenar-part"]));
    expect(parts.size).toBe(1);
    if (calls > 1) expect([...parts][0]).toMatch(/^[0-9a-f-]{8,64}$/);
    expect(saves.map((s) => s.headers["x-tolvenar-name"])).toEqual([...Array(calls - 1).fill(undefined), "Plan.pdf"]);
    const joined = new Uint8Array(saves.reduce((n, s) => n + s.body.length, 0));
    saves.reduce((at, s) => (joined.set(s.body, at), at + s.body.length), 0);
    // compared whole, not element by element by the matcher (seconds for megabytes)
    expect(Buffer.compare(joined, data)).toBe(0);
  });

  it("saves the whole state from chunks as their UTF-8 bytes, with and without a number", async () => {
    const p = desktopPlatform();
    await p.saveState(['{"a":"ä', "ö".repeat(70_000), '"}']);
    await p.journal.snapshot(["x", "ü"], 4);
    const [whole, numbered] = sent.map((s) => ({ command: s.command, text: new TextDecoder().decode(s.init.body as Uint8Array), headers: s.init.headers as Record<string, string> }));
    expect(whole).toMatchObject({ command: "state_save", text: `{"a":"ä${"ö".repeat(70_000)}"}` });
    expect(whole.headers["x-tolvenar-seq"]).toBeUndefined();
    expect(numbered).toMatchObject({ command: "state_save", text: "xü", headers: { "x-tolvenar-seq": "4" } });
  });

  it("keeps a character of two halves whole where its chunk is encoded in pieces, and sends bytes as they are", async () => {
    const text = `${"x".repeat(65_535)}😀${"y".repeat(65_534)}🎉`;
    const p = desktopPlatform();
    await p.saveState([text]);
    await p.saveState(new TextEncoder().encode(text));
    expect(sent.map((s) => new TextDecoder().decode(s.init.body as Uint8Array))).toEqual([text, text]);
  });

  it.each([
    ["linux", ["typeInfo", "openWithList", "openWith", "openWithDialog", "print", "systemProperties"]],
    ["win32", [...SHELL_FILE_MEMBERS]],
  ])("on %s keeps the shell file members %j", async (platform, kept) => {
    info = { deviceId: "d", platform, version: "0.1.21", mobile: false };
    const p = desktopPlatform();
    await p.init();
    for (const m of SHELL_FILE_MEMBERS) expect(m in p.files!).toBe(kept.includes(m));
    expect(p.caps).toEqual({ localFiles: true, windowControls: true, reveal: true, mobile: false });
    expect(p.window).toBeDefined();
    expect(typeof p.files!.scan).toBe("function");
  });

  it("prunes files, drives and background on a phone and adds notifications", async () => {
    info = { deviceId: "d", platform: "android", mobile: true };
    const p = desktopPlatform();
    await p.init();
    expect(p.files).toBeUndefined();
    expect(p.drives).toBeUndefined();
    expect(p.background).toBeUndefined();
    expect(p.window).toBeUndefined();
    expect(p.notifications).toBeDefined();
  });

  it("sends absent optional arguments as null and paths percent-encoded", async () => {
    info = { deviceId: "d", platform: "linux" };
    const p = desktopPlatform();
    await p.init();
    await p.files!.scan("r1", "a", undefined);
    await p.files!.write("/home/ä b.txt", new Uint8Array([1]), { createNew: true });
    expect(sent[1].init.body).toBe('{"root":"r1","rel":"a","maxDepth":null}');
    const h = sent[2].init.headers as Record<string, string>;
    expect(h["x-tolvenar-path"]).toBe("%2Fhome%2F%C3%A4%20b.txt");
    expect(h["x-tolvenar-new"]).toBe("1");
  });

  it("sends the journal snapshot as one body with its sequence number", async () => {
    info = { deviceId: "d", platform: "linux" };
    const p = desktopPlatform();
    await p.init();
    await p.journal.snapshot(["ab", "c"], 17);
    const last = sent.at(-1)!;
    expect(last.command).toBe("state_save");
    expect([...(last.init.body as Uint8Array)]).toEqual([97, 98, 99]);
    expect((last.init.headers as Record<string, string>)["x-tolvenar-seq"]).toBe("17");
  });
});

describe("browser adapter", () => {
  it("has the web identity and no native members", () => {
    const p = browserPlatform();
    expect(p.kind).toBe("web");
    expect(p.info).toEqual({ deviceId: "web", platform: "web", separator: "/" });
    expect(p.files).toBeUndefined();
    expect(Object.values(p.caps).every((v) => v === false)).toBe(true);
  });
});
