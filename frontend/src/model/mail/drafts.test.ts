import { describe, expect, it, vi } from "vitest";

import { installMemoryStorage } from "../../test/memoryStorage";
import { useFixedDate, workspace } from "../../test/workspace";
import { createDraftSaver, restoreJournalDrafts } from "./drafts";
import { mirrored } from "../../frame/mirror";
import { JOURNAL_KEY, mergeDraftJournal, readDraftJournal, restorable, type JournalEntry } from "./journal";
import type { DraftInput } from "./ops";
import type { Mail } from "./records";

useFixedDate(new Date(2026, 2, 2, 8, 0));

const input: DraftInput = { mailboxId: "mb1", from: { name: "Anna Berg", email: "anna@berg.example" }, to: [{ name: "", email: "kunde@x.example" }], subject: "Angebot", body: "Hallo" };

describe("the draft saver", () => {
  it("journals at once and saves into the state 300 ms after the last change", async () => {
    const storage = installMemoryStorage();
    const w = workspace();
    let persisted!: () => void;
    const saver = createDraftSaver({ storage: localStorage, target: w.store, persisted: () => new Promise<void>((r) => (persisted = r)) });
    const id = saver.change(input);
    saver.change({ ...input, id, body: "Hallo Welt" });
    expect(readDraftJournal(localStorage)[id].draft.body).toBe("Hallo Welt");
    vi.advanceTimersByTime(299);
    expect(w.get().mails).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(w.get().mails).toMatchObject([{ id, body: "Hallo Welt", isDraft: true, folderId: "mb1:drafts" }]);
    // saving a draft is nothing to undo
    expect(w.store.canUndo()).toBe(false);
    expect(storage.get(JOURNAL_KEY)).toContain(id);
    persisted();
    await Promise.resolve();
    await Promise.resolve();
    expect(readDraftJournal(localStorage)).toEqual({});
  });

  it("brings back a draft typed just before a crash", async () => {
    installMemoryStorage();
    const before = workspace();
    const saver = createDraftSaver({ storage: localStorage, target: before.store, persisted: () => new Promise(() => {}) });
    const id = saver.change({ ...input, body: "Hallo, wie besprochen" });
    vi.advanceTimersByTime(100); // the page dies here: the state never saw the draft
    const after = workspace();
    expect(restoreJournalDrafts(localStorage, after.store)).toBe("Ein Entwurf wurde wiederhergestellt.");
    expect(after.get().mails).toMatchObject([{ id, body: "Hallo, wie besprochen", isDraft: true, folderId: "mb1:drafts" }]);
    // a second start finds it identical in the state and drops the entry
    expect(restoreJournalDrafts(localStorage, after.store)).toBeNull();
    expect(readDraftJournal(localStorage)).toEqual({});
  });

  it("brings back a draft from the disk when the page's own storage died with the process", async () => {
    const files = new Map<string, string>();
    const disk = { all: async () => Object.fromEntries(files), put: async (k: string, v: string | null) => void (v === null ? files.delete(k) : files.set(k, v)) };
    installMemoryStorage();
    const before = workspace();
    const saver = createDraftSaver({ storage: mirrored(localStorage, disk), target: before.store, persisted: () => new Promise(() => {}) });
    const id = saver.change({ ...input, body: "Kranwagen am Dienstag" });
    await Promise.resolve();
    installMemoryStorage();
    const after = workspace();
    const storage = mirrored(localStorage, disk);
    mergeDraftJournal(storage, await storage.fromDisk(JOURNAL_KEY));
    expect(restoreJournalDrafts(storage, after.store)).toBe("Ein Entwurf wurde wiederhergestellt.");
    expect(after.get().mails).toMatchObject([{ id, body: "Kranwagen am Dienstag", isDraft: true }]);
  });

  it("takes from the disk's journal only what is newer than the page's", () => {
    installMemoryStorage();
    const e = (key: string, at: string, body: string) => ({ key, at, me: "u1", mode: "real", owner: "main", draft: { id: key, body } as Mail });
    localStorage.setItem(JOURNAL_KEY, JSON.stringify({ m1: e("m1", "2026-03-02T07:30:00.000Z", "neu"), m2: e("m2", "2026-03-02T07:00:00.000Z", "alt") }));
    const disk = { m1: e("m1", "2026-03-02T07:20:00.000Z", "älter"), m2: e("m2", "2026-03-02T07:10:00.000Z", "neuer"), m3: e("m3", "2026-03-02T07:00:00.000Z", "nur hier"), bad: { key: "bad" } };
    mergeDraftJournal(localStorage, JSON.stringify(disk));
    const j = readDraftJournal(localStorage);
    expect(Object.fromEntries(Object.entries(j).map(([k, v]) => [k, v.draft.body]))).toEqual({ m1: "neu", m2: "neuer", m3: "nur hier" });
    // a damaged text on the disk changes nothing
    mergeDraftJournal(localStorage, "{nicht json");
    expect(readDraftJournal(localStorage)).toEqual(j);
  });

  it("keeps a 6 MB attachment through a full page storage and a crash", () => {
    installMemoryStorage();
    // the page storage's quota, as the browser has it
    const quota = {
      getItem: (k: string) => localStorage.getItem(k),
      setItem: (k: string, v: string) => {
        if (v.length > 5_000_000) throw new DOMException(`'${k}' exceeded the quota`, "QuotaExceededError");
        localStorage.setItem(k, v);
      },
    };
    const before = workspace();
    const saver = createDraftSaver({ storage: quota, target: before.store, persisted: () => new Promise(() => {}) });
    const content = "A".repeat(8_000_000);
    const id = saver.change({ ...input, attachments: [{ id: "att1", name: "Plan.pdf", mime: "application/pdf", size: 6_000_000, content }] });
    expect(before.get().mails[0].attachments[0].content).toBe(content);
    saver.change({ ...input, id, body: "Hallo, anbei der Plan", attachments: [{ id: "att1", name: "Plan.pdf", mime: "application/pdf", size: 6_000_000, content }] });
    expect(readDraftJournal(quota)[id].draft.attachments[0]).toEqual({ id: "att1", name: "Plan.pdf", mime: "application/pdf", size: 6_000_000 });
    // the page dies before the text's save: the text comes from the journal, the bytes from the state
    const after = workspace({ mails: before.get().mails });
    expect(restoreJournalDrafts(quota, after.store)).toBe("Ein Entwurf wurde wiederhergestellt.");
    expect(after.get().mails).toMatchObject([{ id, body: "Hallo, anbei der Plan", attachments: [{ id: "att1", content }] }]);
  });

  it("flushes on demand, as leaving the page does", () => {
    installMemoryStorage();
    const w = workspace();
    const saver = createDraftSaver({ storage: localStorage, target: w.store, persisted: async () => {} });
    saver.change(input);
    expect(saver.pending()).toBe(true);
    saver.flush();
    expect(w.get().mails).toHaveLength(1);
    expect(saver.pending()).toBe(false);
  });
});

