// Test harness of the front end's real boundaries: one long-running `tolvenar-invoke` behind a
// loopback HTTP server that answers like the shell's IPC endpoint (statuses, content types, CORS
// headers, preflights), and a static server for the built front end with the shell's policy header.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";

export function startInvoke(exe, env = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-invoke-"));
  const child = spawn(exe, [], {
    env: {
      ...process.env,
      TOLVENAR_DATA_DIR: join(dir, "data"),
      HOME: dir,
      XDG_DATA_HOME: join(dir, "xdg-data"),
      XDG_CACHE_HOME: join(dir, "xdg-cache"),
      ASAN_OPTIONS: "detect_leaks=0",
      ...env,
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => waiting.shift()?.(line));
  // Calls are answered in call order, one line each.
  let chain = Promise.resolve();
  const call = (request) => {
    const p = chain.then(
      () =>
        new Promise((resolve, reject) => {
          if (child.exitCode !== null) return reject(new Error("tolvenar-invoke ended"));
          waiting.push(resolve);
          child.stdin.write(JSON.stringify(request) + "\n");
        }),
    );
    chain = p.catch(() => undefined);
    return p;
  };
  const stop = () =>
    new Promise((resolve) => {
      const done = () => {
        rmSync(dir, { recursive: true, force: true });
        resolve();
      };
      if (child.exitCode !== null) return done();
      child.once("exit", done);
      child.stdin.end();
      setTimeout(() => child.kill("SIGKILL"), 5000).unref();
    });
  return { call, stop, dataDir: join(dir, "data") };
}

// Built-in shell operations answered as the shell does for a page with no window behind it.
const PLUGIN = {
  "plugin:event|listen": null,
  "plugin:event|unlisten": null,
  "plugin:event|emit": null,
  "plugin:event|emit_to": null,
  "plugin:window|is_maximized": false,
  "plugin:window|minimize": null,
  "plugin:window|toggle_maximize": null,
  "plugin:window|close": null,
  "plugin:window|hide": null,
  "plugin:window|destroy": null,
  "plugin:window|start_dragging": null,
  "plugin:path|resolve_directory": "/tmp",
};

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => resolve(Buffer.concat(parts)));
  });
}

// `fixed`: command → {ok: value} | {err: text}, for answers a test sets itself.
export async function startIpcServer(invoke, { origin = "*", fixed = {} } = {}) {
  const calls = [];
  const cors = {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Methods": "POST, OPTIONS",
    "Access-Control-Allow-Headers": "content-type, x-tolvenar-seq, x-tolvenar-path, x-tolvenar-new, x-tolvenar-name",
    Vary: "Origin",
  };
  const server = createServer(async (req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { ...cors, "Content-Type": type });
      res.end(body);
    };
    if (req.method === "OPTIONS") return send(200, "text/plain", "");
    const name = decodeURIComponent((req.url ?? "/").slice(1).split("?")[0]);
    const body = await readBody(req);
    const type = req.headers["content-type"] ?? "";
    calls.push(name);
    const answer = (a) => ("err" in a ? send(500, "application/json", JSON.stringify(a.err)) : send(200, "application/json", JSON.stringify(a.ok)));
    if (fixed[name]) return answer(fixed[name]);
    if (name.startsWith("plugin:")) {
      if (name in PLUGIN) return answer({ ok: PLUGIN[name] });
      return answer({ err: `Command ${name} not allowed by ACL` });
    }
    let request;
    if (type.startsWith("application/json")) {
      const text = body.toString("utf8");
      request = { name, body: text === "" ? {} : JSON.parse(text) };
    } else {
      const headers = {};
      for (const [k, v] of Object.entries(req.headers)) if (k.startsWith("x-tolvenar-")) headers[k] = String(v);
      request = { name, bodyHex: body.toString("hex"), headers };
    }
    const line = await invoke.call(request);
    if (line.startsWith("ok ")) return send(200, "application/json", line.slice(3));
    if (line.startsWith("raw ")) return send(200, "application/octet-stream", Buffer.from(line.slice(4), "hex"));
    return send(500, "application/json", JSON.stringify(line.replace(/^err /, "")));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  return { url, calls, fixed, close: () => new Promise((r) => server.close(r)) };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".json": "application/json" };

// The policy header of the page, as the native side builds it for this build.
export function policyHeader(policyExe) {
  return execFileSync(policyExe, { encoding: "utf8" }).trim();
}

export async function startStatic(dir, csp) {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent((req.url ?? "/").split(/[?#]/)[0])).replace(/^(\.\.[/\\])+/, "");
    let file = join(dir, path);
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type };
    if (type === "text/html") headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// The browser tests' runner: named cases, each reported on one line; `failures` names the failed ones.
export function testRunner() {
  const failures = [];
  async function test(name, fn) {
    const t0 = Date.now();
    try {
      await fn();
      console.log(`ok   ${name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failures.push(name);
      console.log(`FAIL ${name}: ${e?.stack ?? e}`);
    }
  }
  return { test, failures };
}

export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// A fixture as a temporary preview copy, which the native previews accept like a file in a root.
export async function previewCopy(invoke, dir, name) {
  const bytes = readFileSync(join(dir, name));
  const line = await invoke.call({ name: "preview_temp_file", bodyHex: bytes.toString("hex"), headers: { "x-tolvenar-name": encodeURIComponent(name) } });
  if (!line.startsWith("ok ")) throw new Error(`preview_temp_file ${name}: ${line}`);
  const path = JSON.parse(line.slice(3));
  return { key: path, name, path, size: statSync(path).size };
}

// Ends a previews run: the browser, the servers, the command layer, the folders.
export async function closeRun({ ctx, ipc, invoke, site, dirs }) {
  await ctx.close();
  await ipc.close();
  await invoke.stop();
  await site.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
}
