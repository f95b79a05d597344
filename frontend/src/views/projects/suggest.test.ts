import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { contextSuggestion, mailSuggestion } from "./suggest";

function state(over: Partial<AppState>): AppState {
  return { ...emptyState(), ...over } as AppState;
}
const mail = (id: string, conv: string, from: string, at: string) => ({ id, conversationId: conv, from: { address: from, name: "Eva" }, receivedAt: at });

describe("mail suggestion", () => {
  const contacts = [{ id: "c1", email: "eva@kunde.de", name: "Eva", projectIds: ["p1"] }];
  it("a contact role beats membership and earlier mails", () => {
    const s = state({
      contacts,
      doraduza: [
        { id: "p1", name: "A", roles: [] },
        { id: "p2", name: "B", roles: [{ key: "bauherr", label: "Bauherr", contactIds: ["c1"], personIds: [] }] },
      ],
      mails: [mail("m1", "k1", "eva@kunde.de", "2026-12-01")],
    });
    const r = mailSuggestion(s, "k1");
    expect(r?.id).toBe("p2");
    expect(r?.why).toContain("Eva ist Bauherr in diesem Projekt");
  });
  it("two projects tied on points give no suggestion", () => {
    const s = state({
      contacts: [{ id: "c1", email: "eva@kunde.de", name: "Eva", projectIds: ["p1", "p2"] }],
      doraduza: [
        { id: "p1", name: "A", roles: [] },
        { id: "p2", name: "B", roles: [] },
      ],
      mails: [mail("m1", "k1", "eva@kunde.de", "2026-12-01")],
    });
    expect(mailSuggestion(s, "k1")).toBeNull();
  });
  it("earlier conversations count at most three", () => {
    const mails = [mail("m0", "k0", "eva@kunde.de", "2026-12-05")];
    for (let i = 1; i <= 5; i++) mails.push(mail(`m${i}`, `k${i}`, "eva@kunde.de", `2026-11-0${i}`));
    const s = state({ contacts, doraduza: [{ id: "p1", name: "A", roles: [] }, { id: "p3", name: "C", roles: [] }], mails, conversations: { k1: "p3", k2: "p3", k3: "p3", k4: "p3", k5: "p3" } });
    // p1: +2 as the contact's project; p3: min(5, 3) = 3
    expect(mailSuggestion(s, "k0")?.id).toBe("p3");
  });
});

describe("context suggestion", () => {
  it("the running activity wins over an event going on", () => {
    const now = new Date("2026-12-17T10:00:00Z");
    const events = [{ id: "e", projectId: "p2", title: "Baubesprechung", start: "2026-12-17T09:30:00Z", end: "2026-12-17T11:00:00Z" }];
    expect(contextSuggestion(state({ events }), now)?.id).toBe("p2");
    expect(contextSuggestion(state({ events, activities: [{ id: "a", projectId: "p1", start: "2026-12-17T08:00:00Z" }] }), now)?.id).toBe("p1");
    expect(contextSuggestion(state({ events: [{ ...events[0], allDay: true }] }), now)).toBeNull();
  });
});
