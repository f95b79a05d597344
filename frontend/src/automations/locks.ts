// Lock files in the user's app folder: the first device to create one runs the event, the
// others see 409 and skip it. Any other failure lets the run go ahead rather than lose it.
import { appLog } from "../frame/log";
import type { GraphHttp } from "../sync/graph/http";
import { codeHash } from "./definitions";

export const LOCK_DIR = "/me/drive/special/approot:/automationen/sperren";
export const safeName = (id: string) => id.replace(/[^A-Za-z0-9._-]/g, "_");

export const eventLockName = (key: string) => `ereignis-${codeHash(key)}.json`;
export const fileLockName = (automationId: string, fileLock: string) => `datei-${codeHash(`${automationId}|${fileLock}`)}.json`;
export const scheduleLockName = (automationId: string, projectId: string | null, due: Date) =>
  `${safeName(automationId)}${projectId ? `.${projectId}` : ""}-${due.toISOString().replace(/[:.]/g, "-")}.json`;

export interface LockOwner {
  device: string;
  by: string;
}

// true: this device runs it; false: another device already did.
export async function takeNamedLock(graph: GraphHttp | null, name: string, who: LockOwner, now = new Date()): Promise<boolean> {
  if (!graph) return true;
  try {
    const r = await graph.request({
      method: "PUT",
      path: `${LOCK_DIR}/${encodeURIComponent(name)}:/content?@microsoft.graph.conflictBehavior=fail`,
      bodyText: JSON.stringify({ device: who.device, by: who.by, at: now.toISOString() }),
      contentType: "application/json",
    });
    if (r.status === 409) return false;
    if (r.status < 200 || r.status > 299) appLog("warn", "automationen", `Automationen: Sperre ${name} (${r.status})`);
  } catch (e) {
    appLog("warn", "automationen", `Automationen: Sperre ${name} (${String(e)})`);
  }
  return true;
}
