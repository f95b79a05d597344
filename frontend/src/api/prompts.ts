// The prompt queue of the local interface: confirmations of changes and pairing requests, one
// shown at a time, answered in the app.
import { invoke } from "../frame/bridge";
import { boundText } from "../frame/bound";
import { createStore } from "../frame/primitives/store";
import type { ApprovalRequest, Client, ConfirmRequest } from "./common";

export const CONFIRM_MS = 150_000;
// What of a client's texts a prompt holds: the detail (a task's title) in a box that scrolls, an
// automation's code in one whose lines do not wrap, the names in the title. Megabytes held the
// page for seconds; a long word wrapped anywhere costs the layout more than its length.
export const DETAIL_CHARS = 2_000;
export const CODE_CHARS = 20_000;
export const NAME_CHARS = 80;

export interface PairRequest {
  id: number;
  name: string;
  scopes: string[];
}
export type Policy = "all" | "delete" | "none";
export type Prompt =
  | { key: string; kind: "confirm"; request: ConfirmRequest; answer(yes: boolean, dontAsk: boolean): void }
  | { key: string; kind: "approve"; request: ApprovalRequest & { cut: boolean }; answer(yes: boolean): void }
  | { key: string; kind: "pair"; request: PairRequest; answer(approve: boolean, write: boolean, confirm: Policy): void };

export const promptQueue = createStore<Prompt[]>([]);

const remove = (key: string) => promptQueue.set((q) => (q.some((p) => p.key === key) ? q.filter((p) => p.key !== key) : q));
let counter = 0;

const shownClient = (c: Client): Client => ({ ...c, name: boundText(c.name, NAME_CHARS) });

// One queued question with its 150-second timer: no answer is a no.
function ask(make: (key: string, finish: (yes: boolean) => void) => Prompt): Promise<boolean> {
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
    const prompt = make(key, finish);
    promptQueue.set((q) => [...q, prompt]);
  });
}

export function askConfirmation(request: ConfirmRequest): Promise<boolean> {
  const shown: ConfirmRequest = {
    ...request,
    client: shownClient(request.client),
    title: boundText(request.title, DETAIL_CHARS),
    detail: boundText(request.detail, DETAIL_CHARS),
    ...(request.via !== undefined ? { via: boundText(request.via, NAME_CHARS) } : {}),
  };
  return ask((key, finish) => ({
    key,
    kind: "confirm",
    request: shown,
    answer: (yes, dontAsk) => {
      if (yes && dontAsk) updateConfirm(request.client, request.destructive ? "none" : "delete");
      finish(yes);
    },
  }));
}

// An automation a client wants run, shown with its code: one whose code does not fit the box
// cannot be approved here (what is approved is what was read).
export function askApproval(request: ApprovalRequest): Promise<boolean> {
  const code = boundText(request.code, CODE_CHARS);
  const shown = { client: shownClient(request.client), name: boundText(request.name, NAME_CHARS), code, body: boundText(request.body, DETAIL_CHARS), cut: code !== request.code };
  return ask((key, finish) => ({ key, kind: "approve", request: shown, answer: (yes) => finish(yes && !shown.cut) }));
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
  const shown = { ...request, name: boundText(request.name, NAME_CHARS) };
  promptQueue.set((q) => [...q.filter((p) => p.key !== key), { key, kind: "pair", request: shown, answer }]);
}

export function closePairPrompt(id: number): void {
  remove(`p${id}`);
}
