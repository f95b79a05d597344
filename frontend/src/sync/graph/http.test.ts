import { describe, expect, it } from "vitest";

import { createGraphHttp, FailureLog, logArea, retryAfterMs, tokenFailureClass, type GraphHttpOptions } from "./http";

type Answer = { status: number; headers?: Record<string, string>; body?: unknown } | "throw";

// A client over scripted answers, recording the waits and the requests it made.
function client(answers: Answer[], extra: Partial<GraphHttpOptions> = {}) {
  const waits: number[] = [];
  const calls: { url: string; method: string; headers: Record<string, string> }[] = [];
  const forced: boolean[] = [];
  const lines: string[] = [];
  const http = createGraphHttp({
    baseUrl: "https://graph.test/v1.0",
    token: async (force) => {
      forced.push(force);
      return "tok";
    },
    fetch: async (url, init) => {
      calls.push({ url, method: String(init.method), headers: init.headers as Record<string, string> });
      const a = answers.shift() ?? { status: 200, body: {} };
      if (a === "throw") throw new TypeError("fetch failed");
      return new Response(a.body === undefined ? null : JSON.stringify(a.body), {
        status: a.status,
        headers: { "content-type": "application/json", ...(a.headers ?? {}) },
      });
    },
    sleep: async (ms) => void waits.push(ms),
    now: () => Date.parse("2026-12-17T10:00:00Z"),
    log: (_l, _a, t) => void lines.push(t),
    ...extra,
  });
  return { http, waits, calls, forced, lines };
}

describe("retries", () => {
  it.each<[string, string, Answer[], number[], number]>([
    ["Retry-After 0 retries at once", "GET", [{ status: 429, headers: { "retry-after": "0" } }, { status: 200 }], [0], 200],
    ["Retry-After 300 s waits 120 s", "GET", [{ status: 503, headers: { "retry-after": "300" } }, { status: 200 }], [120_000], 200],
    ["an HTTP date counts from now", "GET", [{ status: 429, headers: { "retry-after": "Thu, 17 Dec 2026 10:00:07 GMT" } }, { status: 200 }], [7000], 200],
    ["without Retry-After the wait doubles", "GET", [{ status: 500 }, { status: 502 }, { status: 504 }, { status: 200 }], [500, 1000, 2000], 200],
    ["at most four retries", "GET", Array(6).fill({ status: 503 }), [500, 1000, 2000, 4000], 503],
    ["a GET retries a network failure", "GET", ["throw", { status: 200 }], [500], 200],
    ["a PATCH does not retry a network failure", "PATCH", ["throw"], [], 0],
    ["a PATCH retries 429", "PATCH", [{ status: 429, headers: { "retry-after": "2" } }, { status: 200 }], [2000], 200],
    ["a POST does not retry 500", "POST", [{ status: 500 }], [], 500],
    ["a 404 is final", "GET", [{ status: 404 }], [], 404],
  ])("%s", async (_name, method, answers, waits, status) => {
    const c = client(answers);
    const res = await c.http.request({ method, path: "/me", ...(method !== "GET" ? { body: {} } : {}) });
    expect(res.status).toBe(status);
    expect(c.waits).toEqual(waits);
  });

  it("a 401 is retried once with a forced token", async () => {
    const c = client([{ status: 401 }, { status: 401 }]);
    expect((await c.http.request({ path: "/me" })).status).toBe(401);
    expect(c.forced).toEqual([false, true]);
  });
});

describe("token failures", () => {
  it.each([
    ["AADSTS700082: The refresh token has expired", "signin"],
    ["invalid_client: bad secret", "signin"],
    ["AADSTS50196: loop detected", "network"],
    ["AADSTS7000: temporarily_unavailable", "network"],
    ["server_error AADSTS90033", "network"],
    ["interaction_required", "signin"],
    ["Nicht angemeldet", "signin"],
    ["No refresh token for this account", "signin"],
    ["error sending request: connection refused", "network"],
  ])("%s → %s", async (message, kind) => {
    expect(tokenFailureClass(message)).toBe(kind);
    const http = createGraphHttp({ baseUrl: "https://graph.test/v1.0", token: async () => Promise.reject(new Error(message)), fetch: async () => new Response("{}"), log: () => undefined });
    const res = await http.request({ path: "/me" });
    expect([res.status, res.body.error.code]).toEqual(kind === "signin" ? [401, "signin"] : [0, "network"]);
  });
});

