// A small signed-in workspace with one project and a client context on it, for the tests.
import { vi } from "vitest";

import { createProjectOp } from "../model/projects/ops";
import { createTaskOp } from "../model/tasks/ops";
import { workspace } from "../test/workspace";
import type { AppState } from "../state/store";
import { operationByName, type ApiContext, type ApprovalRequest, type Client, type ConfirmRequest } from "./catalogue";
import type { ApiError } from "./errors";
import { runOperation } from "./run";
// the automations hand their manual run to the catalogue when they start, as on the page
import "../automations/entry";

export const writer: Client = { id: "c1", name: "Claude", scopes: ["read", "write"], confirm: "none" };
export const reader: Client = { ...writer, id: "c2", name: "Leser", scopes: ["read"] };

export function apiWorkspace(client: Client = writer, extra = {}) {
  const w = workspace({ signedIn: true, ...extra });
  const projectId = w.run(createProjectOp, { name: "Halle", number: "26-001", ownerId: "u1", memberIds: ["u2"], folderLater: true }).id!;
  const taskId = w.run(createTaskOp, { projectId, title: "Dach prüfen" }).id!;
  const confirm = vi.fn(async (_r: ConfirmRequest) => true);
  const approve = vi.fn(async (_r: ApprovalRequest) => true);
  const changed = vi.fn();
  const ctx: ApiContext = {
    client,
    state: w.store.getState,
    mutate: (label, recipe, o) => w.store.mutate(label, recipe as never, o),
    confirm,
    approve,
    changed,
    now: () => new Date(),
  };
  return { ...w, ctx, projectId, taskId, confirm, approve, changed };
}

// A write entry through `runOperation`: what `look` sees changes, and one undo brings it back.
export async function roundTrip(w: ReturnType<typeof apiWorkspace>, name: string, input: Record<string, unknown>, look: (s: AppState) => unknown) {
  const before = JSON.stringify(look(w.get()));
  const result = await runOperation(w.ctx, operationByName(name)!, input);
  const changed = JSON.stringify(look(w.get()));
  const label = w.store.undoLabel();
  w.store.undo();
  return { result, changed: changed !== before, reverted: JSON.stringify(look(w.get())) === before, label };
}

// The status and message of a refused call.
export const refusal = (w: ReturnType<typeof apiWorkspace>, name: string, input: Record<string, unknown>) =>
  runOperation(w.ctx, operationByName(name)!, input).then(
    () => null,
    (e: ApiError) => [e.status, e.message],
  );

export const call = (w: ReturnType<typeof apiWorkspace>, name: string, input: Record<string, unknown>) => runOperation(w.ctx, operationByName(name)!, input);
