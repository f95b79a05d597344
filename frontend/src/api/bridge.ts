// The local interface's entry: listens for the forwarded requests and pairings, answers each
// request by its kind, and tells the native side once requests may come.
import { invoke, listen } from "../frame/bridge";
import { appLog } from "../frame/log";
import type { Client } from "./catalogue";
import { errorText, jsonReply, type Reply } from "./errors";
import { handleMcp } from "./mcp";
import { closePairPrompt, showPairPrompt, type PairRequest } from "./prompts";
import { handleRest } from "./rest";
import { appContext } from "./run";

export interface ApiRequest {
  id: number;
  kind: "mcp" | "rest";
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string;
  client: Client;
}

export async function handle(request: ApiRequest): Promise<Reply> {
  try {
    const ctx = appContext(request.client);
    return request.kind === "mcp" ? await handleMcp(ctx, request) : await handleRest(ctx, request);
  } catch (e) {
    return jsonReply(500, { error: errorText(e) });
  }
}

let started = false;
export async function startApiBridge(mountPrompts: () => void): Promise<void> {
  if (started) return;
  started = true;
  try {
    mountPrompts();
    await listen("api-request", (payload) => {
      const request = payload as ApiRequest;
      void handle(request).then((reply) => invoke("api_respond", { id: request.id, reply }).catch(() => undefined));
    });
    await listen("api-pair", (payload) => showPairPrompt(payload as PairRequest));
    await listen("api-pair-closed", (payload) => closePairPrompt((payload as { id: number }).id));
    await invoke("api_attach", { on: true });
  } catch (e) {
    appLog("error", "schnittstelle", errorText(e));
  }
}
