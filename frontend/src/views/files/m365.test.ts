import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../../frame/texts/texte";
import { emptyState, store } from "../../state/store";
import type { FileNode } from "../../model/files/records";
import { m365FolderMenu, m365ItemMenu } from "./m365";

const file = (id: string, name: string, rootId = "r-on", kind: "file" | "folder" = "file"): FileNode => ({ id, rootId, parentId: null, name, kind, graph: { id: `g-${id}` } });
const DOC = file("a", "Angebot.docx");
const SHEET = file("b", "Kalkulation.xlsx");
const FOLDER = { ...file("c", "Pläne", "r-on", "folder"), graph: { id: "g-c", webUrl: "https://t.example/Pl%C3%A4ne" } };
const LOCAL = file("d", "Brief.docx", "r-local");

function start(mode: "real" | "local") {
  const s = emptyState();
  s.fileRoots = [
    { id: "r-on", kind: "company", label: "Firma", localPaths: {}, graph: { id: "g-root", extra: { driveId: "d1" }, webUrl: "javascript:alert(1)" } },
    { id: "r-local", kind: "company", label: "Platte", localPaths: { dev: "/home/a" } },
  ];
  s.files = [DOC, SHEET, FOLDER, LOCAL];
  if (mode === "real") store.startReal(s);
  else store.startLocal(s);
}
const labels = (node: FileNode, sel: FileNode[]) => m365ItemMenu(node, sel)[0]?.items?.map((i) => (i.disabled ? `(${i.label})` : i.label)) ?? [];

beforeEach(() => applyLanguage("en"));

describe("the files tab's Microsoft 365 entries", () => {
  it.each([
    ["a Word file", DOC, [DOC], ["Open in Word", "Open in Word for the web", "Share", "Version history", "Send by mail"]],
    ["an Excel file", SHEET, [SHEET], ["Open in Excel", "Open in Excel for the web", "Share", "Version history", "Send by mail"]],
    ["a folder", FOLDER, [FOLDER], ["Share"]],
    ["two files", DOC, [DOC, SHEET], ["Send by mail"]],
    ["a file on this computer", LOCAL, [LOCAL], []],
  ])("in mode real, %s", (_n, node, sel, want) => {
    start("real");
    expect(labels(node, sel)).toEqual(want);
  });

  it("outside mode real the entries are greyed with the reason", () => {
    start("local");
    const [menu] = m365ItemMenu(DOC, [DOC]);
    expect(menu.items!.every((i) => i.disabled && i.hint === "Only while signed in to Microsoft 365.")).toBe(true);
    expect(m365FolderMenu("r-on", null).filter((i) => !i.divider).every((i) => i.disabled)).toBe(true);
  });

  it("a folder's background menu offers sync, the root's also the location, only for online roots", () => {
    start("real");
    const labels = (folderId: string | null, rootId = "r-on") => m365FolderMenu(rootId, folderId).filter((i) => !i.divider).map((i) => i.label);
    // only https addresses are opened: the root's is not one
    expect(labels(null)).toEqual(["Sync with OneDrive", "Change location"]);
    expect(labels("c")).toEqual(["Open in OneDrive or SharePoint", "Sync with OneDrive"]);
    expect(labels(null, "r-local")).toEqual([]);
  });
});
