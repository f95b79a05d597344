// The personal document ("einstellungen.json", format 2): one key per personal setting and per
// device of the user; format 1 ({personalSetup, devices}) is read as its equal.
import type { AppState, Rec } from "../../state/store";

type Obj = Record<string, any>;
const SKIP = new Set(["id", "personId"]);

// The personal settings are kept as a list of entries or as a map by person id.
function myEntry(s: AppState): Obj | undefined {
  const all = s.personalSetup as Rec[] | Record<string, Obj> | undefined;
  if (Array.isArray(all)) return all.find((e) => e.id === s.me || e.personId === s.me);
  return all && typeof all === "object" ? all[s.me] : undefined;
}

export function personalDoc(s: AppState): Obj {
  const doc: Obj = { format: 2 };
  const mine = myEntry(s);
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
  const all = d.personalSetup;
  const setup: Obj = Array.isArray(all) || !all ? { id: d.me, personId: d.me } : {};
  const devices: Rec[] = [];
  for (const [k, v] of Object.entries(doc)) {
    if (k.startsWith("setup.")) setup[k.slice(6)] = v;
    else if (k.startsWith("device.") && v && typeof v === "object") devices.push({ ...(v as Obj), id: k.slice(7), userId: d.me });
  }
  if (all && typeof all === "object" && !Array.isArray(all)) (all as Record<string, Obj>)[d.me] = setup;
  else {
    const list = (Array.isArray(all) ? all : (d.personalSetup = [])) as Rec[];
    const at = list.findIndex((e) => e.id === d.me || e.personId === d.me);
    if (at >= 0) list[at] = setup as Rec;
    else list.push(setup as Rec);
  }
  const known = (Array.isArray(d.devices) ? d.devices : (d.devices = [])) as Rec[];
  for (const dev of devices) {
    const i = known.findIndex((x) => x.id === dev.id);
    if (i < 0) known.push(dev);
    else if (Number(dev.lastSeen ?? 0) > Number(known[i].lastSeen ?? 0)) known[i] = dev;
  }
}
