// The mock Graph server for tests: an in-memory tenant under "/v1.0", a token endpoint, upload
// addresses, and the control API under "/_mock/" (seed, scripted answers, throttling, big lists,
// request log, reset). Node's http only; listens on 127.0.0.1. Run directly it prints its port.
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";

import { Store, GraphFault } from "./store.mjs";
import { createRouter } from "./routes.mjs";
import { createHostile } from "./hostile.mjs";

const EXPOSED = "etag, retry-after, location, request-id, client-request-id, content-type, content-range";
const ALL_SCOPES = [
  "User.Read", "Mail.ReadWrite", "Mail.ReadWrite.Shared", "Mail.Send", "Calendars.ReadWrite", "Contacts.ReadWrite",
  "Notes.ReadWrite.All", "Files.ReadWrite.All", "Sites.ReadWrite.All", "Tasks.ReadWrite", "Team.ReadBasic.All",
  "Channel.Create", "ChannelMessage.Read.All", "ChannelMessage.ReadWrite", "Chat.ReadWrite", "TeamMember.ReadWrite.All",
];

export function createMock() {
  const store = new Store();
  const router = createRouter(store);
  let tokens = new Map(); // token → user id
  let accepted = []; // {prefix, user id}
  let scripts = [];
  let throttle = null;
  let log = [];
  let logSeq = 0;
  const sockets = new Set();
  const stalls = new Set();
  let base = "";

  function reset() {
    store.reset();
    tokens = new Map();
    accepted = [];
    scripts = [];
    throttle = null;
    hostile.set(null);
    log = [];
    for (const t of stalls) clearTimeout(t);
    stalls.clear();
  }

  // A glob over the path: "*" stands for any run of characters.
  const glob = (pattern) => new RegExp(`^${pattern.split("*").map((s) => s.replace(/[.+?^${}()|[\]\\]/g, "\\$&")).join(".*")}$`);

  function matchScript(req) {
    const paths = [req.path, safeDecode(req.path), req.canonical].filter(Boolean);
    const q = safeDecode(req.query.toString());
    const i = scripts.findIndex(
      (s) => (!s.method || s.method.toUpperCase() === req.method) && paths.some((p) => s.re.test(p)) && (!s.query || q.includes(s.query)),
    );
    if (i < 0) return null;
    const s = scripts[i];
    if (s.times > 0 && --s.times === 0) scripts.splice(i, 1);
    return s;
  }

  function matchThrottle(req) {
    if (!throttle || req.path.startsWith("/_upload")) return null;
    if (throttle.method && throttle.method.toUpperCase() !== req.method) return null;
    if (throttle.re && !throttle.re.test(req.path) && !throttle.re.test(safeDecode(req.path))) return null;
    throttle.seen += 1;
    const hit = throttle.every ? throttle.seen % throttle.every === 0 : throttle.count > 0;
    if (!hit) return null;
    if (!throttle.every && --throttle.count <= 0) throttle = null;
    const retryAfter = throttle?.retryAfter ?? 1;
    return { status: 429, retryAfter, body: { error: { code: "TooManyRequests", message: "Please retry again later." } } };
  }

  const errorBody = (status, code, message, extra) => ({
    error: { code, message, innerError: { code: extra?.inner ?? code, "request-id": randomUUID(), date: new Date().toISOString() } },
  });

  const hostile = createHostile({ glob, errorBody: (status, code, message) => errorBody(status, code, message), router, store, safeDecode, driveOf: (k) => driveOfSeed(k) });

  function userOfToken(headers) {
    const m = /^Bearer (.+)$/i.exec(headers.authorization ?? "");
    if (!m) return null;
    return tokens.get(m[1]) ?? accepted.find((a) => m[1].startsWith(a.prefix))?.user ?? null;
  }

  // One request of the tenant (top level or inside a batch) → {status, headers, json|text|bytes, stallMs}.
  function handleGraph(req) {
    const out = answerGraph(req);
    return hostile.active() ? hostile.after(req, out) : out;
  }

  function answerGraph(req) {
    const scripted = matchScript(req) ?? matchThrottle(req);
    // lost on the way: the service never sees the request, the client no answer
    if (scripted?.drop) return { status: 0, drop: true };
    // a script without status and body only delays or stalls the real answer
    const answers = scripted && (scripted.status !== undefined || scripted.body !== undefined);
    if (answers) {
      const headers = { ...(scripted.headers ?? {}) };
      if (scripted.retryAfter !== undefined) headers["retry-after"] = String(scripted.retryAfter);
      const out = { status: scripted.status ?? 200, headers, delayMs: scripted.delayMs, stallMs: scripted.stallMs, cut: scripted.cut };
      if (typeof scripted.body === "string") out.text = scripted.body;
      else if (scripted.body !== undefined) out.json = scripted.body;
      else if (out.status >= 400) out.json = errorBody(out.status, out.status === 429 ? "TooManyRequests" : `Mock${out.status}`, `Scripted ${out.status}`);
      return out;
    }
    try {
      if (req.path.startsWith("/_upload/")) {
        const out = router.upload(req, req.path.slice("/_upload/".length));
        if (scripted) Object.assign(out, { delayMs: scripted.delayMs, stallMs: scripted.stallMs, cut: scripted.cut });
        return out;
      }
      req.user = userOfToken(req.headers);
      if (!req.user) return { status: 401, json: errorBody(401, "InvalidAuthenticationToken", "Access token is empty or invalid.") };
      const pushedBack = hostile.before(req);
      if (pushedBack) return pushedBack;
      if (req.path === "/$batch" && req.method === "POST") return batch(req);
      const out = router.route(req);
      if (scripted) Object.assign(out, { delayMs: scripted.delayMs, stallMs: scripted.stallMs, cut: scripted.cut });
      return out;
    } catch (e) {
      if (e instanceof GraphFault) return { status: e.status, json: errorBody(e.status, e.code, e.message, e.extra) };
      return { status: 500, json: errorBody(500, "InternalServerError", String(e?.stack ?? e)) };
    }
  }

  function record(req, out, batchOf = null) {
    logSeq += 1;
    log.push({
      seq: logSeq,
      at: Date.now(),
      method: req.method,
      path: req.path,
      query: safeDecode(req.query.toString()),
      status: out.status,
      authorization: req.headers.authorization ? "present" : "absent",
      ifMatch: req.headers["if-match"] ?? null,
      prefer: req.headers.prefer ?? null,
      contentType: req.headers["content-type"] ?? null,
      contentRange: req.headers["content-range"] ?? null,
      bodyLength: req.body?.length ?? 0,
      batch: batchOf,
      user: req.user ?? null,
    });
    if (log.length > 50000) log.splice(0, log.length - 50000);
  }

  function batch(req) {
    let body;
    try {
      body = JSON.parse(req.body.toString("utf8"));
    } catch {
      return { status: 400, json: errorBody(400, "BadRequest", "Invalid batch payload.") };
    }
    const requests = body.requests ?? [];
    if (!Array.isArray(requests) || requests.length === 0) return { status: 400, json: errorBody(400, "BadRequest", "Invalid batch payload.") };
    if (requests.length > 20) return { status: 400, json: errorBody(400, "BadRequest", "The number of batch requests exceeds 20.") };
    const batchSeq = logSeq;
    let cut = false;
    const responses = requests.map((r) => {
      const url = new URL(String(r.url).startsWith("/") ? `http://x${r.url}` : `http://x/${r.url}`);
      const headers = Object.fromEntries(Object.entries(r.headers ?? {}).map(([k, v]) => [k.toLowerCase(), String(v)]));
      headers.authorization = req.headers.authorization;
      const sub = {
        method: String(r.method ?? "GET").toUpperCase(),
        path: url.pathname.replace(/^\/v1\.0/, ""),
        query: url.searchParams,
        headers,
        contentType: headers["content-type"],
        body: r.body === undefined ? Buffer.alloc(0) : Buffer.from(typeof r.body === "string" ? r.body : JSON.stringify(r.body)),
        base,
      };
      const out = handleGraph(sub);
      record({ ...sub, headers: { ...headers, authorization: req.headers.authorization } }, out, batchSeq);
      const h = { ...(out.headers ?? {}) };
      let b = out.json;
      if (out.text !== undefined) {
        b = out.text;
        h["content-type"] ??= "text/plain";
      } else if (out.bytes) {
        const ct = h["content-type"] ?? "application/octet-stream";
        b = out.bytes.toString("base64");
        if (/json/.test(ct))
          try {
            b = JSON.parse(out.bytes.toString("utf8"));
          } catch {
            // damaged JSON travels as its bytes
          }
        h["content-type"] = ct;
      } else if (b !== undefined) h["content-type"] = "application/json";
      if (out.cut) cut = true;
      return { id: String(r.id), status: out.status, headers: h, ...(b !== undefined ? { body: b } : {}) };
    });
    // a part whose answer is cut cuts the whole batch's answer: it travels in one body
    return { status: 200, json: { responses }, cut };
  }

  // ----- the control API -----

  function seed(body) {
    if (body.reset) reset();
    // seeded items are their drive owner's
    store.actor = null;
    const ids = { users: {}, groups: {}, drives: {}, files: {}, items: {} };
    if (body.organization) store.organization = [{ id: body.organization.id ?? "org-1", ...body.organization }];
    for (const u of body.users ?? []) ids.users[u.mail ?? u.id] = store.addUser(u).id;
    if (body.me) store.me = store.userOf(body.me)?.id ?? store.me;
    for (const g of body.groups ?? []) {
      const group = { id: g.id ?? store.newId("g"), displayName: g.displayName, mail: g.mail ?? null, members: (g.members ?? []).map((m) => store.userOf(m)?.id ?? m), owners: (g.owners ?? []).map((m) => store.userOf(m)?.id ?? m), team: g.team !== false };
      store.groups.set(group.id, group);
      store.ensureDrive(`group:${group.id}`, group.displayName);
      ids.groups[g.displayName] = group.id;
      if (group.team) {
        const channels = g.channels ?? [{ displayName: "General", primary: true }];
        channels.forEach((c, i) => {
          const { primary, ...rest } = c;
          const made = router.seedInsert(`/groups/${group.id}/channels`, { membershipType: "standard", ...rest, _primary: primary ?? i === 0 }, store.me);
          ids.items[`/teams/${group.id}/channels`] = [...(ids.items[`/teams/${group.id}/channels`] ?? []), made.id];
        });
      }
    }
    for (const f of body.files ?? []) {
      const d = driveOfSeed(f.drive ?? "me");
      ids.drives[f.drive ?? "me"] = d.id;
      const segs = String(f.path).split("/").filter(Boolean);
      const anchor = f.in === "approot" ? d.approot() : d.root;
      let item;
      if (f.folder) item = d.mkdirs(anchor.id, segs);
      else {
        const parent = d.mkdirs(anchor.id, segs.slice(0, -1));
        const content = typeof f.content === "string" ? f.content : f.content === undefined ? "" : JSON.stringify(f.content, null, 2);
        const existing = d.childNamed(parent.id, segs.at(-1));
        if (existing) d.removeItem(existing);
        item = d.addItem(parent.id, segs.at(-1), { content: f.base64 ? Buffer.from(f.base64, "base64") : content, mimeType: f.mimeType ?? (typeof f.content === "object" ? "application/json" : "application/octet-stream") });
        // earlier contents, oldest first, as the file's versions
        if (Array.isArray(f.versions)) item.history = f.versions.map((v, i) => ({ content: Buffer.from(String(v)), mimeType: item.mimeType, at: new Date(Date.parse(item.createdDateTime) - (f.versions.length - i) * 86400e3).toISOString(), size: Buffer.byteLength(String(v)) }));
      }
      if (f.permissions) item.permissions = f.permissions;
      ids.files[`${f.drive ?? "me"}:${f.path}`] = item.id;
    }
    for (const [path, list] of Object.entries(body.items ?? {})) {
      const as = store.userOf(body.as ?? store.me)?.id ?? store.me;
      ids.items[path] = (Array.isArray(list) ? list : [list]).map((e) => router.seedInsert(path, structuredClone(e), as).id);
    }
    for (const [path, value] of Object.entries(body.singletons ?? {})) store.singletons.set(router.canonical(path, store.me), value);
    return ids;
  }

  function driveOfSeed(key) {
    if (key === "me") return store.ensureDrive(`user:${store.me}`);
    const [kind, id] = String(key).split(":");
    if (kind === "user") return store.ensureDrive(`user:${store.userOf(id)?.id ?? id}`);
    if (kind === "group") return store.ensureDrive(`group:${id}`);
    const d = store.drives.get(key);
    if (!d) throw new GraphFault(404, "itemNotFound", `No drive ${key}`);
    return d;
  }

  function big(body) {
    const count = Number(body.count ?? 0);
    if (body.drive !== undefined || body.folder !== undefined) {
      const d = driveOfSeed(body.drive ?? "me");
      const folder = d.mkdirs(d.root.id, String(body.folder ?? "/").split("/").filter(Boolean));
      for (let i = 0; i < count; i++)
        d.addItem(folder.id, `${body.prefix ?? "Datei"} ${String(i).padStart(5, "0")}${body.kind === "folder" ? "" : ".txt"}`, { folder: body.kind === "folder", content: "x" });
      return { folderId: folder.id, driveId: d.id };
    }
    const fill = (v, i) => (typeof v === "string" ? v.replaceAll("{i}", String(i)) : v && typeof v === "object" ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, fill(x, i)])) : v);
    const ids = [];
    for (let i = 0; i < count; i++) ids.push(router.seedInsert(body.path, fill(structuredClone(body.template ?? {}), i), store.me).id);
    return { count: ids.length, first: ids[0], last: ids.at(-1) };
  }

  function control(method, path, query, body) {
    if (path === "/_mock/reset" && method === "POST") return reset(), { ok: true };
    if (path === "/_mock/seed" && method === "POST") return seed(body);
    if (path === "/_mock/script" && method === "POST") {
      for (const s of Array.isArray(body) ? body : [body]) {
        if (!s.path) throw new GraphFault(400, "BadRequest", "path is required");
        scripts.push({ ...s, re: glob(s.path), times: s.times ?? 1 });
      }
      return { scripts: scripts.length };
    }
    if (path === "/_mock/script" && method === "GET") return scripts.map(({ re, ...s }) => s);
    if (path === "/_mock/script" && method === "DELETE") return (scripts = []), { ok: true };
    if (path === "/_mock/throttle" && method === "POST") {
      throttle = body && (body.count || body.every) ? { ...body, seen: 0, re: body.path ? glob(body.path) : null } : null;
      return { ok: true };
    }
    if (path === "/_mock/big" && method === "POST") return big(body);
    if (path === "/_mock/hostile" && method === "POST") return hostile.set(body);
    if (path === "/_mock/hostile" && method === "GET") return hostile.stats() ?? { off: true };
    if (path === "/_mock/log" && method === "GET") return query.get("since") ? log.filter((l) => l.seq > Number(query.get("since"))) : log;
    if (path === "/_mock/log" && method === "DELETE") return (log = []), { ok: true };
    if (path === "/_mock/tokens/expire" && method === "POST") return (tokens = new Map()), { ok: true };
    // tokens of another issuer (the identity mock of a native sign-in) by their prefix
    if (path === "/_mock/tokens/accept" && method === "POST") {
      const u = store.userOf(body?.user);
      if (!u || !body?.prefix) throw new GraphFault(400, "BadRequest", "prefix and a known user are required");
      accepted.push({ prefix: String(body.prefix), user: u.id });
      return { ok: true };
    }
    if (path === "/_mock/delta/expire" && method === "POST") return (store.deltaEpoch += 1), { ok: true };
    if (path === "/_mock/get" && method === "GET") {
      const as = store.userOf(query.get("as") ?? store.me)?.id ?? store.me;
      const p = router.canonical(query.get("path"), as);
      const coll = store.coll(p);
      if (coll) return [...coll.values()];
      const found = router.locate(p);
      if (found) return found.entity;
      throw new GraphFault(404, "NotFound", `Nothing at ${p}`);
    }
    if (path === "/_mock/file" && method === "GET") {
      const d = driveOfSeed(query.get("drive") ?? "me");
      const item = d.walk(d.root.id, String(query.get("path")).split("/").filter(Boolean));
      if (!item) throw new GraphFault(404, "itemNotFound", "No such file");
      return { id: item.id, name: item.name, eTag: d.etag(item), folder: item.folder, content: item.folder ? null : item.content.toString("utf8") };
    }
    if (path === "/_mock/health") return { ok: true };
    throw new GraphFault(404, "NotFound", `Unknown control ${method} ${path}`);
  }

  function token(body, headers) {
    const u = store.userOf(body.user ?? body.login_hint ?? body.username) ?? (body.user ? null : store.users.get(store.me));
    if (!u) return { status: 400, json: { error: "invalid_grant", error_description: `AADSTS50034: The user account ${body.user} does not exist in the mock tenant.` } };
    const t = `mock.${randomUUID()}`;
    tokens.set(t, u.id);
    const scopes = u.scopes ?? ALL_SCOPES;
    return {
      status: 200,
      json: {
        token_type: "Bearer",
        access_token: t,
        expires_in: 3600,
        scope: scopes.join(" "),
        account: { name: u.displayName, email: u.mail ?? u.userPrincipalName, tenantId: u.tenantId ?? "mock-tenant", userId: u.id, scopes, directoryRoles: u.directoryRoles ?? [] },
      },
    };
  }

  // ----- HTTP -----

  function send(res, out, origin) {
    const headers = {
      "access-control-allow-origin": origin ?? "*",
      "access-control-expose-headers": EXPOSED,
      "request-id": randomUUID(),
      ...(out.headers ?? {}),
    };
    let payload = null;
    if (out.json !== undefined) {
      payload = Buffer.from(JSON.stringify(out.json));
      headers["content-type"] ??= "application/json;odata.metadata=minimal;odata.streaming=true;IEEE754Compatible=false;charset=utf-8";
    } else if (out.text !== undefined) {
      payload = Buffer.from(out.text);
      headers["content-type"] ??= "text/plain; charset=utf-8";
    } else if (out.bytes) payload = out.bytes;
    if (payload) headers["content-length"] = String(payload.length);
    const finish = () => {
      if (res.destroyed) return;
      if (out.drop) {
        res.socket?.destroy();
        return;
      }
      if (out.cut) {
        // the request was carried out; its answer breaks off after the head and the first bytes
        res.writeHead(out.status, headers);
        const part = payload ? payload.subarray(0, Math.min(8, Math.max(0, payload.length - 1))) : Buffer.alloc(0);
        res.write(part, () => res.socket?.destroy());
        return;
      }
      if (out.stallMs) {
        // head and the first bytes, then silence
        delete headers["content-length"];
        res.writeHead(out.status, headers);
        const cut = payload ? Math.min(8, payload.length) : 0;
        if (cut) res.write(payload.subarray(0, cut));
        const t = setTimeout(() => {
          stalls.delete(t);
          res.end(payload ? payload.subarray(cut) : undefined);
        }, out.stallMs);
        stalls.add(t);
        return;
      }
      res.writeHead(out.status, headers);
      res.end(payload ?? undefined);
    };
    if (out.delayMs) {
      const t = setTimeout(() => {
        stalls.delete(t);
        finish();
      }, out.delayMs);
      stalls.add(t);
    } else finish();
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      const origin = req.headers.origin;
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          "access-control-allow-origin": origin ?? "*",
          "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
          "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "authorization, content-type, if-match, prefer",
          "access-control-max-age": "600",
        });
        return res.end();
      }
      const body = Buffer.concat(chunks);
      const headers = Object.fromEntries(Object.entries(req.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : v]));
      try {
        if (url.pathname.startsWith("/_mock/")) {
          let parsed = null;
          if (body.length) parsed = JSON.parse(body.toString("utf8"));
          return send(res, { status: 200, json: control(req.method, url.pathname, url.searchParams, parsed) ?? { ok: true } }, origin);
        }
        if (url.pathname === "/token" && req.method === "POST") {
          const ct = headers["content-type"] ?? "";
          const fields = ct.includes("json") ? JSON.parse(body.toString("utf8") || "{}") : Object.fromEntries(new URLSearchParams(body.toString("utf8")));
          const r = { method: "POST", path: "/token", query: url.searchParams, headers, body };
          const scripted = matchScript(r);
          const out = scripted ? { status: scripted.status ?? 400, json: scripted.body ?? { error: "invalid_grant" }, headers: scripted.headers } : token(fields, headers);
          record(r, out);
          return send(res, out, origin);
        }
        const graph = url.pathname.startsWith("/v1.0/") || url.pathname === "/v1.0";
        if (!graph && !url.pathname.startsWith("/_upload/")) return send(res, { status: 404, json: { error: { code: "NotFound", message: "Not a Graph path" } } }, origin);
        const r = {
          method: req.method,
          path: graph ? url.pathname.slice(5) || "/" : url.pathname,
          query: url.searchParams,
          headers,
          contentType: headers["content-type"],
          body,
          base,
        };
        const out = handleGraph(r);
        record(r, out);
        send(res, out, origin);
      } catch (e) {
        const status = e instanceof GraphFault ? e.status : 400;
        send(res, { status, json: errorBody(status, e.code ?? "BadRequest", e.message) }, origin);
      }
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });

  return {
    store,
    listen(port = 0, host = "127.0.0.1") {
      return new Promise((resolve) => {
        server.listen(port, host, () => {
          const p = server.address().port;
          base = `http://${host}:${p}`;
          resolve({ port: p, url: base });
        });
      });
    },
    close() {
      for (const t of stalls) clearTimeout(t);
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function safeDecode(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

// Run directly: listen, print the port, end on SIGTERM (or when stdin closes with --stdin).
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const portArg = process.argv.find((a) => a.startsWith("--port="));
  const mock = createMock();
  const { port } = await mock.listen(portArg ? Number(portArg.slice(7)) : 0);
  process.stdout.write(`${port}\n`);
  const stop = () => mock.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  if (process.argv.includes("--stdin")) {
    process.stdin.resume();
    process.stdin.on("end", stop);
  }
}