describe("restorable", () => {
  const draft = { id: "m1", mailboxId: "mb1", folderId: "mb1:drafts", conversationId: "c", direction: "out", from: input.from, to: input.to, subject: "Angebot", body: "Hallo", date: "2026-03-02T07:00:00.000Z", savedAt: "2026-03-02T07:00:00.000Z", read: true, done: false, flagged: false, attachments: [], isDraft: true } as Mail;
  const entry = (over: Partial<JournalEntry> = {}, d: Partial<Mail> = {}): JournalEntry => ({ key: "m1", at: "2026-03-02T07:30:00.000Z", me: "u1", mode: "real", owner: "main", draft: { ...draft, body: "Hallo Welt", ...d }, ...over });
  it.each<[string, Partial<Mail> | null, JournalEntry, "restore" | "settled" | "kept"]>([
    ["missing in the state", null, entry(), "restore"],
    ["older in the state", {}, entry(), "restore"],
    ["sent meanwhile", { isDraft: undefined }, entry(), "settled"],
    ["newer in the state", { savedAt: "2026-03-02T07:45:00.000Z" }, entry(), "settled"],
    ["identical", {}, entry({}, { body: "Hallo" }), "settled"],
    ["another recipient is a change", {}, entry({}, { body: "Hallo", to: [{ name: "", email: "b@x.example" }] }), "restore"],
    ["another user's", null, entry({ me: "u2" }), "kept"],
    ["another mode's", null, entry({ mode: "demo" }), "kept"],
  ])("%s", (_n, inState, e, want) => {
    const w = workspace(inState ? { mails: [{ ...draft, ...inState }] } : {});
    const r = restorable(w.get(), { m1: e }, "real");
    expect(r.restore.length ? "restore" : r.settled.length ? "settled" : "kept").toBe(want);
  });
});
