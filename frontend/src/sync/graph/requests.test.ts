import { describe, expect, it } from "vitest";

import { mergeByTime } from "./docs";
import type { GraphHttp, GraphRequest, GraphResponse } from "./http";
import { searchMailbox } from "./mailbox";
import { graphBatch, graphDelta, GraphError, graphGet, graphList, PART_TRIES, READ_ROUNDS } from "./requests";

// A client whose answers come from a function of the request; records requests and waits.
function fake(answer: (r: GraphRequest, n: number) => Partial<GraphResponse>) {
  const seen: GraphRequest[] = [];
  const waits: number[] = [];
  const graph: GraphHttp = {
    baseUrl: "https://graph.test/v1.0",
    origin: "https://graph.test",
    now: () => 0,
    sleep: async (ms) => void waits.push(ms),
    request: async (r) => {
      seen.push(r);
      return { status: 200, headers: {}, body: null, ...answer(r, seen.length) };
    },
    uploadChunk: async () => ({ status: 500, headers: {}, body: null }),
  };
  return { graph, seen, waits };
}

describe("graphDelta", () => {
  const page = (value: any[], link: Record<string, string>) => ({ body: { value, ...link } });
  it.each<[string, string | null, (r: GraphRequest) => Partial<GraphResponse>, { full: boolean; items: number; removed: number; deltaLink: string; requests: string[] }]>([
    ["a first read is full and follows next links", null, (r) => (r.path === "/d" ? page([{ id: 1 }], { "@odata.nextLink": "/d?p=2" }) : page([{ id: 2 }, { id: 3, "@removed": {} }], { "@odata.deltaLink": "/d?t=9" })), { full: true, items: 2, removed: 1, deltaLink: "/d?t=9", requests: ["/d", "/d?p=2"] }],
    ["a saved link resumes", "/d?t=1", () => page([{ id: 5 }], { "@odata.deltaLink": "/d?t=2" }), { full: false, items: 1, removed: 0, deltaLink: "/d?t=2", requests: ["/d?t=1"] }],
    ["410 on a saved link starts over", "/d?t=1", (r) => (r.path === "/d?t=1" ? { status: 410 } : page([{ id: 1 }], { "@odata.deltaLink": "/d?t=3" })), { full: true, items: 1, removed: 0, deltaLink: "/d?t=3", requests: ["/d?t=1", "/d"] }],
    ["400 naming the sync state starts over", "/d?t=1", (r) => (r.path === "/d?t=1" ? { status: 400, body: { error: { code: "resyncRequired" } } } : page([], { "@odata.deltaLink": "/d?t=3" })), { full: true, items: 0, removed: 0, deltaLink: "/d?t=3", requests: ["/d?t=1", "/d"] }],
    ["without a delta link the initial path stays", null, () => page([], {}), { full: true, items: 0, removed: 0, deltaLink: "/d", requests: ["/d"] }],
  ])("%s", async (_n, saved, answer, want) => {
    const f = fake(answer);
    const r = await graphDelta(f.graph, "/d", saved);
    expect({ full: r.full, items: r.items.length, removed: r.removed.length, deltaLink: r.deltaLink, requests: f.seen.map((s) => s.path) }).toEqual(want);
  });

  it("a page still throttled after its retries is asked again after the wait; a page that stays unreadable ends the read with the pages before it", async () => {
    const throttledFor = (n: number) => {
      let left = n;
      return (r: GraphRequest) => (r.path === "/d?p=2" && left-- > 0 ? { status: 429, headers: { "retry-after": "1" } } : r.path === "/d" ? page([{ id: 1 }], { "@odata.nextLink": "/d?p=2" }) : page([{ id: 2 }], { "@odata.deltaLink": "/d?t=9" }));
    };
    const f = fake(throttledFor(READ_ROUNDS));
    const r = await graphDelta(f.graph, "/d", null);
    expect([r.items.length, r.full, r.broken, r.deltaLink]).toEqual([2, true, undefined, "/d?t=9"]);
    expect(f.seen.map((s) => s.path)).toEqual(["/d", ...Array(READ_ROUNDS + 1).fill("/d?p=2")]);
    expect(f.waits).toEqual(Array(READ_ROUNDS).fill(1000));
    // throttled beyond that, cut off or failing on the service's side: the next read goes on there
    for (const answer of [{ status: 429 }, { status: 200, body: "<html>" }, { status: 502 }, { status: 0 }]) {
      const g = fake((q) => (q.path === "/d" ? page([{ id: 1 }], { "@odata.nextLink": "/d?p=2" }) : answer));
      const cut = await graphDelta(g.graph, "/d", null);
      expect([cut.items.length, cut.full, cut.broken, cut.deltaLink]).toEqual([1, false, true, "/d?p=2"]);
    }
    // a first page that fails, or a refusal, is the read's error
    await expect(graphDelta(fake(() => ({ status: 503 })).graph, "/d", "/d?p=2")).rejects.toMatchObject({ status: 503 });
    await expect(graphDelta(fake((q) => (q.path === "/d" ? page([{ id: 1 }], { "@odata.nextLink": "/d?p=2" }) : { status: 403 })).graph, "/d", null)).rejects.toMatchObject({ status: 403 });
  });

  it("a listing goes on from the page the service still throttles, without reading the pages before it again", async () => {
    let left = READ_ROUNDS;
    const f = fake((r) => (r.path === "/l?p=2" && left-- > 0 ? { status: 503, headers: { "retry-after": "2" } } : r.path === "/l" ? { body: { value: [1], "@odata.nextLink": "/l?p=2" } } : { body: { value: [2] } }));
    expect(await graphList(f.graph, "/l")).toEqual([1, 2]);
    expect(f.seen.filter((s) => s.path === "/l").length).toBe(1);
    expect(f.waits).toEqual(Array(READ_ROUNDS).fill(2000));
  });

  it("another 400, or a 410 of a first read, is an error", async () => {
    await expect(graphDelta(fake(() => ({ status: 400, body: { error: { code: "BadRequest", message: "bad $filter" } } })).graph, "/d", "/d?t=1")).rejects.toMatchObject({ status: 400 });
    await expect(graphDelta(fake(() => ({ status: 410 })).graph, "/d", null)).rejects.toBeInstanceOf(GraphError);
  });
});

