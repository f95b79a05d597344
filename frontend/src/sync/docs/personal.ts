// The personal document ("einstellungen.json", format 2): one key per personal setting and per
// device of the user; format 1 ({personalSetup, devices}) is read as its equal.
import { personalSetupOf, type AppState, type Rec } from "../../state/store";

type Obj = Record<string, any>;
const SKIP = new Set(["id", "personId"]);

export function personalDoc(s: AppState): Obj {
  const doc: Obj = { format: 2 };
  const mine = personalSetupOf(s, s.me);
  for (const [k, v] of Object.entries(mine ?? {})) if (!SKIP.has(k) && v !== undefined && v !== null) doc[`setup.${k}`] = v;
  for (const dev of (s.devices as Rec[] | undefined) ?? []) if (dev.userId === s.me) doc[`device.${dev.id}`] = dev;
  return doc;
}

// Format 1 as format 2.
export function personalKeys(doc: Obj): Obj {
  if (Number(doc.format ?? 1) >= 2) return doc;
  const out: Obj = { format: 2 };
  for (const [k, v] of Object.entries((doc.personalSetup ?? {}) as Obj)) if (!SKIP.has(k)) out[`setup.${k}`] = v;
  for (const dev of (doc.devices ?? []) as Rec[]) if (dev?.id) out[`device.${dev.id}`] = dev;
  return out;
}

export function readPersonalDoc(d: AppState, raw: Obj): void {
  const doc = personalKeys(raw);
  const setup: Obj = {};
  const devices: Rec[] = [];
  for (const [k, v] of Object.entries(doc)) {
    if (k.startsWith("setup.")) setup[k.slice(6)] = v;
    else if (k.startsWith("device.") && v && typeof v === "object") devices.push({ ...(v as Obj), id: k.slice(7), userId: d.me });
  }
  // the user's settings are replaced; the other people's entries stay
  if (!d.personalSetup || typeof d.personalSetup !== "object" || Array.isArray(d.personalSetup)) d.personalSetup = {};
  (d.personalSetup as Record<string, Obj>)[d.me] = setup;
  const known = (Array.isArray(d.devices) ? d.devices : (d.devices = [])) as Rec[];
  for (const dev of devices) {
    const i = known.findIndex((x) => x.id === dev.id);
    if (i < 0) known.push(dev);
    else if (Number(dev.lastSeen ?? 0) > Number(known[i].lastSeen ?? 0)) known[i] = dev;
  }
}
