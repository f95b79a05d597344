// Doraduza linked to their Teams channel, notebook and section: by the remembered Graph id (or the
// stored local id), else by a container without project whose name equals the project's title.
import type { AppState, Rec } from "../../state/store";
import { idFromGraph } from "../graph/ids";

const norm = (s: unknown) => String(s ?? "").trim().toLowerCase();

function link(d: AppState, p: Rec, field: string, list: Rec[], prefix: string, graphId: unknown, count: (c: string) => void) {
  const byStored = list.find((c) => c.id === p[field]);
  const byGraph = typeof graphId === "string" && graphId ? list.find((c) => c.graph?.id === graphId || c.id === idFromGraph(prefix, graphId)) : undefined;
  const byName = list.find((c) => !c.projectId && c.graph?.id && norm(c.name) === norm(p.name));
  const c = byGraph ?? byStored ?? byName;
  if (!c) return;
  if (p[field] !== c.id) {
    p[field] = c.id;
    count("doraduza");
  }
  if (!c.projectId) c.projectId = p.id;
}

export function linkProjectContainers(d: AppState, count: (c: string) => void): void {
  for (const p of d.doraduza) {
    if (p.vanishedAt) continue;
    const extra = p.graph?.extra ?? {};
    link(d, p, "teamsChannelId", d.channels.filter((c) => c.kind === "channel"), "ch", extra.channelId, count);
    link(d, p, "notebookId", d.notebooks, "nb", extra.notebookId, count);
    link(d, p, "noteSectionId", d.sections, "sec", extra.sectionId, count);
  }
}
