// An assignment's undo, from every place that offers one in a toast, says the assignment is
// reverted, in both languages, and brings the conversation's project back.
import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../../frame/texts/texte";
import { getUI, resetUI } from "../../frame/ui";
import { assignProjectOp } from "../../model/mail/ops";
import { emptyState, getState, startReal } from "../../state/store";
import { rowOffer } from "../projects/rowdrops";
import { act } from "./actions";

const mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [], subject: "Dach", body: "", date: "2026-03-01T09:00:00Z", read: false, done: false, flagged: false, attachments: [] };
const projects = [{ id: "p1", name: "Halle" }, { id: "p2", name: "Kita" }];

beforeEach(() => {
  resetUI();
  startReal({ ...emptyState(), me: "u1", doraduza: projects, mails: [mail], conversations: { c1: "p2" } } as never);
});

const lastToast = () => getUI().toasts.at(-1)!;
const drop = (projectId: string) => rowOffer({ getAttribute: () => projectId } as never, { kind: "mail", items: [{ id: "m1" }], copy: false } as never, { x: 0, y: 0 })!.run!({ kind: "mail", items: [{ id: "m1" }], copy: false } as never);

describe("an assignment's undo", () => {
  it.each([
    ["assigned in the reading pane or by a swipe", () => void act(assignProjectOp, { conversationId: "c1", projectId: "p1" })],
    ["removed in the reading pane", () => void act(assignProjectOp, { conversationId: "c1", projectId: null })],
    ["dropped on a project in the sidebar", () => void drop("p1")],
  ])("%s", async (_where, assign) => {
    for (const [lang, said] of [["de", "Zuordnung zurückgenommen"], ["en", "Assignment reverted"]] as const) {
      await applyLanguage(lang);
      assign();
      expect(getState().conversations.c1).not.toBe("p2");
      const offered = lastToast();
      offered.action!.run();
      expect([getState().conversations.c1, lastToast().text]).toEqual(["p2", said]);
      // a second press changes nothing and says nothing more
      const shown = lastToast().id;
      offered.action!.run();
      expect(lastToast().id).toBe(shown);
    }
  });
});
