// Local-storage keys kept on the disk as well: every write also goes to the native key-value
// store, one write per key in flight and only the newest value after it, so a value is on the
// disk a write's time after the change, also when the web view's own storage dies with the
// process. In a plain browser there is no such store and local storage alone holds the values.
import { appLog, errorText } from "./log";

export type KvStorage = Pick<Storage, "getItem" | "setItem">;

export interface DiskKv {
  all(): Promise<Record<string, string>>;
  put(key: string, value: string | null): Promise<void>;
}

export interface MirroredStorage extends KvStorage {
  // the value the disk holds for the key (null without a disk or a value)
  fromDisk(key: string): Promise<string | null>;
  // resolves once every write made so far has been handed to the disk
  settled(): Promise<void>;
}

export function mirrored(local: KvStorage, disk: DiskKv | undefined): MirroredStorage {
  // values local storage refused (its quota): the disk has them, and so do later reads here
  const refused = new Map<string, string>();
  const lanes = new Map<string, { next: string | null; done: Promise<void> }>();
  let warned = false;

  const send = (key: string, value: string) => {
    const lane = lanes.get(key);
    if (lane) return void (lane.next = value);
    const fresh = { next: null as string | null, done: Promise.resolve() };
    lanes.set(key, fresh);
    fresh.done = (async () => {
      for (let v: string | null = value; v !== null; v = fresh.next, fresh.next = null) {
        try {
          await disk!.put(key, v);
        } catch (e) {
          if (!warned) appLog("warn", "speicher", `Speicher nicht gespiegelt: ${errorText(e)}`);
          warned = true;
        }
      }
      lanes.delete(key);
    })();
  };

  return {
    getItem: (key) => (refused.has(key) ? refused.get(key)! : local.getItem(key)),
    setItem(key, value) {
      if (disk) send(key, value);
      try {
        local.setItem(key, value);
        refused.delete(key);
      } catch (e) {
        refused.set(key, value);
        throw e;
      }
    },
    async fromDisk(key) {
      if (!disk) return null;
      try {
        return (await disk.all())[key] ?? null;
      } catch (e) {
        appLog("warn", "speicher", `Gespiegelter Speicher nicht lesbar: ${errorText(e)}`);
        return null;
      }
    },
    settled: async () => void (await Promise.all([...lanes.values()].map((l) => l.done))),
  };
}
