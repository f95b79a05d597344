// What every area's wiring of the catalogue shares: the change made for a client like a click,
// the not-found answer, and the shape of one entry's wiring.
import { translate as t } from "../frame/texts/texte";
import { type Op, type OpResult, runOp } from "../state/op";
import type { AppState, Rec } from "../state/store";
import { projectsOf, type Project } from "../model/projects/records";
import { taskById, type Task } from "../model/tasks/records";
import type { ApiContext, Input } from "./catalogue";
import { ApiError } from "./errors";
import type { Schema, Text } from "./schema";
import "./texts";

export interface Wiring {
  in?: Record<string, Schema>;
  req?: string[];
  describe?: (state: AppState, input: Input) => string;
  run: (ctx: ApiContext, input: Input, title: string) => unknown;
}

export const tx = (key: string): Text => () => t(key);
export const notFound = (what: string, ref: string) => new ApiError(404, t("api.e.notFound", { what: t(`api.what.${what}`), id: ref }));

// One labelled change made for the client: the same operation as the click, the label names
// the client, and the app shows the notice with its undo.
export function apply<I, R extends OpResult>(ctx: ApiContext, title: string, op: Op<I, R>, input: I): R {
  const label = `${title} (${ctx.client.name})`;
  const r = runOp(op, input, { getState: ctx.state, mutate: (_l, recipe, o) => ctx.mutate(label, recipe as (d: AppState) => void, o) });
  if (!r.ok) throw new ApiError(409, t("api.e.refused", { reason: r.reason ?? title }));
  ctx.changed(title);
  return r;
}

// The file operations make their own labelled change through the store.
// They write to the workspace's store itself, so a preview refuses them.
export function applyFiles<R>(ctx: ApiContext, title: string, run: () => R): R {
  if (ctx.dry) throw new ApiError(409, t("api.e.refused", { reason: t("api.e.dryFiles") }));
  const r = run();
  ctx.changed(title);
  return r;
}

// A project by id, number or name, for the read operations' references.
export function projectRef(s: AppState, ref: string): Project {
  const r = ref.trim().toLowerCase();
  const p = projectsOf(s).find((x) => x.id === ref) ?? projectsOf(s).find((x) => x.number?.trim().toLowerCase() === r) ?? projectsOf(s).find((x) => x.name.trim().toLowerCase() === r);
  if (!p) throw notFound("project", ref);
  return p;
}
export const taskRef = (s: AppState, ref: string): Task => {
  const x = taskById(s, ref);
  if (!x || x.deleted) throw notFound("task", ref);
  return x;
};

// A person by id, email, name or "me".
export function findPerson(s: AppState, ref: string): Rec | undefined {
  const r = ref.trim().toLowerCase();
  if (r === "me") return s.people.find((p) => p.id === s.me);
  return s.people.find((p) => p.id === ref) ?? s.people.find((p) => String(p.email ?? p.mail ?? "").toLowerCase() === r) ?? s.people.find((p) => String(p.name ?? "").toLowerCase() === r);
}
