// Every route that names a person draws the initials the same way: the local person, a person
// from Microsoft 365, a colleague found in mails, one added in the demonstration, a rename.
import { describe, expect, it } from "vitest";

import { initialsOf } from "./records";

describe("initials", () => {
  it.each([
    ["Anna Bergmann", false, "AB"],
    ["v.mueller", false, "VM"],
    ["anna_berg", false, "AB"],
    ["Hans-Peter Müller", false, "HM"],
    ["Anna Maria Bergmann", false, "AB"],
    ["Anna Maria Bergmann", true, "AM"],
    ["  anna  ", false, "AN"],
    ["Ölaf Über", false, "ÖÜ"],
    ["𝒜nna 𝒷erg", false, "𝒜𝒷"],
    ["", false, ""],
  ])("%j (first two %s) → %j", (name, two, want) => expect(initialsOf(name, two)).toBe(want));
});
