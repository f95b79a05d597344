// View modules by tab name, loaded on first use; the view areas register theirs here.
import type { ComponentType } from "react";

import type { ViewProps } from "./props";
export type { ViewProps } from "./props";

type Loader = () => Promise<{ default: ComponentType<ViewProps> }>;

const loaders = new Map<string, Loader>();
const loading = new Map<string, ReturnType<Loader>>();
const loaded = new Map<string, ComponentType<ViewProps>>();

export function registerView(tab: string, load: Loader): void {
  loaders.set(tab, load);
}

export const hasView = (tab: string) => loaders.has(tab);

// The same promise for a second request.
export const hasViewFor = (tab: string): boolean => loaders.has(tab);

export function loadView(tab: string): ReturnType<Loader> | null {
  const l = loaders.get(tab);
  if (!l) return null;
  let p = loading.get(tab);
  if (!p) {
    p = l();
    p.then(
      (m) => void loaded.set(tab, m.default),
      () => loading.delete(tab),
    );
    loading.set(tab, p);
  }
  return p;
}

// The view of a tab whose module is here (loaded or preloaded), else null.
export const loadedView = (tab: string): ComponentType<ViewProps> | null => loaded.get(tab) ?? null;

// For a slot drawn with `drawn` (the module it had then): calls `arrived` once the module is here
// when it was drawn without it, also when the module came between the drawing and this call (a
// preload ending then): the registry alone would say there is nothing to wait for, and the slot
// would keep its placeholder. Gives the cancel.
export function awaitView(tab: string, drawn: ComponentType<ViewProps> | null, arrived: () => void, failed: (e: unknown) => void): () => void {
  if (drawn) return () => undefined;
  let live = true;
  loadView(tab)?.then(
    () => live && arrived(),
    (e: unknown) => live && failed(e),
  );
  return () => {
    live = false;
  };
}

registerView("files", () => import("./files/FilesView"));
registerView("projects", () => import("./projects/ProjectsView"));
registerView("tasks", () => import("./tasks/TasksView"));
registerView("notes", () => import("./notes/NotesView"));
registerView("chat", () => import("./chat/ChatView"));
registerView("calendar", () => import("./calendar/CalendarView"));
registerView("contacts", () => import("./contacts/ContactsView"));
registerView("people", () => import("./people/PeopleView"));
registerView("insights", () => import("./insights/InsightsView"));
registerView("templates", () => import("./templates/TemplatesView"));
registerView("mail", () => import("./mail/MailView"));

// the areas' contributions to the frame (dialogs, slots, screens)
import "./projects/register";
import "./tasks/register";
import "./notes/register";
import "./chat/register";
import "./files/register";
import "./setup/register";
import "./calendar/register";
import "./contacts/register";
import "./insights/register";
import "./mail/register";
import "./connections/register";
import "./automations/register";
