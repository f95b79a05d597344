// The local start: a workspace built on this computer, without Microsoft 365. The person is
// named after the computer's user, the personal files lie in the OneDrive folder when there is one.
import { emptyState, type AppState } from "../state/store";
import { LOCAL_FOLDERS, LOCAL_MAILBOX_ID, LOCAL_USER_ID } from "./records";
import { initialsOf } from "../model/contacts/records";

export interface SyncRoot {
  kind: string;
  label?: string;
  path: string;
  url?: string | null;
  email?: string | null;
  tenant?: string | null;
}
export interface LocalInput {
  info: { deviceId: string; userName?: string; hostName?: string; platform: string };
  syncRoots: SyncRoot[];
  text: (key: string) => string;
  now: Date | number;
}

export const initials = (name: string): string => initialsOf(name);

const PLATFORMS: Record<string, string> = { win32: "windows", darwin: "mac", linux: "linux", ios: "ios", android: "android" };

// Where the personal files live: the first OneDrive folder, else the first sync folder.
export function personalLocation(roots: SyncRoot[]): string | null {
  const usable = roots.filter((r) => typeof r?.path === "string" && r.path !== "");
  return (usable.find((r) => r.kind === "onedrive") ?? usable[0])?.path ?? null;
}

export const personalRootId = (personId: string) => `root:personal:${personId}`;

export function localState(i: LocalInput): AppState {
  const company = i.text("localMode.companyName");
  const name = i.info.userName?.trim() || i.info.hostName?.trim() || company;
  const s = emptyState();
  s.me = LOCAL_USER_ID;
  s.signedIn = true;
  s.company = { ...s.company, name: company };
  s.people = [{ id: LOCAL_USER_ID, name, initials: initials(name), email: "", title: "" }];
  // with no directory behind it, the only person looks after the company: else no one could ever edit its templates
  s.setup = { steward: LOCAL_USER_ID };
  s.mailboxes = [{ id: LOCAL_MAILBOX_ID, kind: "personal", ownerId: LOCAL_USER_ID, name, address: "" }];
  s.mailFolders = LOCAL_FOLDERS.map(([kind, key]) => ({ id: `${LOCAL_MAILBOX_ID}:${kind}`, mailboxId: LOCAL_MAILBOX_ID, kind, name: i.text(key) }));
  const where = personalLocation(i.syncRoots);
  const deviceId = i.info.deviceId;
  s.fileRoots = [
    {
      id: personalRootId(LOCAL_USER_ID),
      kind: "personal",
      ownerId: LOCAL_USER_ID,
      projectId: null,
      name,
      localPaths: where && deviceId ? { [deviceId]: where } : {},
    },
  ];
  if (deviceId)
    s.devices = [
      {
        id: deviceId,
        userId: LOCAL_USER_ID,
        name: i.info.hostName?.trim() || "Computer",
        platform: PLATFORMS[i.info.platform] ?? i.info.platform,
        syncs: i.syncRoots.filter((r) => r?.path).map((r) => ({ url: r.url ?? "", localPath: r.path })),
        lastSeen: new Date(i.now).toISOString(),
      },
    ];
  return s;
}
