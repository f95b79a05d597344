import { expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { attendeeSuggestions, MAX_SUGGESTIONS } from "./suggest";

const s: AppState = {
  ...emptyState(),
  me: "u1",
  people: [
    { id: "u1", name: "Anna Berg", email: "anna@firma.test" },
    { id: "u2", name: "Ben Kurz", email: "ben@firma.test", title: "Bauleiter" },
    { id: "u3", name: "Berta Alt", email: "berta@firma.test" },
  ],
  contacts: [
    { id: "c1", name: "Bernd Vogt", emails: ["b.vogt@amt.test"], status: "confirmed" },
    { id: "c2", name: "Ben Kurz (privat)", emails: ["ben@firma.test"], status: "confirmed" },
    { id: "c3", name: "Bea Neu", emails: ["bea@neu.test"], status: "suggested" },
    { id: "c4", name: "Bruno Fremd", emails: ["bruno@x.test"], status: "confirmed", ownerId: "u9" },
    { id: "c5", name: "Benno Eigen", emails: ["benno@y.test"], status: "confirmed", ownerId: "u1" },
  ],
};
const names = (text: string, e = { ownerId: "u1", attendeeIds: [] as string[], external: [] as { name: string; email: string }[] }) => attendeeSuggestions(s, e, text).map((x) => x.name);

it.each([
  ["people first, then contacts, each by name; not the organiser, suggestions, others' personal contacts or a colleague's address twice", "be", ["Ben Kurz", "Berta Alt", "Benno Eigen", "Bernd Vogt"]],
  ["a title matches", "bauleit", ["Ben Kurz"]],
  ["an address matches", "amt.test", ["Bernd Vogt"]],
  ["nothing typed, nothing offered", "  ", []],
])("%s", (_, text, want) => expect(names(text)).toEqual(want));

it("leaves out who is invited already, by person or address", () => {
  expect(names("be", { ownerId: "u1", attendeeIds: ["u2"], external: [{ name: "", email: "B.Vogt@amt.test" }] })).toEqual(["Berta Alt", "Benno Eigen"]);
});

it("offers at most twelve", () => {
  const many = { ...s, contacts: Array.from({ length: 20 }, (_, i) => ({ id: `k${i}`, name: `Kunde ${i}`, emails: [`k${i}@x.test`], status: "confirmed" })) };
  expect(attendeeSuggestions(many as AppState, { ownerId: "u1" }, "kunde")).toHaveLength(MAX_SUGGESTIONS);
});
