// Status lists: the company workflow, normalising a list, and making a project's statuses.
import { translate } from "../../frame/texts/texte";
import type { AppState } from "../../state/store";
import { projectById, setupOf } from "../projects/records";
import { canStart, DEFAULT_WORKFLOW, defaultStatusId, flagsOf, type Status, type StatusDef } from "./records";
import "./texts";

const withName = (d: StatusDef & { nameKey?: string }): StatusDef => {
  const { nameKey, ...rest } = d;
  return { ...rest, name: rest.name || (nameKey ? translate(nameKey) : translate(`tk.kind.${d.kind}`)) };
};

// The company's workflow, else the built-in one, with names in the user's language.
export function companyWorkflow(state: AppState): StatusDef[] {
  const own = setupOf(state).workflow as StatusDef[] | undefined;
  return (own?.length ? own : DEFAULT_WORKFLOW).map(withName);
}

// A done status and a start status are added when missing; a start flag only where it can stand.
export function normalizeStatuses<T extends StatusDef>(list: readonly T[]): StatusDef[] {
  const out: StatusDef[] = list.map((s) => ({ ...s }));
  if (out.length === 0) return out;
  if (!out.some((s) => flagsOf(s).countsDone)) {
    let last = -1;
    for (let i = out.length - 1; i >= 0; i--)
      if (out[i].kind !== "canceled") {
        last = i;
        break;
      }
    const otherCanStart = last >= 0 && out.some((s, i) => i !== last && canStart(s));
    if (otherCanStart) {
      const { countsDone: _c, ...rest } = out[last];
      out[last] = { ...rest, kind: "done", isDefault: false };
    } else out.push(withName({ ...DEFAULT_WORKFLOW[5] }));
  }
  if (!out.some(canStart)) out.unshift(withName({ ...DEFAULT_WORKFLOW[1] }));
  for (const s of out) if (s.isDefault && !canStart(s)) s.isDefault = false;
  return out;
}

// The statuses of a new project; generated default ones get stable ids.
export function makeStatuses(projectId: string, defs: readonly StatusDef[], uid: (p: string) => string, stable = false): Status[] {
  return normalizeStatuses(defs).map((d, i) => {
    const { id: _id, ...rest } = d;
    return { ...rest, id: stable ? defaultStatusId(projectId, i) : uid("bucket"), projectId, order: i } as Status;
  });
}

// The statuses a project without any gets when a task is made in it or moved: its template's, else
// the company's workflow. Their ids are stable, so the board's draft columns are the statuses they
// become.
export function draftStatuses(state: AppState, projectId: string): Status[] {
  const p = projectById(state, projectId);
  const tpl = p?.templateId ? state.templates.find((t) => t.id === p.templateId) : undefined;
  const own = tpl?.buckets as StatusDef[] | undefined;
  return makeStatuses(projectId, own?.length ? own : companyWorkflow(state), () => "", true);
}

// The start status of a list: the flagged one, else the first that can be one.
export function startStatus(list: readonly Status[]): Status | undefined {
  return list.find((s) => s.isDefault && canStart(s)) ?? list.find(canStart);
}

// The project's done status: the first of kind done that counts as done, else the first that counts.
export function doneStatus(list: readonly Status[]): Status | undefined {
  return list.find((s) => s.kind === "done" && flagsOf(s).countsDone) ?? list.find((s) => flagsOf(s).countsDone);
}
