// Every way to take back a sent mail asks the one outbound queue: the main window's undo, and a
// project window's, which the main window answers; a mail whose send has begun (or may have,
// after a reload) or has left stays sent.
import { afterEach, describe, expect, it, vi } from "vitest";

import { workspace } from "../../test/workspace";
import { sendMailOp } from "./ops";
import { lendSendQueue } from "./sendhold";
import { cancelHere, takeBack } from "./takeback";

const where = vi.hoisted(() => ({ binding: null as unknown, main: null as null | ((id: string) => unknown) }));
vi.mock("../../frame/route", async (real) => ({ ...(await real<object>()), windowBinding: () => where.binding }));
vi.mock("../../windows", () => ({ askMainWindow: async (_call: string, id: string) => where.main!(id) }));

afterEach(() => {
  lendSendQueue(null);
  where.binding = null;
});

const sent = () => {
  const w = workspace({
    mailboxes: [{ id: "mb1", kind: "personal", name: "Anna", address: "anna@berg.example" }],
    mailFolders: ["sent", "drafts"].map((k) => ({ id: `mb1:${k}`, mailboxId: "mb1", parentId: null, name: k, kind: k })),
    mails: [{ id: "m1", mailboxId: "mb1", folderId: "mb1:drafts", conversationId: "c1", direction: "out", from: { name: "Anna", email: "anna@berg.example" }, to: [{ name: "Ben", email: "ben@berg.example" }], subject: "Termin", body: "", date: "2026-03-01T08:00:00Z", read: true, done: false, flagged: false, attachments: [], isDraft: true }] as never,
  });
  w.run(sendMailOp, { id: "m1" });
  return w;
};

describe("taking back a sent mail", () => {
  it.each([
    ["waiting in the queue", [{ key: "mail.send:m1" }], "cancelled"],
    ["begun", [{ key: "mail.send:m1", started: true }], "late"],
    ["begun before a reload, to be checked", [{ key: "mail.send:m1", unknown: true }], "late"],
    ["sent and gone from the queue", [], "late"],
  ] as const)("its send %s: the main window and a project window get the same answer", async (_what, ops, want) => {
    for (const window of ["main", "project"]) {
      const w = sent();
      // sent a minute ago: past the delay, so only the queue's entry can hold it
      w.store.mutate("earlier", (d) => void (d.mails[0].sendAt = new Date(Date.now() - 60_000).toISOString()));
      lendSendQueue({ ops: () => ops, delayMs: 10_000 });
      where.binding = window === "project" ? { label: "bereich:p1" } : null;
      where.main = (id) => cancelHere(id, w.store);
      expect([window, await takeBack("m1", w.store)]).toEqual([window, want]);
      expect(!!w.get().mails[0].isDraft).toBe(want === "cancelled");
    }
  });

  it("a mail delivered (its send mark cleared) stays sent without any queue", async () => {
    const w = sent();
    w.store.mutate("sent", (d) => void delete (d.mails[0] as { sendAt?: string }).sendAt);
    expect(await takeBack("m1", w.store)).toBe("late");
    expect(w.get().mails[0].folderId).toBe("mb1:sent");
  });
});