describe("graphBatch", () => {
  const paths = Array.from({ length: 23 }, (_, i) => `/x/${i}`);
  const batchOf = (r: GraphRequest, status: (i: number) => number, headers: (i: number) => Record<string, string> = () => ({})) => ({
    body: { responses: (r.body as any).requests.map((q: any) => ({ id: q.id, status: status(Number(q.id)), headers: headers(Number(q.id)), body: { n: Number(q.id) } })) },
  });

  it("splits into batches of 20 and keeps the input order", async () => {
    const f = fake((r) => batchOf(r, () => 200));
    const out = await graphBatch<any>(f.graph, paths);
    expect(out.map((b) => b.n)).toEqual(paths.map((_, i) => i));
    expect(f.seen.map((s) => (s.body as any).requests.length)).toEqual([20, 3]);
  });

  it("each part carries the prefer values, since the outer request's headers do not reach it", async () => {
    const f = fake((r) => batchOf(r, () => 200));
    await graphBatch(f.graph, paths.slice(0, 1), { Prefer: 'outlook.timezone="UTC"' });
    expect((f.seen[0].body as any).requests[0].headers.prefer).toBe('IdType="ImmutableId", outlook.body-content-type="text", outlook.timezone="UTC"');
  });

  // answers by part and by how often that part was sent: a status list per part, 200 after it
  const byTry = (plan: (i: number) => number[], headers: (i: number) => Record<string, string> = () => ({})) => {
    const tries = new Map<number, number>();
    return (r: GraphRequest) => {
      if (r.path !== "/$batch") return { body: { single: r.path } };
      return batchOf(
        r,
        (i) => {
          const n = tries.get(i) ?? 0;
          tries.set(i, n + 1);
          return plan(i)[n] ?? 200;
        },
        headers,
      );
    };
  };

  it("waits once for the largest Retry-After, 2 s for a 429 without one, and sends the throttled parts again together", async () => {
    const f = fake(byTry((i) => (i === 1 ? [429] : i === 2 ? [503] : []), (i): Record<string, string> => (i === 2 ? { "Retry-After": "5" } : {})));
    const out = await graphBatch<any>(f.graph, paths.slice(0, 3));
    expect(out).toEqual([{ n: 0 }, { n: 1 }, { n: 2 }]);
    expect(f.waits).toEqual([5000]);
    expect(f.seen.map((s) => [s.path, (s.body as any).requests.map((q: any) => q.id).join()])).toEqual([["/$batch", "0,1,2"], ["/$batch", "1,2"]]);
    const g = fake(byTry((i) => (i === 0 ? [429] : [])));
    await graphBatch(g.graph, paths.slice(0, 2));
    expect(g.waits).toEqual([2000]);
  });

  it("a batch throttled as a whole is sent again after the wait", async () => {
    let first = true;
    const f = fake((r) => (first ? ((first = false), { status: 429, headers: { "retry-after": "3" } }) : batchOf(r, () => 200)));
    expect((await graphBatch<any>(f.graph, paths.slice(0, 2))).map((b) => b.n)).toEqual([0, 1]);
    expect(f.waits).toEqual([3000]);
  });

  it("a part still throttled after its tries is a problem; one that comes later is read", async () => {
    const problems: any[] = [];
    // throttled: as often as the service asks to wait; failing without a wait: four times
    const f = fake(byTry((i) => (i === 0 ? Array(PART_TRIES).fill(429) : i === 1 ? Array(PART_TRIES - 1).fill(503) : i === 2 ? Array(4).fill(500) : i === 3 ? [502, 502, 502] : []), (i): Record<string, string> => (i === 1 ? { "Retry-After": "1" } : {})));
    const out = await graphBatch<any>(f.graph, paths.slice(0, 5), undefined, problems);
    expect(out).toEqual([null, { n: 1 }, null, { n: 3 }, { n: 4 }]);
    expect(problems).toEqual([{ index: 2, status: 500 }, { index: 0, status: 429 }]);
    expect(f.seen.every((s) => s.path === "/$batch")).toBe(true);
  });

  // A storm: each part throttled on a share of its tries, on a clock that waits move on. Parts
  // never go singly nor before the wait their answer asked for, batches stay full while fresh
  // parts are left, and every part arrives.
  it.each([0.3, 0.5, 0.7])("in a storm of %s throttled parts every part arrives in batches, none before its wait", async (share) => {
    let now = 0;
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    const notBefore = new Map<number, number>();
    const early: number[] = [];
    const seen: GraphRequest[] = [];
    const graph: GraphHttp = {
      baseUrl: "https://graph.test/v1.0",
      origin: "https://graph.test",
      now: () => now,
      sleep: async (ms) => void (now += ms),
      request: async (r) => {
        seen.push(r);
        now += 10;
        const requests = (r.body as any).requests as { id: string }[];
        const responses = requests.map(({ id }) => {
          const i = Number(id);
          if (now < (notBefore.get(i) ?? 0)) early.push(i);
          if (random() < share) {
            notBefore.set(i, now + 1000);
            return { id, status: random() < 0.5 ? 429 : 503, headers: { "Retry-After": "1" } };
          }
          return { id, status: 200, headers: {}, body: { n: i } };
        });
        return { status: 200, headers: {}, body: { responses } };
      },
      uploadChunk: async () => ({ status: 500, headers: {}, body: null }),
    };
    const many = Array.from({ length: 300 }, (_, i) => `/x/${i}`);
    const out = await graphBatch<any>(graph, many);
    expect(out.filter((b) => b === null).length).toBeLessThanOrEqual(share >= 0.7 ? 30 : 1);
    expect(out.every((b, i) => b === null || b.n === i)).toBe(true);
    expect(early).toEqual([]);
    expect(seen.every((s) => s.path === "/$batch" && (s.body as any).requests.length <= 20)).toBe(true);
    // the fresh parts go at full speed: the first 15 batches are full
    expect(seen.slice(0, 15).map((s) => (s.body as any).requests.length)).toEqual(Array(15).fill(20));
  });

  it("reports failures other than 404, 429 and 5xx; records every status", async () => {
    const problems: any[] = [];
    const statuses: number[] = [];
    const f = fake((r) => batchOf(r, (i) => [200, 404, 403, 400][i]));
    const out = await graphBatch(f.graph, paths.slice(0, 4), undefined, problems, statuses);
    expect(out.map((b) => b !== null)).toEqual([true, false, false, false]);
    expect(problems).toEqual([{ index: 2, status: 403 }, { index: 3, status: 400 }]);
    expect(statuses).toEqual([200, 404, 403, 400]);
  });
});

