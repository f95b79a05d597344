import { beforeEach, describe, expect, it } from "vitest";

import {
  BYTE_COMMANDS,
  closeRequested,
  deliver,
  invoke,
  listen,
  onCloseRequested,
  setTransport,
  WINDOW_EVENTS,
} from "./bridge";

interface Sent {
  url: string;
  init: RequestInit;
}

let sent: Sent[] = [];
let answer: (url: string) => Response = () => new Response("null", { headers: { "content-type": "application/json" } });

beforeEach(() => {
  sent = [];
  answer = () => new Response("null", { headers: { "content-type": "application/json" } });
  setTransport(
    async (url, init) => {
      sent.push({ url, init });
      return answer(url);
    },
    () => ({ label: "main", origin: "tolvenar://localhost", ipc: "ipc://localhost/" }),
  );
});

describe("invoke", () => {
  it("sends JSON arguments and reads JSON answers", async () => {
    answer = () => new Response('{"platform":"linux"}', { headers: { "content-type": "application/json" } });
    const r = await invoke<{ platform: string }>("files_scan", { root: "r", rel: "", maxDepth: null });
    expect(r.platform).toBe("linux");
    expect(sent[0].url).toBe("ipc://localhost/files_scan");
    expect(sent[0].init.body).toBe('{"root":"r","rel":"","maxDepth":null}');
    expect((sent[0].init.headers as Record<string, string>)["content-type"]).toBe("application/json");
  });

  it("sends raw bodies with their headers and reads bytes", async () => {
    answer = () => new Response(new Uint8Array([1, 2]), { headers: { "content-type": "application/octet-stream" } });
    const body = new Uint8Array([0, 255]);
    const r = await invoke<Uint8Array>("files_write", body, { headers: { "x-tolvenar-path": "%2Fa%20b" } });
    expect([...r]).toEqual([1, 2]);
    expect(sent[0].init.body).toBe(body);
    const h = sent[0].init.headers as Record<string, string>;
    expect(h["content-type"]).toBe("application/octet-stream");
    expect(h["x-tolvenar-path"]).toBe("%2Fa%20b");
  });

  it("takes the byte commands as bytes also when the answer carries no type", async () => {
    answer = () => new Response(new TextEncoder().encode('{"a":1}'));
    for (const command of BYTE_COMMANDS) {
      const r = await invoke<Uint8Array>(command, {});
      expect(r).toBeInstanceOf(Uint8Array);
      expect(new TextDecoder().decode(r)).toBe('{"a":1}');
    }
    expect([...BYTE_COMMANDS].sort()).toEqual(
      ["files_read", "files_read_range", "preview_dwg", "preview_shell_image", "state_journal", "state_load"],
    );
  });

  it("turns a failure into the native text", async () => {
    answer = () => new Response('"Command plugin:window|set_size not allowed by ACL"', { status: 500 });
    await expect(invoke("plugin:window|set_size")).rejects.toThrow("Command plugin:window|set_size not allowed by ACL");
  });

  it("names the missing desktop runtime", async () => {
    setTransport(async () => new Response(""), () => undefined);
    await expect(invoke("app_info")).rejects.toThrow(/desktop runtime missing/);
  });
});

describe("events", () => {
  it("subscribes once per event and ends the subscription with the last handler", async () => {
    const got: unknown[] = [];
    const off1 = await listen("files-changed", (p) => got.push(["a", p]));
    const off2 = await listen("files-changed", (p) => got.push(["b", p]));
    deliver("files-changed", [1]);
    expect(got).toEqual([["a", [1]], ["b", [1]]]);
    expect(sent.map((s) => s.url)).toEqual(["ipc://localhost/plugin%3Aevent%7Clisten"]);
    off1();
    off1();
    expect(sent.length).toBe(1);
    off2();
    expect(sent.map((s) => s.url).at(-1)).toBe("ipc://localhost/plugin%3Aevent%7Cunlisten");
  });
});

describe("window events", () => {
  it("a refused subscription keeps no handler and the next listen asks again", async () => {
    answer = () => new Response('"IPC refused"', { status: 500 });
    const got: unknown[] = [];
    await expect(listen(WINDOW_EVENTS.moved, (p) => got.push(p))).rejects.toThrow("IPC refused");
    deliver(WINDOW_EVENTS.moved, { x: 1, y: 2 });
    expect(got).toEqual([]);
    answer = () => new Response("null", { headers: { "content-type": "application/json" } });
    await listen(WINDOW_EVENTS.moved, (p) => got.push(p));
    deliver(WINDOW_EVENTS.moved, { x: 1, y: 2 });
    expect(got).toEqual([{ x: 1, y: 2 }]);
    expect(sent.length).toBe(2);
  });
});

describe("close requests", () => {
  it("destroys without a handler, hides when the handler keeps the window", async () => {
    onCloseRequested(null);
    await closeRequested();
    onCloseRequested(async () => true);
    await closeRequested();
    onCloseRequested(() => {
      throw new Error("broken");
    });
    await closeRequested();
    expect(sent.map((s) => decodeURIComponent(s.url.slice("ipc://localhost/".length)))).toEqual([
      "plugin:window|destroy",
      "plugin:window|hide",
      "plugin:window|destroy",
    ]);
  });

  it("answers a repeated request once while the first is still being prepared", async () => {
    let release: (keep: boolean) => void = () => undefined;
    onCloseRequested(() => new Promise<boolean>((r) => (release = r)));
    const first = closeRequested();
    const second = closeRequested();
    release(true);
    await Promise.all([first, second]);
    expect(sent.map((s) => decodeURIComponent(s.url.slice("ipc://localhost/".length)))).toEqual([
      "plugin:window|hide",
    ]);
  });
});
