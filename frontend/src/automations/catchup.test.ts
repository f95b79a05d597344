import { beforeEach, describe, expect, it, vi } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { apiWorkspace } from "../api/testing";
import type { GraphHttp, GraphRequest } from "../sync/graph/http";
import { saveFromCode } from "./definitions";
import { COUNTING_SHOWN_MS, cursorKey, cursorsOf, decide, graphMailSource, markId, onDecided, pauseCatchUp, pumpAll, resumeCatchUp, stateMailSource, waitingOf, type MailSource } from "./catchup";
import type { Run } from "./engine";
import { useGraphMock } from "../test/graphMock";

beforeEach(() => applyLanguage("en"));

const APPROVED = "2026-03-02T08:00:00.000Z";
const BOX = { id: "mb1", kind: "personal", name: "Ich", address: "ich@firma.de", ownerId: "u1" };

interface Msg {
  id: string;
  receivedDateTime: string;
  subject: string;
  from: string;
  parentFolderId?: string;
  isDraft?: boolean;
  changeKey: string;
  props: Record<string, string>;
}

// One mailbox as Graph keeps it: change keys checked on If-Match, a mark property per message.
function fakeMailbox(mails: Omit<Msg, "changeKey" | "props">[], o: { fail?: (req: GraphRequest) => number | null } = {}) {
  const msgs = new Map<string, Msg>(mails.map((m) => [m.id, { parentFolderId: "F-inbox", ...m, changeKey: "ck0", props: {} }]));
  let n = 0;
  const patches: string[] = [];
  const view = (m: Msg) => ({
    id: m.id,
    receivedDateTime: m.receivedDateTime,
    subject: m.subject,
    isDraft: !!m.isDraft,
    parentFolderId: m.parentFolderId,
    changeKey: m.changeKey,
    from: { emailAddress: { address: m.from, name: m.from } },
    conversationId: `c-${m.id}`,
    body: { contentType: "text", content: "Hallo" },
    toRecipients: [],
    singleValueExtendedProperties: Object.entries(m.props).map(([id, value]) => ({ id, value })),
  });
  const graph: GraphHttp = {
    baseUrl: "https://graph.test/v1.0",
    origin: "https://graph.test",
    now: () => Date.now(),
    sleep: async () => undefined,
    async request(req) {
      // let the two devices interleave
      await new Promise((r) => setTimeout(r, 0));
      const forced = o.fail?.(req);
      if (forced) return { status: forced, headers: {}, body: null };
      const [path, query = ""] = req.path.split("?");
      const q = new URLSearchParams(query);
      const method = req.method ?? "GET";
      let m: RegExpExecArray | null;
      if ((m = /^\/me\/mailFolders\/(\w+)$/.exec(path))) return { status: 200, headers: {}, body: { id: `F-${m[1]}` } };
      if (path === "/me/messages") {
        const since = /receivedDateTime ge (\S+)/.exec(q.get("$filter") ?? "")![1];
        const skip = Number(q.get("$skip") ?? 0);
        const all = [...msgs.values()].filter((x) => x.receivedDateTime >= since).sort((a, b) => a.receivedDateTime.localeCompare(b.receivedDateTime));
        const page = all.slice(skip, skip + Number(q.get("$top")));
        const next = skip + page.length < all.length ? `https://graph.test/v1.0/me/messages?${query.replace(/&\$skip=\d+/, "")}&$skip=${skip + page.length}` : undefined;
        return { status: 200, headers: {}, body: { value: page.map(view), ...(next ? { "@odata.nextLink": next } : {}) } };
      }
      if ((m = /^\/me\/messages\/([^/]+)$/.exec(path))) {
        const msg = msgs.get(decodeURIComponent(m[1]));
        if (!msg) return { status: 404, headers: {}, body: null };
        if (method === "GET") return { status: 200, headers: {}, body: view(msg) };
        const tag = req.headers?.["If-Match"];
        if (tag && tag !== `W/"${msg.changeKey}"`) return { status: 412, headers: {}, body: null };
        for (const p of (req.body as { singleValueExtendedProperties: { id: string; value: string }[] }).singleValueExtendedProperties) msg.props[p.id] = p.value;
        msg.changeKey = `ck${++n}`;
        patches.push(`${msg.id} ${Object.values(msg.props)[0]}`);
        return { status: 200, headers: {}, body: view(msg) };
      }
      return { status: 400, headers: {}, body: null };
    },
    async uploadChunk() {
      return { status: 400, headers: {}, body: null };
    },
  };
  return { graph, msgs, patches };
}

