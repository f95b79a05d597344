// The bench page: the real task table and project list against a plain React list of the same
// titles, in one page; each case mounts fresh and waits for the frame after its paint.
import { createElement, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";

import { prefs } from "../../frontend/src/frame/prefs";
import { selectLanguage } from "../../frontend/src/frame/texts/texte";
import { store, type AppState } from "../../frontend/src/state/store";
import ProjectsView from "../../frontend/src/views/projects/ProjectsView";
import TasksView from "../../frontend/src/views/tasks/TasksView";

// After the next paint: a task posted from the frame callback runs once the frame is drawn.
const painted = () =>
  new Promise<void>((resolve) =>
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve();
      ch.port2.postMessage(0);
    }),
  );

function Plain({ titles }: { titles: string[] }) {
  return createElement(
    "div",
    { style: { overflow: "auto", flex: 1 } },
    titles.map((t, i) => createElement("div", { key: i, className: "plain-row", style: { height: 36 } }, t)),
  );
}

let root: Root | null = null;
async function mount(el: ReturnType<typeof createElement>): Promise<number> {
  root?.unmount();
  const host = document.getElementById("root")!;
  host.replaceChildren();
  await painted();
  root = createRoot(host);
  const t0 = performance.now();
  root.render(el);
  await painted();
  return performance.now() - t0;
}

async function keystroke(): Promise<number> {
  const input = document.querySelector<HTMLInputElement>("[data-testid=task-filter]")!;
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  const t0 = performance.now();
  set.call(input, "7");
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await painted();
  return performance.now() - t0;
}

(window as any).__bench = {
  async setup(state: AppState) {
    await selectLanguage("de");
    prefs().set("tasks:mode:company", "table");
    prefs().set("tolvenar:projects-view", "table");
    store.startWith({ kind: "none" }, null);
    store.startReal(state);
  },
  tasksView: () => mount(createElement(TasksView as ComponentType<any>, { scope: "company", projectId: null, item: null })),
  projectsView: () => mount(createElement(ProjectsView as ComponentType<any>, { scope: "company", projectId: null, item: null })),
  plain: (titles: string[]) => mount(createElement(Plain, { titles })),
  async keystroke() {
    prefs().set("tasks:filter:company", {});
    await mount(createElement(TasksView as ComponentType<any>, { scope: "company", projectId: null, item: null }));
    return keystroke();
  },
};
document.title = "ready";
