// Places in the frame's regions that later areas fill: dialog modules by request type, the
// sidebar's project pane, the properties panel and tab counts. The frame knows only the slots.
import type { ComponentType } from "react";

import type { AppState } from "../state/store";
import type { Route } from "./route";
import type { DialogRequest } from "./ui";

type Lazy<P> = () => Promise<{ default: ComponentType<P> }>;

const dialogs = new Map<string, Lazy<{ request: DialogRequest }>>();
export const registerDialog = (type: string, load: Lazy<{ request: DialogRequest }>) => void dialogs.set(type, load);
export const dialogLoader = (type: string) => dialogs.get(type) ?? null;
export const hasDialog = (type: string) => dialogs.has(type);

export interface Slots {
  sidebarPane?: Lazy<{ route: Route }>;
  peek?: Lazy<{ projectId: string }>;
  // sections added to My settings
  personalSections?: Lazy<Record<string, never>>;
  // the band under the title bar about the Microsoft 365 connection (renders nothing when all is well)
  accountBanner?: Lazy<Record<string, never>>;
  // the time bar under the main area, and whether it is shown
  timeBar?: Lazy<Record<string, never>>;
  timeBarShown?: (state: AppState) => boolean;
  // the palette's clock-in command: whether it is offered, and clocking in (without undo)
  clockIn?: { offered: (state: AppState) => boolean; run: () => void };
  // the count shown on a tab of a place, or null for none
  tabCount?: (state: AppState, tab: string, route: Route) => number | null;
  // hiding a tab for me from its context menu: the entry's state, or null for a fixed tab
  tabHide?: (tab: string, tabs: string[]) => { label: string; disabled: boolean; run: () => void } | null;
  // the tour's offer card over the workspace, and one chapter's clip (the welcome page shows one)
  tourOffer?: Lazy<Record<string, never>>;
  tourMedia?: Lazy<{ id: string; className?: string; label: string }>;
}
export const slots: Slots = {};
export const registerSlots = (s: Slots) => void Object.assign(slots, s);

// One lazy component per loader, so a re-render keeps the mounted module.
const lazies = new Map<unknown, ComponentType<any>>();
export function lazyOnce<P>(load: Lazy<P>, make: (l: Lazy<P>) => ComponentType<P>): ComponentType<P> {
  let c = lazies.get(load);
  if (!c) lazies.set(load, (c = make(load)));
  return c as ComponentType<P>;
}