const at = (min: number) => new Date(Date.parse(APPROVED) + min * 60_000).toISOString();
const mailList = (count: number, from = 1) => Array.from({ length: count }, (_, i) => ({ id: `g${i + from}`, receivedDateTime: at(i + from), subject: `Mail ${i + from}`, from: "kunde@bau.de" }));

const CODE = `export const manifest = { id: "eingang", name: "Eingang", trigger: { event: "mail.received" }, permissions: ["mail.read"] };
export default async function (event, tn) { tn.log(event.mail.subject); }`;

// One device: a workspace with my mailbox and the mail automation approved at APPROVED.
async function device(code = CODE) {
  const w = apiWorkspace();
  w.store.mutate("box", (d) => {
    d.mailboxes.push(BOX);
    d.mailFolders.push({ id: "mb1:inbox", mailboxId: "mb1", parentId: null, name: "Posteingang", kind: "inbox", graph: { id: "F-inbox" } });
  });
  const saved = await saveFromCode(code, "personal", "u1", {}, w.store);
  if (!saved.ok) throw new Error(saved.problems.join());
  w.store.mutate("t", (d) => void ((d.personalSetup as any).u1.automations[0].updatedAt = APPROVED), { undoable: false });
  const runs = () => ((w.get().automationRuns as Run[] | undefined) ?? []).filter((r) => r.trigger !== "skip");
  return { ...w, runs, id: saved.id };
}

