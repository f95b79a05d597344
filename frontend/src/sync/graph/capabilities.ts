// What an account may use in Microsoft 365: derived from its kind and granted scopes, then
// narrowed by two probes for work accounts.
import { appLog } from "../../frame/log";
import type { GraphHttp } from "./http";

export interface Capabilities {
  kind: "personal" | "work";
  mail: boolean;
  calendar: boolean;
  contacts: boolean;
  onenote: boolean;
  onedrive: boolean;
  tasks: "planner" | "todo" | null;
  teams: boolean;
  channelMessages: boolean;
  chats: boolean;
  sharepoint: boolean;
  sharedMailbox: boolean;
  teamMembers: boolean;
  teamMembersWrite: boolean;
  adminConsent: boolean;
}

export interface AccountScopes {
  tenantId?: string | null;
  scopes?: string[] | null;
}

// The identity platform's tenant of personal accounts.
export const CONSUMER_TENANT = "9188040d-6c67-4c5b-b112-36a304b66dad";

export function capabilities(account: AccountScopes): Capabilities {
  const granted = new Set((account.scopes ?? []).map((s) => s.replace(/^https:\/\/graph\.microsoft\.com\//i, "").toLowerCase()));
  const has = (...names: string[]) => names.some((n) => granted.has(n.toLowerCase()));
  const personal = (account.tenantId ?? "").toLowerCase() === CONSUMER_TENANT;
  const base = {
    mail: has("Mail.ReadWrite"),
    calendar: has("Calendars.ReadWrite"),
    contacts: has("Contacts.ReadWrite"),
    onenote: has("Notes.ReadWrite", "Notes.ReadWrite.All"),
    onedrive: has("Files.ReadWrite", "Files.ReadWrite.All"),
  };
  if (personal)
    return {
      kind: "personal",
      ...base,
      tasks: has("Tasks.ReadWrite") ? "todo" : null,
      teams: false,
      channelMessages: false,
      chats: false,
      sharepoint: false,
      sharedMailbox: false,
      teamMembers: false,
      teamMembersWrite: false,
      adminConsent: false,
    };
  return {
    kind: "work",
    ...base,
    tasks: has("Tasks.ReadWrite") ? "planner" : null,
    teams: has("Team.ReadBasic.All"),
    channelMessages: has("ChannelMessage.Read.All"),
    chats: has("Chat.ReadWrite"),
    sharepoint: has("Sites.Read.All", "Sites.ReadWrite.All") && has("Files.ReadWrite.All"),
    sharedMailbox: has("Mail.ReadWrite.Shared"),
    teamMembers: has("TeamMember.Read.All", "TeamMember.ReadWrite.All"),
    teamMembersWrite: has("TeamMember.ReadWrite.All"),
    adminConsent: true,
  };
}

// The two probes of a work account; a 401, 403 or 404 from Graph itself switches its area off.
export async function probeCapabilities(graph: GraphHttp, caps: Capabilities): Promise<Capabilities> {
  if (caps.kind !== "work") return caps;
  const out = { ...caps };
  const probes: [string, string][] = [
    ["teams", "/me/joinedTeams"],
    ["mail", "/me/mailFolders/inbox?$select=id"],
  ];
  for (const [area, path] of probes) {
    const res = await graph.request({ path });
    if (res.status >= 200 && res.status <= 299) continue;
    const code = String(res.body?.error?.code ?? "");
    const off = [401, 403, 404].includes(res.status) && code !== "signin";
    appLog("info", "konto", `${area}: HTTP ${res.status} ${code || "-"} ${off ? "aus" : "bleibt an"}`);
    if (!off) continue;
    if (area === "mail") out.mail = false;
    else {
      out.teams = false;
      out.channelMessages = false;
      out.teamMembers = false;
      out.teamMembersWrite = false;
      if (out.tasks === "planner") out.tasks = "todo";
    }
  }
  return out;
}
