import { describe, expect, it } from "vitest";

import { isHelpKey, keyLabel, shortcutGroups, SHORTCUT_GROUPS } from "./shortcuts";
import "./texts";

describe("shortcut table", () => {
  it("lists the groups in their order", () =>
    expect(SHORTCUT_GROUPS.map((g) => g.title)).toEqual([
      "shell.everywhere",
      "common.edit",
      "common.doraduza",
      "shell.popupTaskEventTemplate",
      "shell.mail",
      "common.calendar",
      "common.files",
    ]));
  it("shows the window shortcuts only with own windows", () => {
    const texts = (w: boolean) => shortcutGroups(w)[0].items.map((i) => i.text);
    expect(texts(true)).toContain("fenster.shortcutOpen");
    expect(texts(false)).not.toContain("fenster.shortcutOpen");
    expect(texts(false)).not.toContain("fenster.shortcutClose");
  });
  it.each<[string, boolean, string]>([
    ["Mod", true, "⌘"],
    ["Mod", false, "Strg"],
    ["Shift", true, "⇧"],
    ["Shift", false, "Umschalt"],
    ["Del", false, "Entf"],
    ["DoubleClick", false, "Doppelklick"],
    ["Home", true, "Fn ←"],
    ["End", true, "Fn →"],
    ["Home", false, "Pos1"],
    ["K", true, "K"],
    ["shell.xVInTheProject", false, "Strg+X, Strg+V im Projekt"],
  ])("%s on Apple %s reads %s", (token, apple, want) => expect(keyLabel(token, apple)).toBe(want));
  it("alternatives are caps of their own", () => {
    const conv = SHORTCUT_GROUPS[4].items[0];
    expect(conv.keys).toEqual([["↑", " / ", "↓"], ["J", " / ", "K"]]);
  });
});

describe("the help key", () => {
  const e = (o: Partial<KeyboardEvent>) => ({ key: "", code: "", ctrlKey: false, metaKey: false, shiftKey: false, ...o });
  it.each<[Partial<KeyboardEvent>, boolean]>([
    [{ ctrlKey: true, key: "/" }, true],
    [{ metaKey: true, code: "Slash", key: "-" }, true],
    [{ ctrlKey: true, code: "NumpadDivide", key: "/" }, true],
    [{ ctrlKey: true, shiftKey: true, code: "Digit7", key: "/" }, true],
    [{ ctrlKey: true, code: "Digit7", key: "7" }, false],
    [{ key: "/" }, false],
  ])("%o → %s", (ev, want) => expect(isHelpKey(e(ev))).toBe(want));
});