describe("mail catch-up", () => {
  it("runs each mail once when two devices catch up at the same time", async () => {
    const box = fakeMailbox(mailList(6));
    const [a, b] = [await device(), await device()];
    const now = () => new Date(at(30));
    const counts = await Promise.all([
      pumpAll({ on: a.store, source: graphMailSource(box.graph), device: "A", now }),
      pumpAll({ on: b.store, source: graphMailSource(box.graph), device: "B", now }),
    ]);
    // a device stopped by a busy claim takes up the rest on its next pass
    counts.push(await pumpAll({ on: b.store, source: graphMailSource(box.graph), device: "B", now }), await pumpAll({ on: a.store, source: graphMailSource(box.graph), device: "A", now }));
    const subjects = [...a.runs(), ...b.runs()].map((r) => r.logs[0]).sort();
    expect(subjects).toEqual(mailList(6).map((m) => m.subject).sort());
    expect(counts.reduce((x, y) => x + y)).toBe(6);
    expect([...box.msgs.values()].every((m) => /^done:run-/.test(m.props[markId(a.id)]))).toBe(true);
  });

  it("catches up after a gap from the approval on, and only once", async () => {
    const before = { id: "g0", receivedDateTime: at(-60), subject: "Vorher", from: "kunde@bau.de" };
    const own = { id: "g9", receivedDateTime: at(5), subject: "Eigene", from: "ich@firma.de" };
    const draft = { id: "g8", receivedDateTime: at(6), subject: "Entwurf", from: "kunde@bau.de", isDraft: true };
    const sent = { id: "g7", receivedDateTime: at(7), subject: "Gesendet", from: "kunde@bau.de", parentFolderId: "F-sentitems" };
    const box = fakeMailbox([before, ...mailList(3), own, draft, sent]);
    const a = await device();
    const src = graphMailSource(box.graph);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(3);
    expect(a.runs().map((r) => r.logs[0]).sort()).toEqual(["Mail 1", "Mail 2", "Mail 3"]);
    // the mails were added to the state for their runs
    expect(a.get().mails.map((m) => m.subject).sort()).toEqual(["Mail 1", "Mail 2", "Mail 3"]);
    const c = cursorsOf(a.get())[cursorKey(a.id, "mb1")];
    expect([c.since, c.boundary, c.status]).toEqual([at(3), ["g3"], "idle"]);
    // a mail at the cursor's very time that was not handled yet still runs
    box.msgs.set("g3b", { id: "g3b", receivedDateTime: at(3), subject: "Gleichzeitig", from: "x@y.de", parentFolderId: "F-inbox", changeKey: "ck0", props: {} });
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(1);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(0);
    expect(a.runs()).toHaveLength(4);
  });

  it("leaves the state as it was on a pass with nothing to do, and shows a count that takes its time", async () => {
    const a = await device();
    const src = graphMailSource(fakeMailbox(mailList(2)).graph);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(2);
    let changes = 0;
    const off = a.store.onStateChange(() => void changes++);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(0);
    off();
    expect(changes).toBe(0);
    let release = () => undefined as void;
    let asked = () => undefined as void;
    const counting = new Promise<void>((r) => (asked = r));
    const slow: MailSource = { ...src, pending: () => (asked(), new Promise((r) => (release = () => r([])))) };
    const status = () => cursorsOf(a.get())[cursorKey(a.id, "mb1")].status;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const pass = pumpAll({ on: a.store, source: slow, device: "A" });
      await counting;
      await vi.advanceTimersByTimeAsync(COUNTING_SHOWN_MS - 1);
      expect(status()).toBe("idle");
      await vi.advanceTimersByTimeAsync(1);
      expect(status()).toBe("counting");
      release();
      expect(await pass).toBe(0);
      expect(status()).toBe("idle");
    } finally {
      vi.useRealTimers();
    }
  });

  it("takes over a stale claim, leaves a fresh one, retries a changed mail once, and counts a gone one as finished", async () => {
    const box = fakeMailbox(mailList(3));
    const a = await device();
    const id = markId(a.id);
    box.msgs.get("g1")!.props[id] = `claim:B:${encodeURIComponent(at(-20))}`;
    box.msgs.get("g2")!.props[id] = `claim:B:${encodeURIComponent(at(25))}`;
    const src = graphMailSource(box.graph);
    const now = () => new Date(at(30));
    expect(await pumpAll({ on: a.store, source: src, device: "A", now })).toBe(1);
    expect(box.msgs.get("g2")!.props[id]).toMatch(/^claim:B:/);
    expect(cursorsOf(a.get())[cursorKey(a.id, "mb1")].since).toBe(at(1));
    // the mail changed since it was listed: 412, looked at again, claimed
    const pending = await src.pending(BOX as never, a.id, at(3));
    box.msgs.get("g3")!.changeKey = "other";
    expect(await src.claim(BOX as never, pending[0], a.id, "A", now())).toBe("claimed");
    const gone = fakeMailbox([], { fail: (r) => (r.method === "PATCH" ? 404 : null) });
    expect(await graphMailSource(gone.graph).claim(BOX as never, pending[0], a.id, "A", now())).toBe("finished");
  });

  it("holds 120 waiting mails as one decision, which skips them or runs them from a date on", async () => {
    const a = await device();
    const box = fakeMailbox(mailList(120));
    const src = graphMailSource(box.graph);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(0);
    const [w] = waitingOf(a.get());
    expect(w.preview).toMatchObject({ count: 120, oldest: at(1), newest: at(120), subjects: ["Mail 1", "Mail 2", "Mail 3", "Mail 4", "Mail 5"] });
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(0);
    expect(a.runs()).toHaveLength(0);
    let kicked = 0;
    onDecided(() => void kicked++);
    expect(decide(cursorKey(a.id, "mb1"), "from", { from: at(111), on: a.store })).toBe(true);
    onDecided(null);
    expect(kicked).toBe(1);
    expect(await pumpAll({ on: a.store, source: src, device: "A", sleep: async () => undefined })).toBe(10);

    const b = await device();
    expect(await pumpAll({ on: b.store, source: stateMailSource(b.store), device: "B" })).toBe(0);
    b.store.mutate("m", (d) => {
      for (let i = 1; i <= 60; i++) d.mails.push({ id: `m${i}`, mailboxId: "mb1", folderId: "mb1:inbox", conversationId: `c${i}`, direction: "in", from: { name: "", email: "k@b.de" }, to: [], subject: `M${i}`, body: "", date: at(i), read: false, done: false, flagged: false, attachments: [] });
    });
    expect(await pumpAll({ on: b.store, source: stateMailSource(b.store), device: "B" })).toBe(0);
    decide(cursorKey(b.id, "mb1"), "skip", { on: b.store });
    const skip = (b.get().automationRuns as Run[])[0];
    expect([skip.trigger, skip.subject]).toEqual(["skip", "60 mails skipped"]);
    expect(await pumpAll({ on: b.store, source: stateMailSource(b.store), device: "B" })).toBe(0);
    expect(b.runs()).toHaveLength(0);
  });

  it("pauses a catch-up after the mail under way and goes on from there at once when resumed", async () => {
    const a = await device();
    const box = fakeMailbox(mailList(6));
    const src = graphMailSource(box.graph);
    const key = cursorKey(a.id, "mb1");
    let claims = 0;
    const pausing: MailSource = {
      pending: (...x) => src.pending(...x),
      finish: (...x) => src.finish(...x),
      record: (...x) => src.record(...x),
      claim: async (...x) => {
        const r = await src.claim(...x);
        if (++claims === 2) pauseCatchUp(key, a.store);
        return r;
      },
    };
    expect(await pumpAll({ on: a.store, source: pausing, device: "A" })).toBe(2);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(0);
    let kicked = 0;
    onDecided(() => void kicked++);
    expect(resumeCatchUp(key, a.store)).toBe(true);
    onDecided(null);
    expect([kicked, resumeCatchUp(key, a.store)]).toEqual([1, false]);
    expect(await pumpAll({ on: a.store, source: src, device: "A" })).toBe(4);
    expect(a.runs().map((r) => r.logs[0]).sort()).toEqual(mailList(6).map((m) => m.subject).sort());
  });

  // with many other mails held the list is indexed a slice at a time, while the pull changes it
  it.each([0, 9_000])("reads from the mailbox only the mails the state lacks and adds each once, also when the pull brings them meanwhile (%i other mails held)", async (others) => {
    const a = await device();
    const box = fakeMailbox(mailList(5));
    const held = (id: string, subject: string) => ({ id: `m-${id}`, mailboxId: "mb1", folderId: "mb1:inbox", conversationId: `c-${id}`, direction: "in", from: { name: "", email: "kunde@bau.de" }, to: [], subject, body: "", date: at(1), read: false, done: false, flagged: false, attachments: [], graph: { id } });
    a.store.mutate("m", (d) => void d.mails.push(...Array.from({ length: others }, (_, i) => held(`x${i}`, `Alt ${i}`)), held("g1", "Mail 1")), { undoable: false });
    const src = graphMailSource(box.graph);
    const read: string[] = [];
    const counting: MailSource = {
      ...src,
      // the pull merges the third mail once the catch-up listed it
      pending: async (...x) => {
        const out = await src.pending(...x);
        a.store.mutate("m", (d) => void d.mails.push(held("g3", "Mail 3")), { undoable: false });
        return out;
      },
      finish: (...x) => src.finish(...x),
      claim: (...x) => src.claim(...x),
      record: async (b, m, s) => {
        read.push(m.id);
        const rec = await src.record(b, m, s);
        // and the fourth while the catch-up reads it
        if (m.id === "g4") a.store.mutate("m", (d) => void d.mails.push(held("g4", "Mail 4")), { undoable: false });
        return rec;
      },
    };
    expect(await pumpAll({ on: a.store, source: counting, device: "A" })).toBe(5);
    expect(read).toEqual(["g2", "g4", "g5"]);
    expect(a.get().mails.length).toBe(others + 5);
    expect(a.get().mails.slice(others).map((m) => [m.graph?.id, m.subject])).toEqual([["g1", "Mail 1"], ["g3", "Mail 3"], ["g4", "Mail 4"], ["g2", "Mail 2"], ["g5", "Mail 5"]]);
    expect(a.runs().map((r) => r.logs[0])).toEqual(["Mail 5", "Mail 4", "Mail 3", "Mail 2", "Mail 1"]);
  });

  it("runs a mail.assigned automation only for mails whose conversation has a project", async () => {
    const a = await device(CODE.replace("mail.received", "mail.assigned"));
    const box = fakeMailbox(mailList(2));
    a.store.mutate("p", (d) => void (d.conversations["c-g2"] = a.projectId));
    expect(await pumpAll({ on: a.store, source: graphMailSource(box.graph), device: "A" })).toBe(1);
    expect(a.runs().map((r) => r.logs[0])).toEqual(["Mail 2"]);
  });
});

