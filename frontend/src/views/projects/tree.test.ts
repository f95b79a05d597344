import { describe, expect, it } from "vitest";

import type { ProjectFolderGroup } from "../../model/projects/adopt";
import { goToLocation } from "../../palette/locate";
import { getUI } from "../../frame/ui";
import { emptyState, type AppState } from "../../state/store";
import type { Row } from "./derive";
import { flattenTree, folderOpen, folderTree, revealKeys, showsTree, type TreeEntry } from "./tree";

const row = (id: string, o: { groupId?: string; baseId?: string } = {}) => ({ id, name: id, project: { id, name: id, ...o } }) as unknown as Row;
const GROUPS: ProjectFolderGroup[] = [
  { id: "pg-bau", baseId: "main", path: "Bau", name: "Bau", parentId: null },
  { id: "pg-schule", baseId: "main", path: "Bau/Schulen", name: "Schulen", parentId: "pg-bau" },
  { id: "pg-leer", baseId: "main", path: "Leer", name: "Leer", parentId: null },
  { id: "pg-nas", baseId: "pb1", path: "Alt", name: "Alt", parentId: null },
];
const BASES = [{ id: "main", label: "Hauptablage" }, { id: "pb1", label: "NAS" }];
const ROWS = [row("Kita", { groupId: "pg-schule" }), row("Halle", { groupId: "pg-bau" }), row("Lose"), row("Archiv", { baseId: "pb1", groupId: "pg-nas" }), row("Irrläufer", { groupId: "pg-weg" })];

const shown = (entries: TreeEntry[]) => entries.map((e) => `${"  ".repeat(e.depth)}${e.kind === "row" ? e.row.id : `[${e.node.label} ${e.node.count}${e.open ? "" : " +"}]`}`);

describe("the sidebar's folder tree", () => {
  it.each<[string, Partial<AppState>, boolean]>([
    ["one base, no groups", {}, false],
    ["a group", { projectGroups: GROUPS.slice(0, 1) }, true],
    ["a second base", { projectBases: [{ id: "pb1", label: "NAS" }] }, true],
  ])("%s: tree %s", (_, extra, want) => expect(showsTree({ ...emptyState(), ...extra })).toBe(want));

  it("puts projects under their group chain and base; bases open, groups closed, empty folders left out", () => {
    const tree = folderTree(ROWS, BASES, GROUPS);
    expect(shown(flattenTree(tree, (n) => folderOpen({}, n, false)))).toEqual(["[Hauptablage 4]", "  [Bau 2 +]", "  Lose", "  Irrläufer", "[NAS 1]", "  [Alt 1 +]"]);
    const open = { "g:pg-bau": true, "g:pg-schule": true, "b:pb1": false };
    expect(shown(flattenTree(tree, (n) => folderOpen(open, n, false)))).toEqual(["[Hauptablage 4]", "  [Bau 2]", "    [Schulen 1]", "      Kita", "    Halle", "  Lose", "  Irrläufer", "[NAS 1 +]"]);
    // while searching every folder is open
    expect(shown(flattenTree(tree, (n) => folderOpen(open, n, true))).at(-1)).toBe("    Archiv");
  });

  it("shows no base level with the main storage alone", () => {
    const tree = folderTree(ROWS.slice(0, 3), BASES.slice(0, 1), GROUPS.slice(0, 2));
    expect(shown(flattenTree(tree, () => true))).toEqual(["[Bau 2]", "  [Schulen 1]", "    Kita", "  Halle", "Lose"]);
  });

  it("survives a group that names itself as its parent", () => {
    const loop = [{ ...GROUPS[0], parentId: "pg-bau" }];
    const s = { ...emptyState(), projectGroups: loop, doraduza: [{ id: "p1", groupId: "pg-bau" }] } as AppState;
    expect(revealKeys(s, { projectId: "p1" })).toEqual(["b:main", "g:pg-bau"]);
  });
});

describe("revealing in the sidebar", () => {
  const s = (): AppState => ({
    ...emptyState(),
    projectBases: [{ id: "pb1", label: "NAS" }],
    projectGroups: GROUPS,
    doraduza: [
      { id: "p1", name: "Kita Süd", groupId: "pg-schule" },
      { id: "p2", name: "Lager", baseId: "pb1" },
    ],
    // "web": this page's device
    fileRoots: [{ id: "root:p1", kind: "project", projectId: "p1", localPaths: { web: "/srv/Bau/Schulen/Kita Süd" } }],
    setup: { doraduzaStorage: { kind: "network", url: "\\\\srv\\daten", path: "", site: "", library: "" } },
  });
  it.each<[string, Parameters<typeof revealKeys>[1], string[]]>([
    ["a project in a nested group", { projectId: "p1" }, ["b:main", "g:pg-schule", "g:pg-bau"]],
    ["a project loose in an added base", { projectId: "p2" }, ["b:pb1"]],
    ["a group", { baseId: "main", groupId: "pg-schule" }, ["b:main", "g:pg-schule", "g:pg-bau"]],
    ["an unknown project", { projectId: "weg" }, []],
  ])("%s", (_, target, want) => expect(revealKeys(s(), target)).toEqual(want));

  it("goes to a project or a group and asks the sidebar to reveal it", () => {
    expect(goToLocation(s(), "/srv/Bau/Schulen/Kita Süd")).toBe("project");
    expect(getUI().reveal).toMatchObject({ projectId: "p1" });
    const seq = getUI().reveal!.seq;
    expect(goToLocation(s(), "\\\\srv\\daten\\Bau\\Schulen")).toBe("container");
    expect(getUI().reveal).toEqual({ baseId: "main", groupId: "pg-schule", seq: seq + 1 });
  });
});
