// The time document ("zeiten.json"): the user's work intervals, activities and timer memory. Task
// ids travel as "g:<Planner id>" where the task has one; reading merges per id, an ended entry
// replacing a local one that still runs.
import type { AppState, Rec } from "../../state/store";
import { compareText } from "../../frame/dates/format";

type Obj = Record<string, any>;

const outId = (s: AppState, id: unknown) => {
  const t = typeof id === "string" ? s.tasks.find((x) => x.id === id) : undefined;
  return t?.graph?.id ? `g:${t.graph.id}` : id;
};
const inId = (s: AppState, id: unknown) => (typeof id === "string" && id.startsWith("g:") ? (s.tasks.find((t) => t.graph?.id === id.slice(2))?.id ?? id) : id);
const mapTask = (r: Obj, f: (id: unknown) => unknown) => (r && typeof r === "object" && r.taskId !== undefined ? { ...r, taskId: f(r.taskId) } : r);

export function timeDoc(s: AppState): Obj {
  const mine = (l: Rec[]) => l.filter((r) => r.userId === s.me);
  return { format: 1, work: mine(s.work), activities: mine(s.activities).map((a) => mapTask(a, (id) => outId(s, id))), timerMemory: mapTask(s.timerMemory as Obj, (id) => outId(s, id)) ?? null };
}

function mergeList(local: Rec[], incoming: Rec[], me: string): Rec[] {
  const out = [...local];
  for (const r of incoming) {
    if (!r?.id) continue;
    const rec = { ...r, userId: r.userId ?? me } as Rec;
    const i = out.findIndex((x) => x.id === rec.id && x.userId === rec.userId);
    if (i < 0) out.push(rec);
    else if (!out[i].end && rec.end) out[i] = rec;
  }
  return out.sort((a, b) => compareText(String(a.start), String(b.start)));
}

export function readTimeDoc(d: AppState, doc: Obj): void {
  d.work = mergeList(d.work, Array.isArray(doc.work) ? doc.work : [], d.me);
  d.activities = mergeList(d.activities, (Array.isArray(doc.activities) ? doc.activities : []).map((a: Obj) => mapTask(a, (id) => inId(d, id)) as Rec), d.me);
  if (!d.timerMemory && doc.timerMemory) d.timerMemory = mapTask(doc.timerMemory, (id) => inId(d, id));
}
