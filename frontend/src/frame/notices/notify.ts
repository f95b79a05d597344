// System notifications: on phones through the native side (with the target of each id kept for
// the tap), elsewhere through the page's notification interface when the person allowed it.
import { invoke } from "../bridge";
import { platform } from "../platform";
import { navigate, parseRoute } from "../route";

export const TARGETS_KEY = "tolvenar-projects:notify-targets";

// Positive 31-bit id from a tag: FNV-1a over the UTF-16 code units, shifted right by one.
export function notifyId(tag: string): number {
  let h = 2166136261;
  for (let i = 0; i < tag.length; i++) {
    h ^= tag.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 1 || 1;
}

export function keepLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // a full or missing store only loses the memory
  }
}

export const openTarget = (hash: string) => navigate(parseRoute(hash));

export async function notifyPermission(request: boolean): Promise<string> {
  if (platform.caps.mobile) return String(await invoke("notify_permission", { request }));
  const N = (globalThis as any).Notification;
  if (!N) return "denied";
  if (N.permission === "default" && request) return N.requestPermission();
  return N.permission;
}

export function systemNotify(tag: string, title: string, body: string, target: string): void {
  if (platform.caps.mobile) {
    const id = notifyId(tag);
    void invoke("notify_show", { id, title, body }).catch(() => undefined);
    let targets: [number, string][] = [];
    try {
      targets = JSON.parse(localStorage.getItem(TARGETS_KEY) ?? "[]");
    } catch {
      targets = [];
    }
    targets = [...targets.filter(([i]) => i !== id), [id, target] as [number, string]].slice(-200);
    keepLocal(TARGETS_KEY, JSON.stringify(targets));
    return;
  }
  const N = (globalThis as any).Notification;
  if (!N || N.permission !== "granted") return;
  try {
    const n = new N(title, { body, tag });
    n.onclick = () => {
      window.focus();
      openTarget(target);
    };
  } catch {
    // a refused notification changes nothing
  }
}

// On phones: the notification the person tapped since the last look, opened at its target.
export async function openTapped(log: (text: string) => void): Promise<void> {
  if (!platform.caps.mobile) return;
  const id = await invoke<number | null>("notify_take").catch(() => null);
  if (id === null || id === undefined) return;
  let targets: [number, string][] = [];
  try {
    targets = JSON.parse(localStorage.getItem(TARGETS_KEY) ?? "[]");
  } catch {
    targets = [];
  }
  const target = targets.find(([i]) => i === id)?.[1];
  log(`Meldung ${id} angetippt, Ziel ${target ? "gefunden" : "unbekannt"}`);
  if (target) openTarget(target);
}
