// The sidebar's tree of project bases and groups: which projects sit under which folder, what is
// shown while folders are open or closed, and the folders to open to reveal a project or group.
import { MAIN_BASE, projectBasesOf, projectFolderGroupsOf, type ProjectFolderGroup } from "../../model/projects/adopt";
import { projectsOf } from "../../model/projects/records";
import type { RevealTarget } from "../../frame/ui";
import type { AppState } from "../../state/store";
import type { Row } from "./derive";
import { collator } from "../../frame/dates/format";

export interface FolderNode {
  key: string;
  kind: "base" | "group";
  label: string;
  // projects in this folder and all below it
  count: number;
  children: FolderNode[];
  rows: Row[];
}

export type TreeEntry = { kind: "node"; node: FolderNode; depth: number; open: boolean } | { kind: "row"; row: Row; depth: number };

export interface BaseInfo {
  id: string;
  label: string;
}

export const baseKey = (id: string) => `b:${id}`;
export const groupKey = (id: string) => `g:${id}`;

// A tree only pays off with more than one base or any group.
export const showsTree = (s: AppState) => projectBasesOf(s).length > 0 || projectFolderGroupsOf(s).length > 0;

export function basesOf(s: AppState, mainLabel: string): BaseInfo[] {
  return [{ id: MAIN_BASE, label: mainLabel }, ...projectBasesOf(s).map((b) => ({ id: b.id, label: b.label }))];
}

const labels = collator(undefined, { sensitivity: "base", numeric: true });
const byLabel = (a: FolderNode, b: FolderNode) => labels.compare(a.label, b.label);

// Bases as the top level when there is more than one; a group whose chain is broken or whose base
// is unknown counts as its base's top, a project in an unknown group sits in its base.
export function folderTree(rows: Row[], bases: BaseInfo[], groups: ProjectFolderGroup[]): { nodes: FolderNode[]; loose: Row[] } {
  const baseIds = new Set(bases.map((b) => b.id));
  const baseOf = (id: string | undefined) => (id && baseIds.has(id) ? id : MAIN_BASE);
  const gById = new Map(groups.map((g) => [g.id, g]));
  const gNodes = new Map<string, FolderNode>(groups.map((g) => [g.id, { key: groupKey(g.id), kind: "group", label: g.name, count: 0, children: [], rows: [] }]));
  const bNodes = new Map<string, FolderNode>(bases.map((b) => [b.id, { key: baseKey(b.id), kind: "base", label: b.label, count: 0, children: [], rows: [] }]));
  for (const g of groups) {
    const parent = g.parentId ? gById.get(g.parentId) : undefined;
    const holder = parent && parent.baseId === g.baseId ? gNodes.get(parent.id)! : bNodes.get(baseOf(g.baseId))!;
    holder.children.push(gNodes.get(g.id)!);
  }
  for (const r of rows) {
    const g = r.project.groupId ? gById.get(r.project.groupId) : undefined;
    (g ? gNodes.get(g.id)! : bNodes.get(baseOf(r.project.baseId))!).rows.push(r);
  }
  // counts from the leaves up; folders without projects shown are left out
  const settle = (n: FolderNode): boolean => {
    n.children = n.children.filter(settle).sort(byLabel);
    n.count = n.rows.length + n.children.reduce((a, c) => a + c.count, 0);
    return n.count > 0;
  };
  const top = [...bNodes.values()].filter(settle);
  if (bases.length > 1) return { nodes: top, loose: [] };
  const main = bNodes.get(MAIN_BASE);
  return { nodes: main?.children ?? [], loose: main?.rows ?? [] };
}

// Bases start open, groups closed; while searching every folder is open.
export const folderOpen = (open: Record<string, boolean>, n: FolderNode, searching: boolean) => searching || (open[n.key] ?? n.kind === "base");

// Groups before the projects beside them; a closed folder hides what is below it.
export function flattenTree(tree: { nodes: FolderNode[]; loose: Row[] }, isOpen: (n: FolderNode) => boolean): TreeEntry[] {
  const out: TreeEntry[] = [];
  const walk = (nodes: FolderNode[], rows: Row[], depth: number) => {
    for (const node of nodes) {
      const open = isOpen(node);
      out.push({ kind: "node", node, depth, open });
      if (open) walk(node.children, node.rows, depth + 1);
    }
    for (const row of rows) out.push({ kind: "row", row, depth });
  };
  walk(tree.nodes, tree.loose, 0);
  return out;
}

// The folders to open so that the project (or the group with its projects) shows: its base and
// its group chain.
export function revealKeys(s: AppState, target: RevealTarget): string[] {
  const groups = new Map(projectFolderGroupsOf(s).map((g) => [g.id, g]));
  let baseId: string;
  let groupId: string | null | undefined;
  if ("projectId" in target) {
    const p = projectsOf(s).find((x) => x.id === target.projectId);
    if (!p) return [];
    groupId = p.groupId && groups.has(p.groupId) ? p.groupId : null;
    baseId = groupId ? groups.get(groupId)!.baseId : (p.baseId ?? MAIN_BASE);
  } else {
    baseId = target.baseId;
    groupId = target.groupId;
  }
  const keys = [baseKey(baseId)];
  const seen = new Set<string>();
  for (let g = groupId ? groups.get(groupId) : undefined; g && !seen.has(g.id); g = g.parentId ? groups.get(g.parentId) : undefined) {
    seen.add(g.id);
    keys.push(groupKey(g.id));
  }
  return keys;
}