it("GraphError keeps the method and path only, never headers", async () => {
  const f = fake(() => ({ status: 403, body: { error: { code: "Forbidden", message: "Nope" } } }));
  const e = await graphGet(f.graph, "/me/messages?$top=1", { authorization: "Bearer secret" }).catch((x) => x);
  expect(e).toMatchObject({ status: 403, code: "Forbidden", message: "Nope", request: { method: "GET", path: "/me/messages" } });
  expect(JSON.stringify(e)).not.toContain("secret");
  const bare = await graphGet(fake(() => ({ status: 502 })).graph, "/me").catch((x) => x);
  expect([bare.code, bare.message]).toEqual(["502", "Graph 502"]);
});

it("an empty search text returns nothing without a request; quotes and backslashes become blanks", async () => {
  const f = fake(() => ({ body: { value: [{ id: "1", subject: "S", from: { emailAddress: { address: "a@b.test" } }, receivedDateTime: "2026-01-01T00:00:00Z", webLink: "w" }] } }));
  expect(await searchMailbox(f.graph, { base: "/me" }, ' " \\ ')).toEqual([]);
  expect(f.seen).toEqual([]);
  const hits = await searchMailbox(f.graph, { base: "/me" }, 'Dach "rot"');
  expect(f.seen[0].path).toBe(`/me/messages?$search=${encodeURIComponent('"Dach  rot"')}&$top=25&$select=id,subject,from,receivedDateTime,webLink`);
  expect(hits).toEqual([{ id: "1", subject: "S", from: "a@b.test", at: "2026-01-01T00:00:00Z", webLink: "w" }]);
});

