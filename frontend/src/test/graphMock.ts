// Starts the mock Graph server (tests/graph-mock) as its own process for a test file.
import { spawn, type ChildProcess } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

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
