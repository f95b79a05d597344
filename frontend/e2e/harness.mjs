// Test harness of the front end's real boundaries: one long-running `tolvenar-invoke` behind a
// loopback HTTP server that answers like the shell's IPC endpoint (statuses, content types, CORS
// headers, preflights), and a static server for the built front end with the shell's policy header.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { createInterface } from "node:readline";

import { check, failures, finish as finishRun, freshContext, test } from "./runner.mjs";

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
  // with TOLVENAR_INVOKE_EVENTS=1 the tool writes "event <name> <JSON>" lines between its answers
  const listeners = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (!line.startsWith("event ")) return waiting.shift()?.(line);
    const cut = line.indexOf(" ", 6);
    for (const l of listeners) l(line.slice(6, cut), JSON.parse(line.slice(cut + 1)));
  });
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
  return { call, stop, dataDir: join(dir, "data"), onEvent: (l) => listeners.push(l) };
}

const LISTS = ["people", "doraduza", "buckets", "tasks", "fileRoots", "files", "mailboxes", "mailFolders", "mails", "channels", "chat", "events", "work", "activities", "contacts", "notebooks", "sections", "pages", "templates", "sync"];

// A saved state for the page to start from: someone signed in, in the given mode.
export function workspaceState(extra = {}) {
  const state = { version: 3, me: "u1", signedIn: true, conversations: {}, timerMemory: null, company: { id: "co", name: "Mein Unternehmen", domain: "", sharedMailboxId: "", teamName: "" } };
  for (const l of LISTS) state[l] = [];
  state.people = [{ id: "u1", name: "Ich", email: "" }];
  return { ...state, ...extra };
}
export async function seedState(invoke, state, mode = "local") {
  const body = Buffer.from(JSON.stringify({ format: 1, mode, state }), "utf8").toString("hex");
  const line = await invoke.call({ name: "state_save", bodyHex: body, headers: {} });
  if (!line.startsWith("ok")) throw new Error(`state not saved: ${line}`);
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
// Window commands the shell answers and the command layer alone cannot: the page is the main
// window, no project window is open.
const SHELL = {
  fenster_liste: [],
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
  // the JSON arguments of each call, for tests that check what the page sent
  const sent = [];
  const cors = {
    "Access-Control-Allow-Origin": origin,
    "Access-Control-Allow-Methods": "POST, OPTIONS",
    "Access-Control-Allow-Headers": "content-type, x-tolvenar-seq, x-tolvenar-path, x-tolvenar-new, x-tolvenar-name, x-tolvenar-part",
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
    if (type.startsWith("application/json")) sent.push({ name, body: body.toString("utf8") });
    const answer = (a) => ("err" in a ? send(500, "application/json", JSON.stringify(a.err)) : send(200, "application/json", JSON.stringify(a.ok)));
    if (fixed[name]) return answer(fixed[name]);
    if (name in SHELL) return answer({ ok: SHELL[name] });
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
  return { url, calls, sent, fixed, close: () => new Promise((r) => server.close(r)) };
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

// --- browser test runs ------------------------------------------------------------------------
export { ARGS, SLOWDOWN, STEP, check, freshContext, held, machineBound, ownWork, quietFor, settle, threadClock, waitFor, watch, watchLongTasks, worked } from "./runner.mjs";
export const testRunner = () => ({ test, check, failures });
export const finish = () => finishRun();

// A fresh context of the script's Chromium (its own storage, as a fresh profile); `shell` points
// the page's shell flag at a loopback IPC server (the desktop kind).
export async function launchChromium({ shell = null, viewport = { width: 1400, height: 900 } }) {
  const ctx = await freshContext({ viewport });
  const page = await ctx.newPage();
  const lines = [];
  page.on("console", (m) => lines.push(m.text()));
  if (shell) await page.addInitScript((s) => void (window.__TOLVENAR_SHELL__ = Object.freeze(s)), shell);
  return { ctx, page, lines, close: () => ctx.close() };
}

// The desktop page in chromium with its own command layer behind it; `close` ends all three.
export async function launchDesktop(invokeExe, origin) {
  const inv = startInvoke(invokeExe);
  const ipc = await startIpcServer(inv, { origin });
  const run = await launchChromium({ shell: { label: "main", origin, ipc: ipc.url } });
  const errors = [];
  run.page.on("pageerror", (e) => errors.push(e.message));
  return { ...run, errors, close: async () => (await run.close(), await ipc.close(), await inv.stop()) };
}

// The test page's hooks: its uncaught errors, its state, and a labelled change made from the test.
export function pageHooks(page) {
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const state = () => page.evaluate(() => window.__tolvenarTest.state.getState());
  const mutate = (fn, arg) => page.evaluate(([src, a]) => window.__tolvenarTest.state.mutate("e2e", (d) => new Function("d", "a", src)(d, a)), [fn, arg]);
  return { errors, state, mutate };
}

// Named cases that report "ok"/"FAIL" lines; `failed()` says whether any failed.
export const caseRunner = () => ({ test, failed: () => failures.length > 0 });

// A stored state for `tolvenar-invoke`'s data folder, as the page saves it.
export async function saveState(invoke, state) {
  const text = JSON.stringify({ format: 1, mode: "real", state });
  const line = await invoke.call({ name: "state_save", bodyHex: Buffer.from(text, "utf8").toString("hex"), headers: {} });
  if (!line.startsWith("ok")) throw new Error(`state_save: ${line}`);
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

// The control API of a mock Graph server at `url`, each call on a connection of its own: a large
// body sent on a connection that served a call a moment before breaks off (EPIPE).
export function mockControl(url) {
  return (method, path, body) =>
    new Promise((resolve, reject) => {
      const data = body === undefined ? null : Buffer.from(JSON.stringify(body), "utf8");
      const req = request(`${url}/_mock/${path}`, { method, agent: false, headers: data ? { "content-length": data.length } : {} }, (res) => {
        const parts = [];
        res.on("data", (c) => parts.push(c));
        res.on("end", () => {
          try {
            resolve(JSON.parse(Buffer.concat(parts).toString("utf8")));
          } catch (e) {
            reject(e);
          }
        });
      });
      req.on("error", reject);
      req.end(data ?? undefined);
    });
}

// The mock Graph server in its own process: its address, its control API, and the way to end it.
export async function startGraphMock() {
  const proc = spawn(process.execPath, [join(import.meta.dirname, "..", "..", "tests", "graph-mock", "server.mjs"), "--stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve) => createInterface({ input: proc.stdout }).once("line", resolve));
  const url = `http://127.0.0.1:${port}`;
  const control = mockControl(url);
  return { url, control, stop: () => proc.stdin.end() };
}

// A first start of the test page signed out, then the welcome page's way into Microsoft 365 at
// the mock (the sign-in gate of a fresh profile). `before` runs just before the sign-in's click;
// `workspaceMs` is how long the workspace may take to show after it.
export async function signInAtMock(page, address, step, { before = async () => undefined, workspaceMs = step } = {}) {
  await page.goto(address);
  await page.waitForSelector("[data-testid=workspace]", { timeout: step });
  await page.evaluate(() => window.__tolvenarTest.state.mutate("e2e", (d) => void (d.signedIn = false)));
  await page.evaluate(() => window.__tolvenarTest.state.store.flush());
  await page.reload();
  await page.click("text=Los geht’s", { timeout: step });
  await before();
  await page.click("[data-testid=welcome-microsoft]", { timeout: step });
  await page.waitForSelector("[data-testid=workspace]", { timeout: workspaceMs });
}

// A mail's HTML kept in the page's database as a pull leaves it, under its Graph id.
export const keepMailView = (page, id, html) =>
  page.evaluate(
    ([id, html]) =>
      new Promise((resolve, reject) => {
        const rq = indexedDB.open("tolvenar-cache", 1);
        rq.onupgradeneeded = () => rq.result.createObjectStore("items");
        rq.onsuccess = () => {
          const t = rq.result.transaction("items", "readwrite");
          t.objectStore("items").put({ kind: "mail", view: { html, type: "html", hasAttachments: false, inline: {} }, at: Date.now() }, `mail:${id}`);
          t.oncomplete = resolve;
          t.onerror = () => reject(t.error);
        };
      }),
    [id, html],
  );
// The resident memory of a browser's renderer processes (its pages, frames and workers), in MB:
// those below the process `root` (its id), found through each process's children. Looking at every
// process on the machine took 16 ms, ten times a second, on the processors the page is measured on.
export function rendererMemory(root) {
  const seen = new Set();
  let kb = 0;
  const walk = (pid) => {
    if (seen.has(pid)) return;
    seen.add(pid);
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
      // a child is listed under the thread that started it
      for (const tid of readdirSync(`/proc/${pid}/task`)) for (const child of readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").split(" ").filter(Boolean)) walk(child);
    } catch {
      // gone meanwhile
    }
  };
  if (root) walk(String(root));
  return kb / 1024;
}
