// Runs operations through the queue and the executor table against a state, as the outbound
// synchronisation does, for executor tests.
import type { AppState } from "../state/store";
import type { GraphHttp } from "../sync/graph/http";
import { Queue, type NewOperation, type Operation, type QueueOptions } from "../sync/engine/queue";
import { createRunner } from "../sync/engine/run";
import { markRecord, pushSyncEntry } from "../sync/engine/state";

export const memoryKv = () => {
  const m = new Map<string, unknown>();
  return { get: async (k: string) => m.get(k) ?? null, set: async (k: string, v: unknown) => void m.set(k, v) };
};

export async function runQueue(state: AppState, graph: GraphHttp, ops: NewOperation[], tweak: Partial<Operation> = {}, options?: QueueOptions) {
  const q = new Queue(memoryKv(), options);
  await q.enqueue(ops);
  for (const o of q.ops) Object.assign(o, tweak);
  return createRunner(q, {
    ctx: () => ({ state, graph, caps: null as never }),
    applyChange: (c) => c(state),
    syncLog: (op, text) => pushSyncEntry(state, op, text, Date.now()),
    mark: (op, text) => markRecord(state, op, text, Date.now()),
  }).run();
}
