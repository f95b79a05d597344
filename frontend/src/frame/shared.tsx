// What the workspace regions and the areas share: tab colours and titles, undo, the context menu
// and its host (the areas open menus, the workspace mounts the host), the shortcut modifier.
import { useEffect, useState } from "react";

import { Menu, type MenuItem, type MenuRequest } from "./primitives/primitives";
import { areaHash, projectHash, TAB_TITLES, type Route } from "./route";
import { translate as t } from "./texts/texte";
import { toast } from "./ui";

export const TAB_COLOURS: Record<string, string> = {
  projects: "orange",
  files: "yellow",
  mail: "blue",
  tasks: "green",
  chat: "purple",
  calendar: "red",
  contacts: "brown",
  notes: "pink",
  people: "blue",
  templates: "grey",
  insights: "orange",
};

// Undo and redo come from the state store; until it has history they stay disabled.
export interface UndoSource {
  canUndo(): boolean;
  canRedo(): boolean;
  undo(): string | null;
  redo(): string | null;
}
export let undoSource: UndoSource = { canUndo: () => false, canRedo: () => false, undo: () => null, redo: () => null };
export function setUndoSource(s: UndoSource): void {
  undoSource = s;
}
export function doUndo(redo: boolean): void {
  const label = redo ? undoSource.redo() : undoSource.undo();
  if (label !== null) toast(t(redo ? "shell.redone" : "shell.undone", { l: label }));
}

const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);
export const mod = isMac ? "⌘" : "Ctrl+";
export const isPhone = () => typeof window !== "undefined" && window.innerWidth <= 760;

let menuSetter: ((m: MenuRequest | null) => void) | null = null;
export function openMenu(items: MenuItem[], x: number, y: number): void {
  menuSetter?.({ items, x, y });
}
export function closeMenu(): void {
  menuSetter?.(null);
}
export function MenuHost() {
  const [m, setM] = useState<MenuRequest | null>(null);
  useEffect(() => {
    menuSetter = setM;
    return () => {
      menuSetter = null;
    };
  }, []);
  return m ? <Menu {...m} onClose={() => setM(null)} /> : null;
}

export const tabTitle = (tab: string) => {
  const k = TAB_TITLES[tab] ?? tab;
  return k.includes(".") ? t(k) : k;
};

export function tabHash(route: Route, tab: string): string {
  return route.projectId ? projectHash(route.projectId, tab) : areaHash(route.scope, tab);
}

