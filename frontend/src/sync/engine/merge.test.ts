import { produce } from "immer";
import { expect, it } from "vitest";

import { createStateStore, emptyState, type AppState } from "../../state/store";
import { applySnapshot } from "../apply";
import type { Capabilities } from "../graph/capabilities";
import { idFromGraph } from "../graph/ids";
import type { MailboxRead } from "../graph/mailbox";
import type { Snapshot } from "../graph/pull";
import { mergeInSlices } from "./merge";

const msg = (i: number, over: Record<string, unknown> = {}) => ({ id: `g${i}`, conversationId: `c${i}`, subject: `Anfrage ${i}`, from: { emailAddress: { address: "kunde@x.test" } }, receivedDateTime: "2026-12-10T08:00:00Z", body: { contentType: "text", content: "Hallo" }, ...over });
const snapOf = (items: object[], removed: { id: string }[] = []): Snapshot => ({
  at: Date.parse("2026-12-17T10:00:00Z"),
  caps: { kind: "work" } as Capabilities,
  me: { id: "e-anna", displayName: "Anna Berg", mail: "anna@firma.test" },
  mailboxes: [
    {
      base: "/me",
      kind: "personal",
      address: "anna@firma.test",
      folders: [{ id: "g-inbox", displayName: "Posteingang", parentFolderId: "root", wellKnown: "inbox" }],
      messages: { "g-inbox": { items, removed, deltaLink: "", full: true } },
      windowStart: "2026-11-17T00:00:00Z",
      windowDays: 30,
      categories: null,
      workingHours: null,
    } as MailboxRead,
  ],
  limited: [],
});

// A store that counts its external changes; `edit` runs before the given slice as a person's edit.
function storeWith(state: AppState, edit?: { at: number; run: (d: AppState) => void; ref: () => string }) {
  const store = createStateStore();
  store.startWith({ kind: "none" }, null);
  store.startReal(state);
  let slices = 0;
  const pending = new Set<string>();
  const hooks = {
    applyExternal: (recipe: (d: AppState) => void) => {
      slices += 1;
      store.applyExternal(recipe as never);
    },
    pending: async () => {
      if (edit && slices === edit.at) {
        store.mutate("edit", (d) => edit.run(d as AppState));
        pending.add(edit.ref());
      }
      return pending;
    },
  };
  return { store, hooks, slices: () => slices };
}

const whole = (state: AppState, snap: Snapshot) => produce(state, (d) => void applySnapshot(d as AppState, snap, {}));

it("merges a pull in slices to the state of one merge, mail by mail when a slice has no time", async () => {
  const base = whole(emptyState(), snapOf([0, 1, 2, 3].map((i) => msg(i))));
  // a second pull changes one, adds three and no longer lists one of a full read
  const snap = snapOf([msg(0), msg(1, { subject: "Neu" }), msg(2), msg(4), msg(5), msg(6)]);
  const { store, hooks, slices } = storeWith(base);
  const r = await mergeInSlices(hooks, snap, {}, 0);
  const one = whole(base, snap);
  expect(store.getState().mails).toEqual(one.mails);
  expect(store.getState().mails.map((m) => m.subject)).toEqual(["Anfrage 0", "Neu", "Anfrage 2", "Anfrage 4", "Anfrage 5", "Anfrage 6"]);
  expect(slices()).toBeGreaterThanOrEqual(4);
  expect(r?.newInbox).toEqual(["c4", "c5", "c6"]);
  // an unchanged pull is sliced as well
  const before = slices();
  await mergeInSlices(hooks, snap, {}, 0);
  expect(slices() - before).toBeGreaterThanOrEqual(6);
  expect(store.getState().mails).toEqual(one.mails);
});

it("reads the positions of many held mails over slices of their own, to the state of one merge", async () => {
  const many = Array.from({ length: 1200 }, (_, i) => msg(i));
  const base = whole(emptyState(), snapOf(many));
  const snap = snapOf([...many.slice(0, 1199).map((m, i) => (i === 1100 ? { ...m, subject: "Neu" } : m)), msg(1300)]);
  const { store, hooks, slices } = storeWith(base);
  await mergeInSlices(hooks, snap, {}, 0);
  const one = whole(base, snap);
  expect(store.getState().mails).toEqual(one.mails);
  expect([store.getState().mails.length, store.getState().mails[1100].subject]).toEqual([1200, "Neu"]);
  // a slice a mail, and the first ones to read the 1,200 positions
  expect(slices()).toBeGreaterThanOrEqual(1200 + 2);
});

