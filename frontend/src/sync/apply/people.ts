// People from the pull: the signed-in user, the company's name, domain and address, and the
// team roles of members (from the member list, else from the stored roster).
import { current, isDraft } from "immer";

import { appLog } from "../../frame/log";
import { translate, withLanguage } from "../../frame/texts/texte";
import type { AppState, Rec } from "../../state/store";
import { idFromGraph } from "../graph/ids";
import type { Snapshot } from "../graph/pull";
import { peek } from "./mailboxes";
import { initialsOf } from "../../model/contacts/records";
import "./texts";
import { append } from "../../frame/lists";

// The person id of an Entra object id (else of an address, as "mail:" and the lower-case address).
export const personId = (entraId: string): string => idFromGraph("u", entraId);
export const personIdOfMail = (address: string): string => idFromGraph("u", `mail:${address.toLowerCase()}`);

export { initialsOf };

export interface Member {
  userId: string;
  displayName?: string;
  email?: string;
  roles?: string[];
}

const TEAM_ROLES = ["team-owner", "team-member"];
const rolesOf = (p: Rec): string[] => (Array.isArray(p.msRoles) ? p.msRoles : []);

// The person for an Entra user: by Graph id, else by the address of one without Graph id; made when missing.
export function personFor(d: AppState, userId: string, name: string | undefined, email: string | undefined, count: () => void): Rec {
  const mail = email?.toLowerCase();
  let p = d.people.find((x) => x.graph?.id === userId) ?? (mail ? d.people.find((x) => !x.graph?.id && String(x.email ?? "").toLowerCase() === mail) : undefined);
  if (!p) {
    p = { id: personId(userId), name: name || mail || "", initials: initialsOf(name || mail || "?"), email: mail ?? "", msRoles: [], graph: { id: userId } };
    d.people.push(p);
    count();
  } else if (!p.graph?.id) {
    p.graph = { ...(p.graph ?? {}), id: userId };
    count();
  }
  return p;
}

export function applyMe(d: AppState, snap: Snapshot, count: (c: string) => void): void {
  const me = snap.me;
  if (!me?.id) return;
  const email = String(me.mail ?? me.userPrincipalName ?? "").toLowerCase();
  const p = personFor(d, me.id, me.displayName, email, () => count("people"));
  const fields: Record<string, any> = { name: me.displayName || p.name, email: email || p.email, title: me.jobTitle ?? p.title, phone: me.mobilePhone ?? me.businessPhones?.[0] ?? p.phone };
  fields.initials = initialsOf(String(fields.name));
  let changed = false;
  for (const [k, v] of Object.entries(fields))
    if (v !== undefined && v !== null && p[k] !== v) {
      p[k] = v;
      changed = true;
    }
  if (changed) count("people");
  d.me = p.id;
  d.signedIn = true;
  const org = snap.organization;
  const domains: any[] = org?.verifiedDomains ?? [];
  if (!d.company.name && org?.displayName) d.company.name = org.displayName;
  if (!d.company.domain) d.company.domain = domains.find((x) => x.isDefault)?.name ?? (email.includes("@") ? email.split("@")[1] : "");
  if (org && (org.street || org.postalCode || org.city || org.state || org.countryLetterCode))
    d.company.address = { street: org.street ?? "", postalCode: org.postalCode ?? "", city: org.city ?? "", state: org.state ?? "", country: org.countryLetterCode ?? "" };
  graphOf(d).guest = String(me.userPrincipalName ?? "").includes("#ext#");
}

// Team roles from the members (or the roster); returns the roles I lost.
export function applyRoles(d: AppState, snap: Snapshot, count: (c: string) => void): string[] {
  const me = d.people.find((p) => p.id === d.me);
  const before = me ? rolesOf(me).filter((r) => TEAM_ROLES.includes(r)) : [];
  const roster = snap.setup?.roster?.doc;
  const list: Member[] | null = snap.members
    ? snap.members.map((m: any) => ({ userId: m.userId, displayName: m.displayName, email: m.email, roles: m.roles }))
    : Array.isArray(roster?.members)
      ? roster.members.map((m: any) => ({ userId: m.userId ?? m.id, displayName: m.displayName ?? m.name, email: m.email, roles: m.roles }))
      : null;
  if (list) {
    const given = new Map<string, string>();
    for (const m of list) {
      if (!m.userId) continue;
      const p = personFor(d, m.userId, m.displayName, m.email, () => count("people"));
      given.set(p.id, m.roles?.includes("owner") ? "team-owner" : "team-member");
    }
    for (const p of d.people) {
      const keep = rolesOf(p).filter((r) => !TEAM_ROLES.includes(r));
      const role = given.get(p.id);
      const next = role ? [...keep, role] : keep;
      if (next.join() !== rolesOf(p).join()) {
        p.msRoles = next;
        count("people");
      }
    }
  }
  const teamId = snap.team?.id;
  if (me && teamId && snap.ownedGroups?.includes(teamId) && !rolesOf(me).includes("team-owner")) {
    me.msRoles = [...rolesOf(me).filter((r) => r !== "team-member"), "team-owner"];
    count("people");
  }
  if (snap.teams) graphOf(d).joinedTeams = snap.teams.map((t) => t.id);
  const after = me ? rolesOf(me) : [];
  return before.filter((r) => !after.includes(r));
}

