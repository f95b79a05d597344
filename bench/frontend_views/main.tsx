// The bench page: the real task table against a virtual plain React list of the same titles, the
// project list against a plain one, in one page; each case mounts fresh and waits for the frame
// after its paint.
import { useVirtualizer } from "@tanstack/react-virtual";
import { createElement, useRef, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";

import { paletteEntries, tabOnIn } from "../../frontend/src/palette/results";
import { prefs } from "../../frontend/src/frame/prefs";
import { selectLanguage } from "../../frontend/src/frame/texts/texte";
import { emptyState, store, type AppState, type Rec } from "../../frontend/src/state/store";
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

// The same titles as a virtual list: only the rows in sight (plus 10 above and below) are made,
// as the task table does; the fair floor for a virtual view.
function VirtualPlain({ titles }: { titles: string[] }) {
  const box = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({ count: titles.length, getScrollElement: () => box.current, estimateSize: () => 36, overscan: 10 });
  return createElement(
    "div",
    { ref: box, style: { overflow: "auto", height: "100vh" } },
    createElement(
      "div",
      { style: { height: v.getTotalSize(), position: "relative" } },
      v.getVirtualItems().map((it) => createElement("div", { key: it.index, className: "plain-row", style: { position: "absolute", top: 0, left: 0, right: 0, height: 36, transform: `translateY(${it.start}px)` } }, titles[it.index])),
    ),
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

// A large workspace for the palette: projects, tasks, mails, files and contacts with made-up words.
function bigState(n: number): AppState {
  const s = emptyState();
  const words = ["Rathaus", "Brücke", "Statik", "Angebot", "Plan", "Fassade", "Dach", "Heizung", "Prüfung", "Übergabe"];
  const w = (i: number) => `${words[i % 10]} ${words[(i * 7) % 10]}`;
  s.me = "u1";
  s.signedIn = true;
  s.people = [{ id: "u1", name: "Anna Berg" }];
  s.mailboxes = [{ id: "mb", ownerId: "u1" }];
  for (let i = 0; i < n / 25; i++) s.doraduza.push({ id: `p${i}`, name: `Projekt ${i} ${w(i)}`, number: `26-${i}` });
  for (let i = 0; i < n; i++) s.tasks.push({ id: `t${i}`, projectId: `p${i % (n / 25)}`, title: `Aufgabe ${i} ${w(i)}`, notes: w(i + 3) });
  for (let i = 0; i < n / 2; i++) s.mails.push({ id: `m${i}`, mailboxId: "mb", subject: `Betreff ${i} ${w(i)}`, from: { name: "Eva Roth" }, body: `Text ${w(i + 1)} ${i}` });
  for (let i = 0; i < n; i++) s.files.push({ id: `f${i}`, rootId: "r", parentId: null, name: `Datei ${i} ${w(i)}.pdf`, kind: "file" });
  for (let i = 0; i < n / 10; i++) s.contacts.push({ id: `c${i}`, name: `Kontakt ${i}`, organisation: w(i) } as Rec);
  return s;
}

// Each keystroke's time: the palette's first results, and a plain filter over prepared texts.
function keystrokes(queries: string[], run: (q: string) => unknown): number[] {
  const out: number[] = [];
  for (const q of queries)
    for (let i = 1; i <= q.length; i++) {
      const t0 = performance.now();
      run(q.slice(0, i));
      out.push(performance.now() - t0);
    }
  return out;
}
let plainTexts: string[] = [];
const paletteRun = (q: string) => {
  const s = store.getState();
  return paletteEntries(s, q, { tabOn: tabOnIn(s), modLabel: "Strg+", openShortcuts: () => undefined });
};
const plainRun = (q: string) => {
  const ws = q.toLowerCase().split(/\s+/).filter(Boolean);
  const hits: number[] = [];
  for (let i = 0; i < plainTexts.length && hits.length < 64; i++) if (ws.every((x) => plainTexts[i].includes(x))) hits.push(i);
  return hits;
};

(window as any).__bench = {
  async paletteSetup(n: number) {
    await selectLanguage("de");
    store.startWith({ kind: "none" }, null);
    const s = bigState(n);
    store.startReal(s);
    const st = store.getState();
    plainTexts = [...st.doraduza.map((p) => `${p.name}\0${p.number}`), ...st.tasks.map((t) => `${t.title}\0${t.notes}`), ...st.mails.map((m) => `${m.subject}\0${m.body}`), ...st.files.map((f) => String(f.name)), ...st.contacts.map((c) => `${c.name}\0${c.organisation}`)].map((x) => x.toLowerCase());
    // both warmed: the palette's texts folded and joined once per list, as its warm-up does
    paletteRun("zz");
    paletteRun("zz");
    plainRun("zz");
  },
  palette: (queries: string[]) => keystrokes(queries, paletteRun),
  plainFilter: (queries: string[]) => keystrokes(queries, plainRun),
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
  plainVirtual: (titles: string[]) => mount(createElement(VirtualPlain, { titles })),
  // the board of a scope in a grouping, first paint
  tasksBoard: (scope: string, group: string) => {
    prefs().set(`tasks:mode:${scope}`, "board");
    prefs().set(`tasks:group:${scope}`, group);
    return mount(createElement(TasksView as ComponentType<any>, { scope, projectId: null, item: null }));
  },
  // a click on the board's first card until the frame that shows its page; the route's item is
  // what the app hands the view after the click
  async cardClick() {
    prefs().set("tasks:mode:company", "board");
    prefs().set("tasks:group:company", "kind");
    await mount(createElement(TasksView as ComponentType<any>, { scope: "company", projectId: null, item: null }));
    const card = document.querySelector<HTMLElement>("[data-testid=task-card]")!;
    const id = card.getAttribute("data-clip-id");
    const t0 = performance.now();
    card.click();
    root!.render(createElement(TasksView as ComponentType<any>, { scope: "company", projectId: null, item: id }));
    await painted();
    if (!document.querySelector("[data-testid=task-page]")) throw new Error("no task page");
    return performance.now() - t0;
  },
  async keystroke() {
    prefs().set("tasks:filter:company", {});
    await mount(createElement(TasksView as ComponentType<any>, { scope: "company", projectId: null, item: null }));
    return keystroke();
  },
};
document.title = "ready";
