// Executors of a project's plan: a Planner plan in the company team's group, or a To Do list when
// the account has To Do only. The plan of a lost answer is found by the project's name.
import { translate } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import { findOrPost, registerExecutors, type Executor, type Outcome } from "../../sync/engine/run";

const projectPlan: Executor = async (op, { state, graph, caps }) => {
  const project = (state.doraduza as Rec[]).find((p) => p.id === op.ref);
  if (!project || project.deleted) return { result: "done" };
  const extra = project.graph?.extra ?? {};
  if (extra.planId || extra.listId) return { result: "done" };
  if (!project.graph?.id) return { result: "defer", reason: translate("sync.folderIsStillBeingCreated") };
  const todo = caps?.tasks === "todo";
  let got: { made: Rec } | { fail: Outcome };
  if (todo) {
    got = await findOrPost(graph, !!op.unknown, "/me/todo/lists", (r) => r.displayName === project.name, "/me/todo/lists", { displayName: project.name });
  } else {
    const teamId = (state.graph as Rec | undefined)?.teamId as string | undefined;
    if (!teamId) return { result: "team" };
    got = await findOrPost(graph, !!op.unknown, `/groups/${encodePath(teamId)}/planner/plans`, (r) => r.title === project.name, "/planner/plans", { title: project.name, container: { url: `https://graph.microsoft.com/v1.0/groups/${teamId}` } });
  }
  if ("fail" in got) return got.fail;
  const id = got.made.id as string;
  const change = (d: AppState) => {
    const p = (d.doraduza as Rec[]).find((x) => x.id === op.ref);
    if (p?.graph) p.graph.extra = { ...(p.graph.extra ?? {}), [todo ? "listId" : "planId"]: id };
  };
  return { result: "done", change };
};

registerExecutors({ "project.plan": projectPlan });
export { projectPlan };