describe("headers and addresses", () => {
  it("adds the token, accept and the prefer values; the caller's body type wins", async () => {
    const c = client([{ status: 200 }, { status: 200 }]);
    await c.http.request({ path: "/me/messages", headers: { Prefer: 'odata.maxpagesize=100' } });
    await c.http.request({ path: "/me/messages", headers: { prefer: 'outlook.body-content-type="html"' } });
    expect(c.calls[0].headers).toMatchObject({ accept: "application/json", authorization: "Bearer tok", prefer: 'IdType="ImmutableId", outlook.body-content-type="text", odata.maxpagesize=100' });
    expect(c.calls[1].headers.prefer).toBe('IdType="ImmutableId", outlook.body-content-type="html"');
  });

  it("takes absolute addresses only on the Graph origin", async () => {
    const c = client([{ status: 200 }]);
    await c.http.request({ path: "https://graph.test/v1.0/me?$skiptoken=x" });
    expect(c.calls[0].url).toBe("https://graph.test/v1.0/me?$skiptoken=x");
    await expect(c.http.request({ path: "https://evil.test/v1.0/me" })).rejects.toThrow("nicht bei Microsoft Graph");
    await expect(c.http.request({ path: "me" })).rejects.toThrow("beginnen");
  });

  it("sends upload chunks without a token, only to https or the Graph origin", async () => {
    const c = client([{ status: 500 }, { status: 202 }]);
    const res = await c.http.uploadChunk("https://up.test/s/1", new Uint8Array([1, 2]), { Authorization: "Bearer x", "Content-Range": "bytes 0-1/2" });
    expect(res.status).toBe(202);
    expect(c.calls.map((x) => [x.method, x.headers.authorization, x.headers["content-type"]])).toEqual([
      ["PUT", undefined, "application/octet-stream"],
      ["PUT", undefined, "application/octet-stream"],
    ]);
    expect(c.forced).toEqual([]);
    await expect(c.http.uploadChunk("http://up.test/s/1", new Uint8Array())).rejects.toThrow();
  });

  it("keeps only the known response headers and reads base64 with progress", async () => {
    const seen: number[] = [];
    const big = new Uint8Array(70_000).map((_, i) => i % 251);
    const http = createGraphHttp({
      baseUrl: "https://graph.test/v1.0",
      token: async () => "t",
      fetch: async () => new Response(big, { headers: { etag: '"e"', "x-other": "1", "content-length": String(big.length) } }),
    });
    const res = await http.request({ path: "/x/content", responseType: "base64", onProgress: (d) => void seen.push(d) });
    expect(res.headers).toEqual({ etag: '"e"' });
    expect(Uint8Array.from(atob(res.body), (ch) => ch.charCodeAt(0))).toEqual(big);
    expect(seen.at(-1)).toBe(big.length);
  });

  it("an unreadable JSON body is null; 204 is null", async () => {
    const http = createGraphHttp({
      baseUrl: "https://graph.test/v1.0",
      token: async () => "t",
      fetch: async (u) => (u.endsWith("/bad") ? new Response("{nope", { headers: { "content-type": "application/json" } }) : new Response(null, { status: 204 })),
    });
    expect((await http.request({ path: "/bad" })).body).toBeNull();
    expect((await http.request({ path: "/none", method: "DELETE" })).body).toBeNull();
  });
});

describe("failure log", () => {
  it.each([
    ["/v1.0/me/mailFolders/AAMkADA=/messages/delta?$select=id", "/me/mailFolders/…/messages/delta"],
    ["https://graph.test/v1.0/drives/b!x/items/01AB:/Haus%20%233:/content", "/drives/…/items/…/…/content"],
    ["/a/b/c/d/e/f/g/h/i", "/a/b/c/d/e/f/g"],
  ])("area of %s", (path, area) => expect(logArea(path)).toBe(area));

  it("logs a method, area and status once a minute with the repeats and codes", () => {
    let t = 0;
    const lines: [string, string][] = [];
    const log = new FailureLog(() => t, (level, _a, text) => void lines.push([level, text]));
    const res = { status: 404, headers: { "request-id": "r-1" }, body: { error: { code: "ErrorItemNotFound", innerError: { code: "bad code with blanks" } } } };
    log.note("GET", "/me/messages/AAMk1", res);
    t = 30_000;
    log.note("GET", "/me/messages/AAMk2", res);
    t = 61_000;
    log.note("GET", "/me/messages/AAMk3", { ...res, status: 503 });
    log.note("GET", "/me/messages/AAMk3", res);
    expect(lines).toEqual([
      ["info", "GET /me/messages/… 404 ErrorItemNotFound r-1"],
      ["warn", "GET /me/messages/… 503 ErrorItemNotFound r-1"],
      ["info", "GET /me/messages/… 404 ErrorItemNotFound r-1 (+1 gleiche)"],
    ]);
  });
});

it("retryAfterMs reads seconds and dates, and ignores junk", () => {
  expect([retryAfterMs("1.5", 0), retryAfterMs("junk", 0), retryAfterMs(null, 0), retryAfterMs("-3", 0)]).toEqual([1500, null, null, null]);
});

it("an answer past maxBytes is not read: it comes back too large and without body, with or without its length", async () => {
  const big = { value: "x".repeat(5000) };
  const { http } = client([{ status: 200, body: big }, { status: 200, body: big }, { status: 200, body: big, headers: { "content-length": "5012" } }]);
  expect(await http.request({ path: "/me/messages/a", maxBytes: 100_000 })).toMatchObject({ status: 200, body: big });
  expect(await http.request({ path: "/me/messages/a", maxBytes: 1000 })).toMatchObject({ status: 200, body: null, tooLarge: true });
  expect(await http.request({ path: "/me/messages/a", maxBytes: 1000 })).toMatchObject({ status: 200, body: null, tooLarge: true });
});

describe("answer bodies", () => {
  // a body that sends its first bytes, then nothing; with its length told or not
  const stalling = (length: string | null) =>
    createGraphHttp({
      baseUrl: "https://graph.test/v1.0",
      token: async () => "tok",
      stallMs: 50,
      retries: 0,
      fetch: async () => {
        const body = new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new TextEncoder().encode('{"id":')) });
        return new Response(body, { status: 200, headers: { "content-type": "application/json", ...(length ? { "content-length": length } : {}) } });
      },
    });
  it.each([["a small answer of known length", "100"], ["a large one", String(10 * 1024 * 1024)], ["one of unknown length", null]])("%s that stalls times out", async (_n, length) => {
    const res = await stalling(length).request({ path: "/me" });
    expect([res.status, res.body.error.code]).toEqual([0, "timeout"]);
  });
});
