// The company document ("einrichtung.json"): company facts, the setup and the project templates,
// built from the state and read back into it.
import { normalizeStatuses } from "../../model/tasks/statuses";
import type { AppState, Rec } from "../../state/store";

type Obj = Record<string, any>;

export function companyDoc(s: AppState): Obj | null {
  const setup = s.setup as Obj | undefined;
  if (!setup) return null;
  const { teamNotebookId, ...rest } = setup;
  const notebook = teamNotebookId ? s.notebooks.find((n) => n.id === teamNotebookId) : undefined;
  const shared = s.mailboxes.find((m) => m.id === s.company.sharedMailboxId);
  return {
    format: 1,
    company: { name: s.company.name, domain: s.company.domain, teamName: s.company.teamName, sharedMailbox: shared?.address ?? "" },
    setup: { ...rest, ...(notebook?.graph?.id ? { teamNotebookGraphId: notebook.graph.id } : {}) },
    templates: s.templates,
  };
}

export function readCompanyDoc(d: AppState, doc: Obj): void {
  const old = (d.setup as Obj | undefined) ?? {};
  const { teamNotebookGraphId, ...setup } = (doc.setup ?? {}) as Obj;
  const notebook = teamNotebookGraphId ? d.notebooks.find((n) => n.graph?.id === teamNotebookGraphId) : undefined;
  const teamNotebookId = notebook?.id ?? old.teamNotebookId;
  if (Array.isArray(setup.workflow)) setup.workflow = normalizeStatuses(setup.workflow);
  (d as Obj).setup = { ...setup, ...(teamNotebookId ? { teamNotebookId } : {}) };
  if (Array.isArray(doc.templates)) d.templates = doc.templates.map((t: Rec) => (Array.isArray(t.statuses) ? { ...t, statuses: normalizeStatuses(t.statuses) } : t));
  const c = (doc.company ?? {}) as Obj;
  for (const k of ["name", "domain", "teamName"] as const) if (typeof c[k] === "string" && c[k]) d.company[k] = c[k];
  const address = String(c.sharedMailbox ?? "").toLowerCase();
  const box = address ? d.mailboxes.find((m) => String(m.address ?? "").toLowerCase() === address) : undefined;
  if (box) d.company.sharedMailboxId = box.id;
}

const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

// The company document with its parts; an older flat one is the setup itself.
export const inCompanyForm = (doc: unknown): boolean => isObj(doc) && isObj(doc.setup);

// The setup as one record with its templates inside, from either form of the document.
export function setupView(doc: unknown): Obj | null {
  if (!isObj(doc)) return null;
  if (inCompanyForm(doc)) return { ...(doc.setup as Obj), ...(Array.isArray(doc.templates) ? { templates: doc.templates } : {}) };
  const { format: _format, backup: _backup, ...flat } = doc;
  return flat;
}

// A setup record (templates inside) put back into the company document's form; the document's
// other parts and keys stay. A flat document is converted.
export function withSetupView(doc: unknown, view: Obj): Obj {
  const { templates, ...setup } = view;
  const parts: Obj = inCompanyForm(doc) ? { ...(doc as Obj) } : {};
  return { ...parts, format: 1, setup, ...(Array.isArray(templates) ? { templates } : {}) };
}

// The state's setup and templates as one record, and back.
export const stateSetupView = (s: AppState): Obj | null => (s.setup ? { ...(s.setup as Obj), templates: s.templates } : null);
export function setStateSetupView(d: AppState, view: Obj): void {
  const { templates, ...setup } = view;
  (d as Obj).setup = setup;
  if (Array.isArray(templates)) d.templates = templates;
}

// Where the setup document lives: where it was joined or last read, else beside the main storage
// folder, else in the company team's library, else (a network storage) in my app folder.
export function setupAnchor(s: AppState): string | null {
  const g = (s.graph ?? {}) as Obj;
  const setup = (s.setup ?? {}) as Obj;
  const storage = (setup.doraduzaStorage ?? {}) as Obj;
  if (g.joinedSetup) return g.joinedSetup;
  if (g.docs?.setup?.anchor) return g.docs.setup.anchor;
  if (storage.driveId && storage.itemId) return `${storage.driveId}/${storage.itemId}`;
  if (storage.kind === "network") return "approot";
  if (setup.teamId) return `team:${setup.teamId}`;
  return null;
}