export function graphOf(d: AppState): Record<string, any> {
  if (!d.graph || typeof d.graph !== "object") (d as Record<string, unknown>).graph = {};
  return d.graph as Record<string, any>;
}

const SYSTEM = new Set(["noreply", "no-reply", "donotreply", "do-not-reply", "postmaster", "mailer-daemon", "microsoft", "msonlineservicesteam", "sharepoint", "teams"]);

// Without a member list: colleagues from the mails, chats and calendars, by the company's domains.
export function collectColleagues(d: AppState, snap: Snapshot, count: (c: string) => void): void {
  if (snap.members || Array.isArray(snap.setup?.roster?.doc?.members)) return;
  const me = d.people.find((p) => p.id === d.me);
  const mine = String(me?.email ?? "").toLowerCase();
  const domains = new Set([...(snap.organization?.verifiedDomains ?? []).map((x: Rec) => String(x.name ?? "").toLowerCase()), mine.split("@")[1], d.company.domain?.toLowerCase()].filter(Boolean));
  const shared = new Set(d.mailboxes.filter((m) => m.kind === "shared").map((m) => String(m.address ?? "").toLowerCase()));
  const known = new Set(d.people.map((p) => String(p.email ?? "").toLowerCase()).filter(Boolean));
  const add = (address: unknown, name: unknown) => {
    const email = String(address ?? "").trim().toLowerCase();
    const [local, domain] = email.split("@");
    if (!domain || !domains.has(domain) || email === mine || shared.has(email) || known.has(email) || SYSTEM.has(local)) return;
    known.add(email);
    const label = String(name ?? "").trim() || email;
    d.people.push({ id: personIdOfMail(email), name: label, initials: initialsOf(label), email, msRoles: [] });
    count("people");
  };
  for (const m of peek(d.mails)) for (const a of [m.from, ...(m.to ?? []), ...(m.cc ?? [])]) add(a?.email, a?.name);
  for (const c of snap.chats?.chats ?? []) for (const m of c.members ?? []) add(m.email, m.displayName);
  for (const cal of snap.calendars ?? []) for (const e of cal.events) for (const a of [e.organizer, ...(e.attendees ?? [])]) add(a?.emailAddress?.address, a?.emailAddress?.name);
}

// People made from an address whose Entra id became known take the id derived from it (the one
// every other device gives them), in every record that names them: as a value or as a key.
export function adoptCommonIds(d: AppState, count: (c: string) => void): number {
  const ids = new Set(peek(d.people).map((p) => p.id));
  const map = new Map<string, string>();
  for (const p of peek(d.people)) {
    const gid = p.graph?.id;
    if (!gid) continue;
    const common = personId(String(gid));
    if (p.id === common || ids.has(common)) continue;
    map.set(p.id, common);
    ids.add(common);
  }
  if (!map.size) return 0;
  // found on a plain copy, written through the draft only where a name is
  const base = (isDraft(d) ? current(d) : d) as unknown as Record<string, unknown>;
  const hits: { path: (string | number)[]; key?: string }[] = [];
  const path: (string | number)[] = [];
  const walk = (v: unknown): void => {
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const x = v[i];
        if (typeof x === "string") {
          if (map.has(x)) hits.push({ path: [...path, i] });
        } else if (x && typeof x === "object") {
          path.push(i);
          walk(x);
          path.pop();
        }
      }
      return;
    }
    for (const k of Object.keys(v as object)) {
      const x = (v as Record<string, unknown>)[k];
      if (map.has(k)) hits.push({ path: [...path], key: k });
      if (typeof x === "string") {
        if (map.has(x)) hits.push({ path: [...path, k] });
      } else if (x && typeof x === "object") {
        path.push(k);
        walk(x);
        path.pop();
      }
    }
  };
  walk(base);
  const at = (p: (string | number)[]) => p.reduce<any>((o, k) => o?.[k], d);
  // values first (their paths may pass a renamed key), then keys, the deeper ones first
  const values = hits.filter((h) => h.key === undefined);
  for (const h of values) {
    const holder = at(h.path.slice(0, -1));
    const k = h.path[h.path.length - 1];
    if (holder && typeof holder[k] === "string") holder[k] = map.get(holder[k]);
  }
  // a list may now name someone twice
  for (const h of values) {
    const list = at(h.path.slice(0, -1));
    if (Array.isArray(list) && list.every((x) => typeof x === "string") && new Set(list).size !== list.length) {
      const once = [...new Set(list as string[])];
      list.length = 0;
      append(list, once);
    }
  }
  for (const h of hits.filter((x) => x.key !== undefined).reverse()) {
    const holder = at(h.path);
    const to = map.get(h.key!)!;
    if (holder && !(to in holder)) {
      holder[to] = holder[h.key!];
      delete holder[h.key!];
    }
  }
  // the application log is German whatever the page shows
  appLog("info", "abgleich", withLanguage("de", () => translate("sync.commonIds", { n: map.size })));
  count("people");
  return map.size;
}
