import { describe, expect, it } from "vitest";

import type { AppState } from "../../state/store";
import { emptyState } from "../../state/store";
import { idFromGraph } from "../graph/ids";
import { extProp } from "../graph/mailbox";
import type { Snapshot } from "../graph/pull";
import { applyContacts } from "./contacts";

const props = (id?: string, projects?: string) => [...(id ? [{ id: extProp("TolvenarId"), value: id }] : []), ...(projects ? [{ id: extProp("TolvenarProject"), value: projects }] : [])];
const remote = (id: string, more: Record<string, unknown> = {}) => ({ id, "@odata.etag": `W/"${id}-1"`, displayName: "Eva Nord", emailAddresses: [{ address: "eva@nord.example" }], businessPhones: ["+49 1"], mobilePhone: "0171", businessAddress: { street: "Weg 1", postalCode: "80331", city: "München" }, ...more });

function apply(state: AppState, lists: Snapshot["contacts"], pending = new Set<string>()) {
  const changes: Record<string, number> = {};
  applyContacts(state, { at: 0, contacts: lists } as Snapshot, pending, "2026-12-17T10:00:00.000Z", (c) => void (changes[c] = (changes[c] ?? 0) + 1));
  return changes;
}

describe("contacts of the pull", () => {
  it("reads fields, keeps the local id from the property, derives one otherwise, owner for my mailbox", () => {
    const s = emptyState();
    s.me = "u1";
    apply(s, [
      { owner: "me", contacts: [remote("g1", { companyName: "Praxis", personalNotes: " n ", singleValueExtendedProperties: props("c-local1", "p1,p2") })] },
      { owner: "Buero@Firma.test", contacts: [remote("g2", { displayName: "Karl" })] },
    ]);
    expect(s.contacts).toEqual([
      expect.objectContaining({ id: "c-local1", name: "Eva Nord", organization: "Praxis", notes: "n", phones: ["+49 1", "0171"], address: "Weg 1, 80331 München", projectIds: ["p1", "p2"], ownerId: "u1", status: "confirmed", graph: { id: "g1", etag: 'W/"g1-1"', extra: { mailbox: "me" } } }),
      expect.objectContaining({ id: idFromGraph("c", "g2"), name: "Karl", graph: expect.objectContaining({ extra: { mailbox: "buero@firma.test" } }) }),
    ]);
    expect(s.contacts[1].ownerId).toBeUndefined();
  });

  it("updates a changed contact, leaves a pending one, removes one Graph no longer returns from roles too", () => {
    const s = emptyState();
    s.contacts = [
      { id: "c-a", name: "Alt", emails: [], phones: [], status: "confirmed", projectIds: [], source: "manual", createdAt: "x", organization: "Weg", graph: { id: "g1", etag: "old", extra: { mailbox: "me" } } },
      { id: "c-b", name: "Bleibt", emails: [], phones: [], graph: { id: "g2", etag: "old", extra: { mailbox: "me" } } },
      { id: "c-c", name: "Weg", emails: [], phones: [], graph: { id: "g3", etag: "old", extra: { mailbox: "me" } } },
      { id: "c-d", name: "Lokal", emails: [], phones: [] },
    ];
    s.doraduza = [{ id: "p1", name: "Halle", roles: [{ key: "bh", label: "Bauherr", contactIds: ["c-c"], personIds: [] }] }];
    expect(apply(s, [{ owner: "me", contacts: [remote("g1"), remote("g2", { displayName: "Neu" })] }], new Set(["c-b"]))).toEqual({ contacts: 2 });
    expect(s.contacts.map((c) => [c.id, c.name, c.createdAt ?? null])).toEqual([["c-a", "Eva Nord", "x"], ["c-b", "Bleibt", null], ["c-d", "Lokal", null]]);
    expect("organization" in s.contacts[0]).toBe(false);
    expect(s.doraduza[0].roles[0].contactIds).toEqual([]);
  });
});
