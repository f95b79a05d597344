// The hostile mode: the mock pushes back as the real service does on a bad day. Every choice comes
// from a seeded random source, so a failing run can be repeated with the same seed.
//
//   throttle      share (0..1) of tenant requests answered 429 or 503 with Retry-After `retryAfter`,
//                 each part of a $batch on its own; as the service does, a throttled request sent
//                 again before its Retry-After has passed is throttled again (counted `early`)
//   brokenPages   share of follow-up pages (next links of lists and deltas) answered 200 with a cut
//                 body or an HTML page instead of JSON
//   touch         share of writes with if-match to entities (Planner, Outlook, To Do; not drive
//                 items) that a "colleague" writes first, so the eTag sent is stale and the real 412
//                 follows
//   vanish        {after: glob, drive, path}: once a request matching `after` is answered, that
//                 drive item is removed (a folder that goes away between two pages)
//   plannerForbidden  every Planner request answers 403 until switched off again (the member wake)
//   todoLinks400  To Do task reads that expand linkedResources answer 400
//   onenoteExpand400  OneNote notebook reads that expand sectionGroups answer 400
//   locked        glob of paths whose content writes answer 423
// POST /_mock/hostile with these fields sets the mode; {} ends it.

export function mulberry(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WRITE = new Set(["POST", "PATCH", "PUT", "DELETE"]);

export function createHostile({ glob, errorBody, router, store, safeDecode, driveOf }) {
  let mode = null;

  function set(body) {
    if (!body || !Object.keys(body).length) return (mode = null), { ok: true };
    mode = {
      ...body,
      random: mulberry(body.seed ?? 1),
      vanishRe: body.vanish?.after ? glob(body.vanish.after) : null,
      lockedRe: body.locked ? glob(body.locked) : null,
      // throttled requests (user, method, path and query) → when they may come again
      waiting: new Map(),
      counts: { throttled: 0, early: 0, broken: 0, touched: 0, vanished: 0, forbidden: 0, refused: 0, locked: 0 },
    };
    return { ok: true };
  }

  const stats = () => (mode ? { ...mode.counts } : null);
  const hit = (share) => !!share && mode.random() < share;
  const fault = (status, code, message, headers) => ({ status, headers: headers ?? {}, json: errorBody(status, code, message) });

  // Before the tenant answers: a refusal, or null to go on (a stale eTag is made here and left to
  // the real answer).
  function before(req) {
    if (!mode || req.path.startsWith("/_upload/")) return null;
    const path = safeDecode(req.path);
    const query = safeDecode(req.query.toString());
    if (mode.plannerForbidden && /\/planner\//.test(path)) {
      mode.counts.forbidden += 1;
      return fault(403, "Forbidden", "You do not have the required permissions to access this item.");
    }
    if (mode.todoLinks400 && /\/todo\/lists\/[^/]+\/tasks/.test(path) && req.method === "GET" && /linkedResources/.test(query)) {
      mode.counts.refused += 1;
      return fault(400, "invalidRequest", "Invalid expand property linkedResources.");
    }
    if (mode.onenoteExpand400 && /\/onenote\/notebooks/.test(path) && /sectionGroups/.test(query)) {
      mode.counts.refused += 1;
      return fault(400, "20266", "The expand parameter is not supported for this request.");
    }
    if (mode.lockedRe && req.method === "PUT" && mode.lockedRe.test(path)) {
      mode.counts.locked += 1;
      return fault(423, "resourceLocked", "The resource you are attempting to access is locked.");
    }
    if (req.path !== "/$batch" && mode.throttle) {
      const key = `${req.user} ${req.method} ${path}?${query}`;
      const until = mode.waiting.get(key);
      const now = Date.now();
      if (until !== undefined && now < until) {
        mode.counts.throttled += 1;
        mode.counts.early += 1;
        return fault(429, "TooManyRequests", "Please retry again later.", { "retry-after": String(Math.ceil((until - now) / 1000)) });
      }
      mode.waiting.delete(key);
      if (hit(mode.throttle)) {
        mode.counts.throttled += 1;
        const status = mode.random() < 0.5 ? 429 : 503;
        const after = Number(mode.retryAfter ?? 0);
        if (after > 0) {
          if (mode.waiting.size > 100_000) mode.waiting.clear();
          mode.waiting.set(key, now + after * 1000);
        }
        return fault(status, status === 429 ? "TooManyRequests" : "serviceNotAvailable", "Please retry again later.", { "retry-after": String(after) });
      }
    }
    if (WRITE.has(req.method) && req.headers["if-match"] && hit(mode.touch)) {
      const found = router.locate(router.canonical(req.path, req.user));
      if (found?.entity) {
        store.stamp(found.entity);
        mode.counts.touched += 1;
      }
    }
    return null;
  }

  // After the tenant answered: a follow-up page may break; a matching request may make an item vanish.
  function after(req, out) {
    if (!mode) return out;
    const query = req.query;
    if (mode.vanishRe && mode.vanishRe.test(safeDecode(req.path)) && !mode.vanished) {
      const { drive, path } = mode.vanish;
      let d = null;
      try {
        d = driveOf(drive);
      } catch {}
      const item = d?.walk(d.root.id, String(path).split("/").filter(Boolean));
      if (item) {
        d.removeItem(item);
        mode.vanished = true;
        mode.counts.vanished += 1;
      }
    }
    const follow = req.method === "GET" && (query.has("$skiptoken") || query.has("$deltatoken"));
    if (follow && out.status === 200 && out.json !== undefined && hit(mode.brokenPages)) {
      mode.counts.broken += 1;
      const text = JSON.stringify(out.json);
      if (mode.random() < 0.5) return { status: 200, headers: { ...(out.headers ?? {}), "content-type": "application/json" }, text: text.slice(0, Math.max(1, Math.floor(text.length / 2))) };
      return { status: 200, headers: { ...(out.headers ?? {}), "content-type": "text/html; charset=utf-8" }, text: "<html><body>Service temporarily unavailable</body></html>" };
    }
    return out;
  }

  return { set, stats, before, after, active: () => !!mode };
}
