// The manual run behind "automation_run". The automation engine runs this catalogue's operations
// itself, so the catalogue does not load it: the automations' start-up hands its run over.
import type { Listed } from "../automations/definitions";
import type { StateStore } from "../state/store";
import type { ApiContext, Client } from "./common";

export type ManualRun = (
  l: Listed,
  o: {
    target?: { kind: "project" | "mail" | "file"; id: string };
    on?: Pick<StateStore, "getState" | "mutate">;
    // the client that asked: its steps are its calls, and an automation waiting for approval is shown first
    by: { client: Client; confirm: ApiContext["confirm"] };
    approve?: ApiContext["approve"];
  },
) => Promise<{ id: string; status: string; error?: string; logs: string[] }>;

let load: (() => Promise<ManualRun>) | null = null;

export function handOverManualRun(l: () => Promise<ManualRun>): void {
  load = l;
}

export async function manualRun(): Promise<ManualRun> {
  if (!load) throw new Error("the automations are not started");
  return load();
}
