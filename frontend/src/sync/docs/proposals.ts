// The members' proposals for the company setup as the steward reads them: the entries of the
// proposals file, and who may settle them.
import type { AppState } from "../../state/store";
import { stateSetupView } from "./company";
import { compareText } from "../../frame/dates/format";

type Obj = Record<string, unknown>;

export interface Proposal {
  key: string;
  by: { id?: string; email?: string; name?: string };
  at: string;
  values: Record<string, unknown>;
}

// The entries of a proposals document, oldest first; anything malformed is skipped.
export function proposalsOf(doc: unknown): Proposal[] {
  const all = (doc as { proposals?: unknown } | null)?.proposals;
  if (!all || typeof all !== "object") return [];
  const out: Proposal[] = [];
  for (const [key, v] of Object.entries(all as Record<string, any>)) {
    if (!v || typeof v !== "object" || !v.values || typeof v.values !== "object") continue;
    out.push({ key, by: v.by && typeof v.by === "object" ? v.by : {}, at: String(v.at ?? ""), values: v.values });
  }
  return out.sort((a, b) => compareText(a.at, b.at));
}

// The steward and the co-stewards of a setup may settle.
export function maySettle(setup: Obj | null, me: { id?: string; email?: string } | undefined): boolean {
  if (!setup || !me) return false;
  const mail = String(me.email ?? "").toLowerCase();
  const who = [setup.steward, ...((setup.coStewards as unknown[] | undefined) ?? [])].filter(Boolean) as { id?: string; email?: string }[];
  return who.some((w) => (w.id && w.id === me.id) || (mail && String(w.email ?? "").toLowerCase() === mail));
}

export const iMaySettle = (s: AppState): boolean => maySettle(stateSetupView(s), s.people.find((p) => p.id === s.me));

// The proposals the pull found waiting, as the state keeps them (by the proposer's key).
export function waitingProposals(s: AppState): Proposal[] {
  const kept = (s.graph as { proposals?: unknown } | undefined)?.proposals;
  return proposalsOf({ proposals: kept });
}
