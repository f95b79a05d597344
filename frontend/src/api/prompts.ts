// The prompt queue of the local interface: confirmations of changes and pairing requests, one
// shown at a time, answered in the app.
import { invoke } from "../frame/bridge";
import { createStore } from "../frame/primitives/store";
import type { Client, ConfirmRequest } from "./common";

export const CONFIRM_MS = 150_000;

export interface PairRequest {
  id: number;
  name: string;
  scopes: string[];
}
export type Policy = "all" | "delete" | "none";
export type Prompt =
  | { key: string; kind: "confirm"; request: ConfirmRequest; answer(yes: boolean, dontAsk: boolean): void }
  | { key: string; kind: "pair"; request: PairRequest; answer(approve: boolean, write: boolean, confirm: Policy): void };

export const promptQueue = createStore<Prompt[]>([]);

const remove = (key: string) => promptQueue.set((q) => (q.some((p) => p.key === key) ? q.filter((p) => p.key !== key) : q));
let counter = 0;

export function askConfirmation(request: ConfirmRequest): Promise<boolean> {
  const key = `c${++counter}`;
  return new Promise((resolve) => {
    let done = false;
    const finish = (yes: boolean) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      remove(key);
      resolve(yes);
    };
    const timer = setTimeout(() => finish(false), CONFIRM_MS);
    const answer = (yes: boolean, dontAsk: boolean) => {
      if (yes && dontAsk) updateConfirm(request.client, request.destructive ? "none" : "delete");
      finish(yes);
    };
    promptQueue.set((q) => [...q, { key, kind: "confirm", request, answer }]);
  });
}

function updateConfirm(client: Client, confirm: Policy): void {
  void invoke("api_client_update", { id: client.id, name: null, scopes: null, confirm }).catch(() => undefined);
}

export function showPairPrompt(request: PairRequest): void {
  const key = `p${request.id}`;
  const answer = (approve: boolean, write: boolean, confirm: Policy) => {
    remove(key);
    const body = approve ? { approve: true, scopes: write ? ["read", "write"] : ["read"], confirm } : { approve: false };
    void invoke("api_pair_answer", { id: request.id, answer: body }).catch(() => undefined);
  };
  promptQueue.set((q) => [...q.filter((p) => p.key !== key), { key, kind: "pair", request, answer }]);
}

export function closePairPrompt(id: number): void {
  remove(`p${id}`);
}
