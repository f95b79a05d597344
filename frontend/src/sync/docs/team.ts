// The project team document ("projekt-team.json"): contact cards of the project's contacts, stamps
// and the recorded conflicts.
import type { AppState, Rec } from "../../state/store";

type Obj = Record<string, any>;

function cardOf(c: Rec): Obj {
  return { name: c.name, emails: c.emails ?? [], phones: c.phones ?? [], ...Object.fromEntries(["organization", "jobTitle", "address"].filter((k) => c[k]).map((k) => [k, c[k]])) };
}

export function teamDoc(s: AppState, project: Rec): Obj {
  const inRoles = new Set<string>((project.roles ?? []).flatMap((r: Rec) => r.contactIds ?? []));
  const kept = (project.contactCards ?? {}) as Obj;
  const contacts: Obj = {};
  for (const c of s.contacts) {
    if (!inRoles.has(c.id) && !(c.projectIds ?? []).includes(project.id)) continue;
    const personal = c.ownerId && c.source !== "project" && c.status === "confirmed";
    if (personal) contacts[c.id] = cardOf(c);
    else if (kept[c.id]) contacts[c.id] = kept[c.id];
  }
  const doc: Obj = { format: 1, contacts };
  if (project.stamps && Object.keys(project.stamps).length) doc.stamps = project.stamps;
  const conflicts: Obj = {};
  for (const [field, entries] of Object.entries((project.conflicts ?? {}) as Obj)) {
    const list = Object.fromEntries(Object.entries(entries as Obj).map(([who, e]) => [who, Object.fromEntries(Object.entries(e as Obj).filter(([k]) => k !== "overwritten"))]));
    if (Object.keys(list).length) conflicts[field] = list;
  }
  if (Object.keys(conflicts).length) doc.conflicts = conflicts;
  return doc;
}

export function readTeamDoc(project: Rec, doc: Obj): boolean {
  const before = JSON.stringify([project.contactCards, project.stamps, project.conflicts]);
  for (const [field, value] of [["contactCards", doc.contacts], ["stamps", doc.stamps], ["conflicts", doc.conflicts]] as const) {
    if (value && typeof value === "object" && Object.keys(value).length) project[field] = value;
    else delete project[field];
  }
  return JSON.stringify([project.contactCards, project.stamps, project.conflicts]) !== before;
}
