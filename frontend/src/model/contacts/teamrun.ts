// The company team pass after each merged pull: the signed-in user's entry in "personen.json" of
// the company setup's folder, with the document's entity tag and this device's key kept in the
// key-value store.
import type { AppState, Rec } from "../../state/store";
import type { Kv } from "../../sync/graph/mailbox";
import { registerPassStep, type PassContext } from "../../sync/engine/run";
import { isGlobalAdmin, isTeamOwner } from "../projects/ops";
import { deviceKey, teamPass } from "./team";

export const DEVICE_KEY = "personen.device";
const ETAG_KEY = "personen:etag";

// This device's key, made once.
export async function ensureDeviceKey(kv: Kv, now = Date.now(), random = Math.random): Promise<string> {
  const have = await kv.get(DEVICE_KEY);
  if (typeof have === "string" && /^g-[0-9a-z]{12}$/.test(have)) return have;
  const made = deviceKey(now, random);
  await kv.set(DEVICE_KEY, made);
  return made;
}

export async function teamStep(c: Pick<PassContext, "graph" | "kv" | "state"> & { snap: Pick<PassContext["snap"], "setup" | "team"> }): Promise<boolean> {
  const anchor = c.snap.setup?.anchor;
  const team = c.snap.team;
  const s: AppState = c.state;
  const me = s.people.find((p) => p.id === s.me);
  const graphId = (me?.graph as Rec | undefined)?.id as string | undefined;
  if (!anchor || !team || !me || !graphId) return false;
  await ensureDeviceKey(c.kv);
  const steward = s.people.find((p) => p.id === (s.setup as Rec | undefined)?.steward);
  const r = await teamPass(c.graph, {
    anchor,
    team: { id: team.id, name: team.displayName },
    me: { id: graphId, name: String(me.name ?? ""), mail: String(me.email ?? "") },
    mayManage: isTeamOwner(me) || isGlobalAdmin(me),
    ...(steward?.graph ? { steward: String((steward.graph as Rec).id) } : {}),
    knownEtag: (await c.kv.get(ETAG_KEY)) ?? null,
    now: new Date(),
  });
  if (r.etag) await c.kv.set(ETAG_KEY, r.etag);
  return true;
}

registerPassStep(async (c) => void (await teamStep(c)));