describe("mail catch-up against the mock Graph", () => {
  const mock = useGraphMock();
  const ANNA = { ...BOX, address: "anna@firma.test" };

  // 60 new mails: more than wait for a decision, on two pages of the listing
  it.each([
    ["whole", {}, "waiting", 60],
    ["with its second page cut off or not JSON", { seed: 5, brokenPages: 1 }, "error", undefined],
  ])("counts a listing %s before it runs anything", async (_n, hostile, status, count) => {
    await mock.server.control("POST", "seed", { reset: true, users: [{ id: "u-anna", displayName: "Anna", mail: ANNA.address }] });
    await mock.server.control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count: 60, template: { subject: "Anfrage {i}", receivedDateTime: at(10), from: { emailAddress: { name: "Kunde", address: "kunde{i}@extern.test" } } } });
    const a = await device();
    a.store.mutate("box", (d) => void (d.mailboxes[0].address = ANNA.address), { undoable: false });
    await mock.server.control("POST", "hostile", hostile);
    try {
      expect(await pumpAll({ on: a.store, source: graphMailSource(mock.client(ANNA.address)), device: "A", now: () => new Date(at(30)) })).toBe(0);
    } finally {
      await mock.server.control("POST", "hostile", {});
    }
    const c = cursorsOf(a.get())[cursorKey(a.id, "mb1")];
    expect([c.status, c.preview?.count, c.progress]).toEqual([status, count, undefined]);
    // nothing claimed, nothing run
    expect((await mock.server.control<{ method: string }[]>("GET", "log")).filter((r) => r.method === "PATCH")).toEqual([]);
    expect(a.runs()).toHaveLength(0);
  });
});
