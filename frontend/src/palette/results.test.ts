import { describe, expect, it } from "vitest";

import { emptyState, type AppState } from "../state/store";
import { mergeLate, paletteEntries, tabOnIn, type PaletteEntry } from "./results";
import { prefs } from "../frame/prefs";
import "./texts";

const s: AppState = {
  ...emptyState(),
  me: "u1",
  doraduza: [{ id: "p1", name: "Posthof", number: "26-001" }],
  mailboxes: [{ id: "mb", ownerId: "u1" }],
  mails: [{ id: "m1", mailboxId: "mb", subject: "Posthof Angebot", from: { name: "Eva" } }],
  fileRoots: [{ id: "r1", kind: "project", projectId: "p1", localPaths: { web: "C:\\Projekte\\Posthof" } }],
  files: [{ id: "f1", rootId: "r1", parentId: null, name: "Pläne", kind: "folder" }],
};
const ids = (state: AppState, q: string) =>
  paletteEntries(state, q, { tabOn: tabOnIn(state), modLabel: "Ctrl+", openShortcuts: () => undefined }).map((e) => e.id);

describe("palette entries", () => {
  it.each([
    // [restriction, query, entries]
    [{ kind: "mail" }, "post", ["mail:m1", "mail:m3"]],
    [{ kind: "mail" }, "", ["mail:m1", "mail:m2", "mail:m3"]],
    [{ projectId: "p1" }, "angebot", ["mail:m1", "mail:m3"]],
    [{ projectId: "p2" }, "angebot", []],
    [{ projectId: "p1", kind: "project" }, "", ["project:p1"]],
  ] as const)("restricted to %j, %j lists only its items and no commands", (only, q, want) => {
    const state = { ...s, doraduza: [...s.doraduza, { id: "p2", name: "Andere" }], mails: [...s.mails, { id: "m2", mailboxId: "mb", subject: "Angebot Andere", projectId: "p9" }, { id: "m3", mailboxId: "mb", subject: "Angebot Posthof 2", projectId: "p1" }] };
    state.mails[0] = { ...state.mails[0], projectId: "p1" };
    expect(paletteEntries(state, q, { ...only, tabOn: tabOnIn(state), modLabel: "Ctrl+", openShortcuts: () => undefined }).map((e) => e.id)).toEqual(want);
  });
  it("a resolvable path comes first, then matching commands, then items", () => {
    expect(ids(s, "C:\\Projekte\\Posthof\\Pläne")[0]).toBe("locate");
    expect(ids(s, "post")).toEqual(["cmd:common.inbox", "project:p1", "mail:m1"]);
  });
  it("a path outside every root is still offered, other text leading nowhere is not", () => {
    expect(ids(s, "C:\\Sonstwo\\x")[0]).toBe("locate");
    expect(ids(s, "Sonstwo › x")).not.toContain("locate");
  });
  it("an empty query starts with the recent projects and leaves projects out of the rest", () => {
    prefs().set("recent.doraduza", ["p1", "gone"]);
    const got = ids(s, "");
    expect(got[0]).toBe("recent:p1");
    expect(got).not.toContain("project:p1");
    prefs().set("recent.doraduza", []);
  });
  it("an empty query lists the recent files in their order, leaving out gone and binned ones", () => {
    const files = [
      ...s.files,
      ...Array.from({ length: 50 }, (_, i) => ({ id: `n${i}`, rootId: "r1", parentId: "f1", name: `Notiz ${i}.txt`, kind: "file" })),
      { id: "bin", rootId: "r1", parentId: "f1", name: "Alt.txt", kind: "file", trashedAt: 5 },
    ];
    const recent = (id: string) => ({ id, name: `${id}.txt`, rootId: "r1", rel: `Pläne/${id}.txt`, projectId: "p1" });
    prefs().set("recent.files", ["n40", "gone", "bin", "n3", "n40"].map(recent));
    expect(ids({ ...s, files }, "").filter((id) => id.startsWith("recentfile:"))).toEqual(["recentfile:n40", "recentfile:n3", "recentfile:n40"]);
    prefs().set("recent.files", []);
  });
  it("with the mail module off neither the inbox nor mails show", () => {
    const off = { ...s, setup: { modules: { mail: false } } };
    expect(ids(off, "post")).toEqual(["project:p1"]);
  });
  it("an empty query lists commands and projects, at most 12", () => {
    const many = { ...s, doraduza: Array.from({ length: 20 }, (_, i) => ({ id: `p${i}`, name: `P ${i}` })) };
    const got = ids(many, "");
    expect(got.length).toBe(12);
    expect(got[0]).toMatch(/^cmd:/);
  });
});

describe("late hits", () => {
  const e = (id: string, group: string): PaletteEntry => ({ id, group, icon: "file", title: id, run: () => undefined });
  it("names go after the last file entry, known ones dropped, contents last", () => {
    const base = [e("project:p1", "common.doraduza"), e("file:a", "common.files"), e("contact:c", "common.contacts")];
    const got = mergeLate(base, [e("file:a", "common.files"), e("file:b", "common.files")], [e("content:x", "suche.paletteContents")]);
    expect(got.map((x) => x.id)).toEqual(["project:p1", "file:a", "file:b", "contact:c", "content:x"]);
  });
});
