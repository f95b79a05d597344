// The company team's roster ("mitarbeiter.json" beside the setup document): written after a pull
// that read the team's members, when they differ from the roster read, so that colleagues without
// the right to read the member list still know the team. Beside it each person's join mark.
import { appLog } from "../../frame/log";
import { joinMarkPath, setupPath } from "../graph/docs";
import { registerPassStep, type PassContext } from "../engine/run";
import { canonical } from "../engine/queue";

type Member = { userId: string; displayName: string; email: string; roles: string[] };

export function rosterOf(members: any[]): { format: 1; members: Member[] } {
  const list = members
    .filter((m) => m?.userId)
    .map((m) => ({ userId: String(m.userId), displayName: String(m.displayName ?? ""), email: String(m.email ?? ""), roles: Array.isArray(m.roles) ? m.roles.map(String) : [] }))
    .sort((a, b) => (a.userId < b.userId ? -1 : a.userId > b.userId ? 1 : 0));
  return { format: 1, members: list };
}

export async function writeRoster({ graph, snap }: Pick<PassContext, "graph" | "snap">): Promise<boolean> {
  const anchor = snap.setup?.anchor;
  if (!Array.isArray(snap.members) || !snap.members.length || !anchor) return false;
  const doc = rosterOf(snap.members);
  const read = snap.setup?.roster;
  if (read?.doc && canonical(rosterOf(read.doc.members ?? []).members) === canonical(doc.members)) return false;
  const path = `${setupPath(anchor, "mitarbeiter.json")}:/content`;
  // over the roster read, or only where none is yet; a colleague's newer one waits for the next pull
  const headers: Record<string, string> = read?.etag ? { "if-match": read.etag } : { "if-none-match": "*" };
  const res = await graph.request({ method: "PUT", path, headers, bodyText: JSON.stringify(doc, null, 2), contentType: "application/json" });
  if (res.status < 200 || res.status > 299) {
    appLog("warn", "datei", `mitarbeiter.json: HTTP ${res.status} – nächster Versuch beim nächsten Abgleich`);
    return false;
  }
  appLog("info", "datei", `Mitarbeiterliste der Einrichtung geschrieben (${doc.members.length} Mitglieder des gemeinsamen Teams)`);
  return true;
}

// My join mark in "verbunden", once: a setup found whose marks do not name me yet.
export async function writeJoinMark({ graph, snap }: Pick<PassContext, "graph" | "snap">, now = Date.now()): Promise<boolean> {
  const anchor = snap.setup?.anchor;
  const me = snap.me?.id as string | undefined;
  if (!anchor || !me || !Array.isArray(snap.setup?.joined) || snap.setup.joined.includes(me)) return false;
  const path = `${joinMarkPath(anchor, me)}:/content`;
  const res = await graph.request({ method: "PUT", path, headers: { "if-none-match": "*" }, bodyText: JSON.stringify({ at: now }, null, 2), contentType: "application/json" });
  // 412: a mark is there already
  if (res.status === 412 || res.status < 200 || res.status > 299) return false;
  appLog("info", "datei", "Beitritt zur Einrichtung vermerkt");
  return true;
}

registerPassStep(async (c) => {
  await writeRoster(c);
  await writeJoinMark(c);
});
