// Starts the mock Graph server (tests/graph-mock) as its own process for a test file.
import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll } from "vitest";

import { mockTokenSource } from "../sync/graph/boot";
import { createGraphHttp, type GraphHttp } from "../sync/graph/http";

export interface MockServer {
  url: string;
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  stop(): Promise<void>;
}

const SERVER = join(__dirname, "..", "..", "..", "tests", "graph-mock", "server.mjs");

export async function startGraphMock(): Promise<MockServer> {
  const child: ChildProcess = spawn(process.execPath, [SERVER, "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise<string>((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`graph mock ended (${code})`)));
    createInterface({ input: child.stdout! }).once("line", resolve);
  });
  const url = `http://127.0.0.1:${port.trim()}`;
  return {
    url,
    async control(method, path, body) {
      const r = await fetch(`${url}/_mock/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
      const j = await r.json();
      if (!r.ok) throw new Error(`mock ${path}: ${JSON.stringify(j)}`);
      return j;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.stdin!.end();
      }),
  };
}

// One mock server for the test file, started before its tests; `client` signs in as a seeded user.
export function useGraphMock(): { readonly server: MockServer; client(user: string): GraphHttp } {
  let server: MockServer | null = null;
  beforeAll(async () => {
    server = await startGraphMock();
  }, 20_000);
  afterAll(() => server?.stop());
  return {
    get server() {
      return server!;
    },
    client: (user) => createGraphHttp({ baseUrl: `${server!.url}/v1.0`, token: mockTokenSource(server!.url, user), sleep: async () => undefined, log: () => undefined }),
  };
}

// The engine's key-value store in memory, for queues in tests.
export function memoryKv() {
  const m = new Map<string, unknown>();
  return { get: async (k: string) => m.get(k) ?? null, set: async (k: string, v: unknown) => void m.set(k, v) };
}