describe("mergeByTime", () => {
  const day = 86400_000;
  const now = 100 * day;
  it.each<[string, any, any, any]>([
    ["the newer entry wins", { a: { v: 1, at: 5 } }, { a: { v: 2, at: 4 } }, { a: { v: 1, at: 5 } }],
    ["mine wins a tie", { a: { v: 1, at: 5 } }, { a: { v: 2, at: 5 } }, { a: { v: 2, at: 5 } }],
    ["keys of one side stay", { a: { v: 1, at: 1 } }, { b: { v: 2, at: 1 } }, { a: { v: 1, at: 1 }, b: { v: 2, at: 1 } }],
    ["an old deletion is dropped", { a: { deleted: true, at: now - 61 * day } }, {}, {}],
    ["a recent deletion stays", {}, { a: { deleted: true, at: now - 59 * day } }, { a: { deleted: true, at: now - 59 * day } }],
    ["ISO times compare as times", { a: { v: 1, at: "2026-01-02T00:00:00Z" } }, { a: { v: 2, at: "2026-01-01T00:00:00Z" } }, { a: { v: 1, at: "2026-01-02T00:00:00Z" } }],
    ["a damaged stored document counts as none", null, { a: { v: 1, at: 1 }, format: 2 }, { a: { v: 1, at: 1 }, format: 2 }],
  ])("%s", (_n, theirs, mine, want) => expect(mergeByTime(theirs, mine, now)).toEqual(want));
});