it("an edit made between two slices stands, and conflict marks stay", async () => {
  const base = produce(whole(emptyState(), snapOf([0, 1, 2].map((i) => msg(i)))), (d) => {
    d.mails[0].graph.conflict = { at: "2026-12-17T09:00:00Z", text: "412" };
  });
  const id2 = idFromGraph("m", "g2");
  const { store, hooks } = storeWith(base, { at: 1, run: (d) => void (d.mails.find((m) => m.id === id2)!.subject = "Meins"), ref: () => id2 });
  await mergeInSlices(hooks, snapOf([msg(0, { subject: "Von dort" }), msg(1, { subject: "Von dort" }), msg(2, { subject: "Von dort" })]), {}, 0);
  const s = store.getState();
  expect(s.mails.map((m) => m.subject)).toEqual(["Von dort", "Von dort", "Meins"]);
  expect(s.mails[0].graph.conflict).toEqual({ at: "2026-12-17T09:00:00Z", text: "412" });
});

it("merges the plans of known projects plan by plan, to the state of one merge", async () => {
  const plan = (n: number, titles: string[]) => ({ plan: { id: `plan${n}`, title: `Haus ${n}` }, buckets: [{ id: `b${n}`, name: "Offen", orderHint: "a" }], tasks: titles.map((title, i) => ({ id: `t${n}-${i}`, bucketId: `b${n}`, title, orderHint: String(i) })), details: {} });
  const base = produce(emptyState(), (d) => {
    for (const n of [1, 2]) d.doraduza.push({ id: `p${n}`, name: `Haus ${n}`, memberIds: [], graph: { id: `doc${n}`, extra: { planId: `plan${n}` } } });
  });
  const first = { ...snapOf([]), planner: { read: "ok", plans: [plan(1, ["A", "B"]), plan(2, ["C"])] } } as Snapshot;
  const second = { ...snapOf([]), planner: { read: "ok", plans: [plan(1, ["A2"]), plan(2, ["C", "D"])] } } as Snapshot;
  const { store, hooks, slices } = storeWith(base);
  await mergeInSlices(hooks, first, {}, 0);
  const before = slices();
  await mergeInSlices(hooks, second, {}, 0);
  expect(slices() - before).toBeGreaterThanOrEqual(3);
  const one = whole(whole(base, first), second);
  expect(store.getState().tasks).toEqual(one.tasks);
  expect(store.getState().tasks.map((t) => [t.title, !!t.deleted])).toEqual([["A2", false], ["B", true], ["C", false], ["D", false]]);
});

it("merges the rest of the snapshot part by part, each its own change, to the state of one merge", async () => {
  const contact = (i: number, name: string) => ({ id: `k${i}`, "@odata.etag": name, displayName: name, emailAddresses: [{ address: `k${i}@bau.test` }] });
  const snap = { ...snapOf([]), contacts: [{ owner: "me", contacts: [contact(1, "Bauer"), contact(2, "Maurer")] }] } as Snapshot;
  const base = whole(emptyState(), snap);
  const next = { ...snap, contacts: [{ owner: "me", contacts: [contact(1, "Bauer GmbH"), contact(3, "Dachdecker")] }] } as Snapshot;
  // a person edits a contact once the mails and plans are in, while the rest is merged
  const kept = base.contacts.find((c) => c.name === "Maurer")!.id;
  const { store, hooks, slices } = storeWith(base, { at: 4, run: (d) => void (d.contacts.find((c) => c.id === kept)!.notes = "Meins"), ref: () => kept });
  await mergeInSlices(hooks, next, {}, 0);
  // the mailbox, the plans, and each part of the rest
  expect(slices()).toBeGreaterThanOrEqual(12);
  const names = store.getState().contacts.map((c) => [c.name, c.notes ?? ""]);
  expect(names).toEqual([["Bauer GmbH", ""], ["Maurer", "Meins"], ["Dachdecker", ""]]);
  // without the edit, the same as one merge
  const again = storeWith(base);
  await mergeInSlices(again.hooks, next, {}, 0);
  expect(again.store.getState().contacts).toEqual(whole(base, next).contacts);
});

it("merges a large plan over several slices, to the state of one merge", async () => {
  const titles = Array.from({ length: 120 }, (_, i) => `Aufgabe ${i}`);
  const read = { plan: { id: "plan1", title: "Haus 1" }, buckets: [{ id: "b1", name: "Offen", orderHint: "a" }], tasks: titles.map((title, i) => ({ id: `t-${i}`, bucketId: "b1", title, orderHint: String(1000 + i) })), details: {} };
  const base = produce(emptyState(), (d) => void d.doraduza.push({ id: "p1", name: "Haus 1", memberIds: [], graph: { id: "doc1", extra: { planId: "plan1" } } }));
  const snap = { ...snapOf([]), planner: { read: "ok", plans: [read] } } as Snapshot;
  const { store, hooks, slices } = storeWith(base);
  await mergeInSlices(hooks, snap, {}, 0);
  // the mailbox, three slices of the plan at least, and the rest
  expect(slices()).toBeGreaterThanOrEqual(1 + 3 + 15);
  expect(store.getState().tasks).toEqual(whole(base, snap).tasks);
  expect(store.getState().tasks).toHaveLength(120);
});
