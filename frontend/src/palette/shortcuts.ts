// The keyboard shortcut table of the help dialog and how its keys read on each system.
import { translate as t } from "../frame/texts/texte";

// A shortcut's keys: alternatives (shown apart by "·"), each a row of tokens; SEP and PLUS are
// drawn as plain text between key caps, a token with a dot is a catalogue key.
export const SEP = " / ";
export const PLUS = " + ";
export interface Shortcut {
  keys: string[][];
  text: string;
  windowsOnly?: boolean;
}
export interface ShortcutGroup {
  title: string;
  items: Shortcut[];
}

const k = (text: string, ...alts: string[][]): Shortcut => ({ keys: alts, text });

export const SHORTCUT_GROUPS: ShortcutGroup[] = [
  {
    title: "shell.everywhere",
    items: [
      k("shell.searchAndCommands", ["Mod", "K"]),
      k("common.undo", ["Mod", "Z"]),
      k("common.repeat", ["Mod", "Y"]),
      k("shell.thisHelp", ["Mod", "/"]),
      k("shell.closeClearSelection", ["Esc"]),
      { ...k("fenster.shortcutOpen", ["Mod", "Shift", "N"]), windowsOnly: true },
      { ...k("fenster.shortcutClose", ["Mod", "W"]), windowsOnly: true },
    ],
  },
  {
    title: "common.edit",
    items: [
      k("shell.copyAsAnItemIn", ["Mod", "C"]),
      k("shell.cutMovesWhenPasting", ["Mod", "X"]),
      k("shell.pasteAlsoIntoAnotherProject", ["Mod", "V"]),
      k("common.duplicate", ["Mod", "D"]),
      k("shell.deleteWithUndo", ["Del"]),
      k("shell.copyEventInsteadOfMoving", ["Alt", PLUS, "Drag"]),
    ],
  },
  { title: "common.doraduza", items: [k("common.rename", ["F2"]), k("sidebar.movePinned", ["Alt", "↑", SEP, "↓"])] },
  { title: "shell.popupTaskEventTemplate", items: [k("shell.previousNextInTheList", ["←", SEP, "→"]), k("common.close", ["Esc"])] },
  {
    title: "shell.mail",
    items: [
      k("shell.previousNextConversation", ["↑", SEP, "↓"], ["J", SEP, "K"]),
      k("common.reply", ["R"]),
      k("mail.replyAll", ["Shift", "R"]),
      k("common.forward", ["F"]),
      k("common.archive2", ["E"]),
      k("common.delete", ["Del"]),
      k("mail.print", ["Mod", "P"]),
      k("shell.assignConversationToTheProject", ["shell.xVInTheProject"]),
    ],
  },
  {
    title: "common.calendar",
    items: [
      k("common.today", ["T"]),
      k("shell.dayWeekMonthAgenda", ["D", SEP, "W", SEP, "M", SEP, "A"]),
      k("shell.backForward", ["←", SEP, "→"]),
      k("shell.pasteAtTheTimeUnder", ["Mod", "V"]),
    ],
  },
  {
    title: "common.files",
    items: [
      k("common.select", ["Click"]),
      k("shell.openFolderGoInFile", ["DoubleClick"], ["Enter"]),
      k("files.quickLook", ["Space"]),
      k("common.rename", ["shell.f2SlowSecondClickOn"]),
      k("mail.multipleSelection", ["Mod", SEP, "Shift", PLUS, "Click"]),
      k("common.selectAll", ["Mod", "A"]),
      k("common.newFolder", ["Mod", "Shift", "N"]),
      k("shell.backForwardParentFolder", ["Alt", "←", SEP, "→", SEP, "↑"]),
      k("common.properties", ["Alt", "Enter"]),
      k("files.previewPane", ["Alt", "P"]),
      k("common.deletePermanently", ["Shift", "Del"]),
    ],
  },
];

const WORDS: Record<string, string> = {
  Del: "keys.del",
  Space: "keys.space",
  Click: "keys.click",
  DoubleClick: "keys.doubleClick",
  Drag: "keys.drag",
  Home: "keys.home",
  End: "keys.end",
};

// What one token reads as; separators stay as they are.
export function keyLabel(token: string, apple: boolean): string {
  if (token === "Mod") return apple ? "⌘" : t("keys.mod");
  if (token === "Shift") return apple ? "⇧" : t("keys.shift");
  if (apple && token === "Home") return "Fn ←";
  if (apple && token === "End") return "Fn →";
  if (WORDS[token]) return t(WORDS[token]);
  return token.includes(".") ? t(token) : token;
}

export const isSeparator = (token: string) => token === SEP || token === PLUS;

export function shortcutGroups(withWindows: boolean): ShortcutGroup[] {
  return SHORTCUT_GROUPS.map((g) => ({ ...g, items: g.items.filter((i) => withWindows || !i.windowsOnly) }));
}

// Ctrl/Cmd with "/": the slash key, its key code, the number pad's divide key, or Shift+7 as on
// German keyboards.
export function isHelpKey(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey">): boolean {
  if (!(e.ctrlKey || e.metaKey)) return false;
  return e.key === "/" || e.code === "Slash" || e.code === "NumpadDivide" || (e.shiftKey && (e.code === "Digit7" || e.key === "7"));
}
