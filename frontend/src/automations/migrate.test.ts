import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { workspace } from "../test/workspace";
import type { Builtin } from "./builtins";
import { listDefinitions } from "./definitions";
import { adoptLegacyRules } from "./migrate";
import { counts } from "./events";
import { effectiveFor } from "./overrides";

beforeEach(() => applyLanguage("en"));

// Stands in for the shipped attachment automation: its manifest is what the migration reads.
const SHIPPED: Builtin[] = [
  {
    key: "mail-attachments",
    versions: [
      {
        version: "1.2.0",
        code: `export const manifest = { id: "tolvenar.mail-attachments", name: "File attachments", publisher: "Tolvenar", version: "1.2.0", trigger: { event: "mail.assigned" },
  settings: { path: { type: "folder", default: "{eingang}/{datum} - {absender}" }, skipInlineImages: { type: "boolean", default: true }, emptyFolders: { type: "boolean", default: true }, saveMail: { type: "boolean", default: false } },
  permissions: ["mail.read", "files.write:project"] };
export default async function (event, tn, settings) {}`,
      },
    ],
  },
];

function fixture(roles = ["global-admin"]) {
  const rule = (o = {}) => ({ enabled: true, path: "Eingang/Mails", skipInlineImages: true, ...o });
  return workspace({
    signedIn: true,
    people: [{ id: "u1", name: "Anna Berg", msRoles: roles }],
    setup: { attachmentRule: rule() },
    templates: [
      { id: "tp1", name: "Gleich", attachmentRule: rule() },
      { id: "tp2", name: "Aus", attachmentRule: rule({ enabled: false }) },
    ],
    doraduza: [
      { id: "p1", name: "Eigener Pfad", templateId: "tp2", attachmentRule: rule({ path: "Post" }) },
      { id: "p2", name: "Wie oben", templateId: "tp1", attachmentRule: rule() },
    ],
  } as never);
}

describe("adoptLegacyRules", () => {
  it("makes the company rule the automation's settings and each level's own rule an override of its differences, once", async () => {
    const w = fixture();
    expect(await adoptLegacyRules(w.store, SHIPPED)).toBe(true);
    const s = w.get();
    const [l] = listDefinitions(s).filter((x) => x.scope === "company");
    expect([l.def.builtin, l.def.enabled, l.def.values]).toEqual(["mail-attachments", true, { path: "Eingang/Mails" }]);
    expect(s.templates.map((x) => [x.automationOverrides, x.attachmentRule])).toEqual([
      [undefined, undefined],
      [{ "tolvenar.mail-attachments": { enabled: false } }, undefined],
    ]);
    expect(s.doraduza.map((x) => x.automationOverrides)).toEqual([{ "tolvenar.mail-attachments": { enabled: true, values: { path: "Post" } } }, undefined]);
    expect((s.setup as { attachmentRule?: unknown }).attachmentRule).toBeUndefined();
    // what each project gets is what its rule said
    expect([effectiveFor(s, l, "p1").enabled, effectiveFor(s, l, "p1").values?.path, effectiveFor(s, l, "p2").values?.path]).toEqual([true, "Post", "Eingang/Mails"]);
    expect(await counts(s, l)).toBe(true);
    expect(w.store.undoLabel()).toBe("The attachment rule is now the automation “File attachments”");
    const after = JSON.stringify(w.get());
    expect(await adoptLegacyRules(w.store, SHIPPED)).toBe(false);
    expect(JSON.stringify(w.get())).toBe(after);
  });

  it("leaves the rules alone without the right to edit templates or without the shipped automation", async () => {
    for (const [w, list] of [
      [fixture([]), SHIPPED],
      [fixture(), []],
    ] as const) {
      const before = JSON.stringify(w.get());
      expect(await adoptLegacyRules(w.store, list)).toBe(false);
      expect(JSON.stringify(w.get())).toBe(before);
    }
  });
});
