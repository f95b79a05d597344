// Projects: creating, validating, renaming, numbering, archiving and releasing projects, the
// status group, and who may create them. Every change is one labelled operation of the store.
import type { Draft } from "immer";

import { melde } from "../../frame/notices/hinweise";
import { translate } from "../../frame/texts/texte";
import { copyOf, defineOp, runOp, type OpContext, type OpResult, type OpTarget } from "../../state/op";
import { personalSetupOf, type AppState, type Rec } from "../../state/store";
import { addFolderTree, type FolderSpec } from "../files/ops";
import { parseAddresses } from "../mail/compose";
import { makeMail } from "../mail/records";
import { fromTemplate } from "../mail/refill";
import { fillContextOf, fillPlaceholders, type FillContext } from "../templates/placeholders";
import { canStart, CHECKLIST_PREFIX, flagsOf, isoDay, TEMPLATE_TASK_PREFIX, type Status, type StatusDef, type Task } from "../tasks/records";
import { companyWorkflow, makeStatuses } from "../tasks/statuses";
import { nameProblem, objectName, segmentName, singleSpaced } from "./names";
import { nextProjectNumber } from "./numbers";
import {
  candidatesOf,
  DEFAULT_ICON,
  DEFAULT_LINKS,
  fileRootsOf,
  isGlobalAdmin,
  isTeamOwner,
  PALETTE,
  projectById,
  projectRootId,
  projectsOf,
  rolesOf,
  setupOf,
  type AttachmentRule,
  type FileRoot,
  type FolderNode,
  type FolderTree,
  type PaletteColor,
  type Project,
  type ProjectLinks,
  type ProjectRole,
  type ProjectVariable,
  type StorageLocation,
} from "./records";
import "./texts";
import { extent } from "../../frame/lists";

export { nameProblem, objectName, segmentName } from "./names";
export { defaultScheme, nextProjectNumber, parseScheme } from "./numbers";

// ---- who may create ----------------------------------------------------------------------------

export { isGlobalAdmin, isTeamOwner } from "./records";

export function mayByRule(state: AppState, personId: string, rule: string | undefined, ids: readonly string[] | undefined, fallback: string): boolean {
  // someone without a record has no directory roles either
  const p = state.people.find((x) => x.id === personId) ?? { id: personId };
  const setup = setupOf(state);
  if (isGlobalAdmin(p) || (setup.steward && setup.steward === personId)) return true;
  const r = rule ?? fallback;
  const roles = rolesOf(p);
  if (r === "members") return !roles.length || isTeamOwner(p) || roles.includes("team-member");
  if (r === "owners") return isTeamOwner(p);
  return isTeamOwner(p) || !!ids?.includes(personId);
}
export const mayCreateProjects = (state: AppState, personId = state.me): boolean =>
  mayByRule(state, personId, setupOf(state).createDoraduza, setupOf(state).createDoraduzaIds, "members");
export const mayEditTemplates = (state: AppState, personId = state.me): boolean =>
  mayByRule(state, personId, setupOf(state).editTemplates, setupOf(state).editTemplatesIds, "owners");
export const allowedCreators = (state: AppState): string[] =>
  state.people.filter((p) => mayCreateProjects(state, p.id)).map((p) => String(p.name ?? p.id));

// ---- numbers and colours -----------------------------------------------------------------------

export function numberSchemeOf(state: AppState, templateId?: string): string | undefined {
  const t = templateId ? state.templates.find((x) => x.id === templateId) : undefined;
  return (t?.numberScheme as string | undefined) ?? setupOf(state).numberScheme;
}

export function suggestNumber(state: AppState, templateId?: string, today = new Date()): string | null {
  return nextProjectNumber(
    numberSchemeOf(state, templateId),
    {
      numbers: projectsOf(state).map((p) => p.number ?? ""),
      names: [...projectsOf(state).map((p) => p.name), ...candidatesOf(state).filter((c) => !c.ignored).map((c) => c.name)],
    },
    today,
  );
}

// The palette colour (not "default", not "grey") fewest projects use; the first on a tie.
export function freshProjectColor(state: AppState): PaletteColor {
  const choice = PALETTE.filter((c) => c !== "default" && c !== "grey");
  const use = new Map<string, number>();
  for (const p of projectsOf(state)) if (p.iconColor) use.set(p.iconColor, (use.get(p.iconColor) ?? 0) + 1);
  let best = choice[0];
  for (const c of choice) if ((use.get(c) ?? 0) < (use.get(best) ?? 0)) best = c;
  return best;
}

// ---- creation ----------------------------------------------------------------------------------

export interface NewProject {
  name: string;
  number?: string;
  icon?: string;
  iconColor?: PaletteColor;
  templateId?: string;
  ownerId?: string;
  memberIds?: string[];
  links?: Partial<ProjectLinks>;
  // entered property values by key
  values?: Record<string, string>;
  // persons and contacts filled into roles, by role key
  roleFill?: Record<string, { personIds?: string[]; contactIds?: string[] }>;
  storage?: StorageLocation;
  // a folder node of another root that becomes the project's root
  folderNodeId?: string;
  candidateId?: string;
  // "create the folder later" without a source folder
  folderLater?: boolean;
  // "existing folder" chosen as the source
  fromExisting?: boolean;
  templateFolders?: boolean;
  // sample data only: a candidate's files as nodes with generated content
  placeholderFiles?: boolean;
  attachmentRule?: AttachmentRule;
  automationOverrides?: unknown;
  // contact suggestions for this project; absent: as the company's
  contactSuggestions?: boolean;
  fromConversation?: string;
  // the outside party of that conversation: becomes a project contact
  fromParty?: { name: string; email: string };
}

export interface Created extends OpResult {
  id?: string;
  // template folder names that could not stand as a folder name
  skippedFolders?: string[];
}

// Every message of the new-project dialog; the first is shown in its footer.
export function validateNewProject(state: AppState, input: NewProject): string[] {
  const out: string[] = [];
  const others = projectsOf(state);
  const hasSource = !!(input.folderNodeId || input.candidateId);
  if (!hasSource) {
    const problem = nameProblem(input.name, others.map((p) => p.name));
    if (problem) out.push(problem);
  }
  const number = (input.number ?? "").trim().toLowerCase();
  if (number && others.some((p) => (p.number ?? "").trim().toLowerCase() === number)) out.push(translate("pj.err.numberTaken"));
  if (input.storage && fileRootsOf(state).some((r) => r.storage && sameFolder(r.storage, input.storage!)))
    out.push(translate("pj.err.folderTaken"));
  if (input.fromExisting && !hasSource && !input.storage) out.push(translate("pj.err.chooseFolder"));
  if (!mayCreateProjects(state)) out.push(`${translate("pj.err.restricted")} ${translate("pj.err.allowed")} ${allowedCreators(state).join(", ")}`);
  return out;
}

const normPath = (p: string) => p.split("/").filter(Boolean).join("/").toLowerCase();
export function sameFolder(a: StorageLocation, b: StorageLocation): boolean {
  return a.kind === b.kind && a.url.toLowerCase() === b.url.toLowerCase() && normPath(a.path) === normPath(b.path);
}
export function isInsideFolder(inner: StorageLocation, outer: StorageLocation): boolean {
  if (inner.kind !== outer.kind || inner.url.toLowerCase() !== outer.url.toLowerCase()) return false;
  const a = normPath(inner.path);
  const b = normPath(outer.path);
  // a library's root holds every folder of the library
  return a !== b && (b === "" || a.startsWith(`${b}/`));
}

// The main storage: the company's; without Microsoft 365 a folder "Projekte" beside my personal
// files on this computer; else the library "Freigegebene Dokumente" of the site "Projekte".
export function mainStorage(state: AppState, local = false): StorageLocation {
  const own = setupOf(state).doraduzaStorage;
  if (own) return own;
  if (local) {
    const mine = fileRootsOf(state).find((r) => r.kind === "personal" && (r.ownerId === state.me || !r.ownerId));
    const where = Object.values(mine?.localPaths ?? {})[0];
    if (where) {
      const sep = where.includes("\\") && !where.includes("/") ? "\\" : "/";
      return { kind: "network", site: "", library: "", path: "", url: `${where.replace(/[\\/]+$/, "")}${sep}${objectName("folder", translate("pj.folder.projects"))}` };
    }
  }
  const host = typeof state.company?.sharePointHost === "string" ? (state.company.sharePointHost as string) : "";
  const site = "Projekte";
  const library = "Freigegebene Dokumente";
  return { kind: "sharepoint", site, library, path: "", url: `${host}/sites/${site.replace(/[^\p{L}\p{N}]/gu, "")}/${encodeURIComponent(library)}` };
}

export function linksFor(state: AppState, template: Rec | undefined, given?: Partial<ProjectLinks>): ProjectLinks {
  const setup = setupOf(state);
  const l: ProjectLinks = { ...DEFAULT_LINKS, ...setup.links, ...(template?.links as Partial<ProjectLinks> | undefined), ...given };
  if (setup.modules?.chat === false) l.channel = false;
  if (setup.modules?.notes === false) l.notes = "none";
  if (l.notes === "section" && !setup.teamNotebookId) l.notes = "notebook";
  return l;
}

const uniq = (ids: readonly (string | undefined | null)[]) => [...new Set(ids.filter((x): x is string => !!x))];
const normRulePath = (p: string) => p.split("/").map((s) => s.trim()).filter(Boolean).join("/");

// Folders of a tree below a parent, filled and checked, made by the file layer (an existing
// folder of the same name is reused). Names that cannot stand as one segment are collected, not planned.
function addFolders(
  d: AppState,
  rootId: string,
  parentId: string | null,
  tree: readonly FolderTree[],
  fill: (t: string) => string,
  skipped: string[],
): void {
  const specs = (list: readonly FolderTree[]): FolderSpec[] =>
    list.flatMap((f) => {
      const filled = fill(f.name ?? "");
      const name = segmentName(filled);
      if (name === null) return skipped.push(filled), [];
      return [{ name, ...(f.children?.length ? { children: specs(f.children) } : {}) }];
    });
  addFolderTree(d as Draft<AppState>, rootId, parentId, specs(tree));
}

function defaultFolders(state: AppState): FolderTree[] {
  const own = setupOf(state).folders;
  return own?.length ? own : [{ name: translate("pj.folder.incoming") }, { name: translate("pj.folder.outgoing") }];
}

function assigneesFor(role: string | undefined, p: Project): { assigneeIds: string[]; externalIds?: string[] } {
  if (!role) return { assigneeIds: [] };
  const key = role.toLowerCase() === "projektleitung" ? "lead" : role;
  if (key === "lead") return { assigneeIds: p.ownerId ? [p.ownerId] : [] };
  const r = p.roles.find((x) => x.key === key);
  if (!r) return { assigneeIds: [] };
  if (r.kind === "person") return { assigneeIds: [...r.personIds] };
  return r.contactIds.length ? { assigneeIds: [], externalIds: [...r.contactIds] } : { assigneeIds: [] };
}

// The Outlook folders, the Teams channel and the OneNote place the links ask for; what the
// project already has is kept. Gives the new section's id, when one was made.
function addLinkedObjects(d: AppState, project: Project, links: ProjectLinks, ctx: OpContext, parts: string[]): string | undefined {
  const id = project.id;
  const setup = setupOf(d);
  const owners = links.outlook === "owner" ? [project.ownerId] : links.outlook === "team" ? project.memberIds : [];
  const boxes = d.mailboxes.filter(
    (m) => (m.kind !== "shared" && owners.includes(m.ownerId as string)) || (links.sharedMailbox && (m.kind === "shared" || m.id === d.company.sharedMailboxId)),
  );
  let added = 0;
  for (const box of boxes) {
    const fid = `${box.id}:p:${id}`;
    if (d.mailFolders.some((f) => f.id === fid || (f.mailboxId === box.id && f.projectId === id))) continue;
    const parent = d.mailFolders.find((f) => f.mailboxId === box.id && f.kind === "doraduza");
    d.mailFolders.push({ id: fid, mailboxId: box.id, parentId: parent?.id ?? null, name: objectName("outlook", project.name), kind: "project", projectId: id });
    project.outlookFolderIds.push(fid);
    added++;
  }
  if (added) parts.push(translate("pj.part.outlook"));

  if (links.channel && !project.teamsChannelId) {
    const cid = ctx.uid("ch");
    d.channels.push({ id: cid, kind: "channel", projectId: id, name: objectName("channel", project.name), memberIds: [...project.memberIds] });
    project.teamsChannelId = cid;
    parts.push(translate("pj.part.channel"));
  }
  if (project.notebookId || project.noteSectionId) return undefined;
  let sectionId: string | undefined;
  if (links.notes === "section" && setup.teamNotebookId) {
    const nb = setup.teamNotebookId;
    const order = Math.max(-1, extent(d.sections.filter((s) => s.notebookId === nb).map((s) => Number(s.order ?? 0)))?.[1] ?? -1) + 1;
    sectionId = ctx.uid("sec");
    d.sections.push({ id: sectionId, notebookId: nb, projectId: id, name: objectName("section", project.name), order });
    project.notebookId = nb;
    project.noteSectionId = sectionId;
    parts.push(translate("pj.part.section"));
  } else if (links.notes === "notebook") {
    const nb = ctx.uid("nb");
    sectionId = ctx.uid("sec");
    d.notebooks.push({ id: nb, scope: "project", projectId: id, name: objectName("notebook", project.name) });
    d.sections.push({ id: sectionId, notebookId: nb, projectId: id, name: translate("pj.section.project"), order: 0 });
    project.notebookId = nb;
    parts.push(translate("pj.part.notebook"));
  }
  return sectionId;
}

// A project's links changed after its creation: what they now ask for is added; what they no
// longer ask for stays, as removing a channel or a notebook would lose its content.
export const setProjectLinksOp = defineOp<{ id: string; links: Partial<ProjectLinks> }, OpResult & { added?: string[] }>({
  name: "setProjectLinks",
  label: () => translate("pj.label.changed"),
  perform(d, { id, links }, ctx) {
    const p = projectById(d, id);
    if (!p) return { ok: false, reason: translate("pj.err.notFound") };
    const next = linksFor(d, undefined, { ...DEFAULT_LINKS, ...p.links, ...links });
    const added: string[] = [];
    const changed = JSON.stringify(next) !== JSON.stringify(p.links);
    p.links = next;
    addLinkedObjects(d, p, next, ctx, added);
    if (!changed && !added.length) return { ok: false };
    return { ok: true, added };
  },
});

// A template's checklist is a list of texts; presets applied by older versions stored {title}.
function checklistTexts(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return v.map((c) => (typeof c === "string" ? c : c && typeof c === "object" ? String((c as Rec).title ?? (c as Rec).text ?? "") : "")).filter((c) => c.trim());
}

export const createProjectOp = defineOp<NewProject, Created>({
  name: "createProject",
  label: () => translate("pj.label.created"),
  perform(d, input, ctx) {
    if (!mayCreateProjects(d, ctx.me)) return { ok: false, reason: translate("pj.err.restricted") };
    const now = ctx.now.toISOString();
    const setup = setupOf(d);
    const template = input.templateId ? d.templates.find((t) => t.id === input.templateId) : undefined;
    const links = linksFor(d, template, input.links);
    const id = ctx.uid("p");
    const ownerId = input.ownerId ?? "";

    // 2. the record
    const roles: ProjectRole[] = ((template?.roles as ProjectRole[] | undefined) ?? []).map((r) => {
      const fillR = input.roleFill?.[r.key];
      return {
        key: r.key,
        label: r.label,
        ...(r.kind ? { kind: r.kind } : {}),
        personIds: r.kind === "person" ? uniq(fillR?.personIds ?? []) : [],
        contactIds: r.kind === "person" ? [] : uniq(fillR?.contactIds ?? []),
        ...(r.required ? { required: true } : {}),
      };
    });
    const variables: ProjectVariable[] = ((template?.variables as ProjectVariable[] | undefined) ?? []).map((v) => ({
      key: v.key,
      label: v.label,
      type: v.type,
      value: input.values?.[v.key] ?? "",
      ...(v.required ? { required: true } : {}),
    }));
    const memberIds = uniq([ownerId, ...(input.memberIds ?? []), ...roles.flatMap((r) => r.personIds)]);
    const rule = input.attachmentRule ?? (template?.attachmentRule as AttachmentRule | undefined) ?? setup.attachmentRule;
    // the template's overrides of company automations; its own automations stay with it
    const overrides = input.automationOverrides ?? template?.automationOverrides;
    const project: Project = {
      id,
      number: (input.number ?? "").trim(),
      name: singleSpaced(input.name) || translate("pj.newProject"),
      icon: input.icon || (template?.icon as string | undefined) || DEFAULT_ICON,
      iconColor: input.iconColor ?? freshProjectColor(d),
      createdAt: now,
      lastActivity: now,
      ownerId,
      memberIds,
      ...(template ? { templateId: template.id, templateVersion: (template.version as number | undefined) ?? 1 } : {}),
      archived: false,
      variables,
      roles,
      outlookFolderIds: [],
      links,
      ...(rule ? { attachmentRule: { ...rule, path: normRulePath(rule.path) } } : {}),
      ...(overrides !== undefined ? { automationOverrides: copyOf(overrides) } : {}),
      ...(input.contactSuggestions !== undefined ? { contactSuggestions: input.contactSuggestions } : {}),
    };
    for (const r of roles)
      for (const cid of r.contactIds) {
        const c = d.contacts.find((x) => x.id === cid);
        if (c) c.projectIds = uniq([...((c.projectIds as string[] | undefined) ?? []), id]);
      }
    const fc: FillContext = fillContextOf(d, project, ctx.now);
    const fill = (t: string) => fillPlaceholders(t, fc).text;

    // 3. statuses
    const tplBuckets = (template?.buckets as StatusDef[] | undefined) ?? [];
    const tplTasks = (template?.tasks as Rec[] | undefined) ?? [];
    const defs = template ? (tplBuckets.length ? tplBuckets : tplTasks.length ? companyWorkflow(d) : []) : companyWorkflow(d);
    const statuses = makeStatuses(id, defs, ctx.uid, !template || !tplBuckets.length);
    d.buckets.push(...statuses);

    // 4. tasks of the template
    // a start status put first moves the template's indexes by one
    const shift = defs.length && !defs.some(canStart) ? 1 : 0;
    tplTasks.forEach((t, i) => {
      const bucket = statuses[(typeof t.bucket === "number" ? t.bucket : 0) + shift] ?? statuses[0];
      if (!bucket) return;
      const task: Task = {
        id: ctx.uid(TEMPLATE_TASK_PREFIX),
        projectId: id,
        bucketId: bucket.id,
        title: fill(String(t.title ?? "")).trim() || translate("tk.newTask"),
        notes: fill(String(t.notes ?? "")),
        color: (t.color as PaletteColor | undefined) ?? "default",
        ...assigneesFor(t.assigneeRole as string | undefined, project),
        createdBy: ctx.me,
        createdAt: now,
        order: i,
        checklist: checklistTexts(t.checklist).map((text) => ({ id: ctx.uid(CHECKLIST_PREFIX), text: fill(text), done: false })),
        comments: [],
        attachments: [],
        history: [],
      };
      if (flagsOf(bucket).countsDone) task.completedAt = now;
      d.tasks.push(task);
    });

    // 5. the folder
    const parts: string[] = [];
    const skipped: string[] = [];
    const rootId = projectRootId(id);
    const tplFolders = (template?.folders as FolderTree[] | undefined) ?? defaultFolders(d);
    const wantTplFolders = input.templateFolders ?? true;
    const node = input.folderNodeId ? d.files.find((n) => n.id === input.folderNodeId && n.kind === "folder") : undefined;
    const candidate = input.candidateId ? candidatesOf(d).find((c) => c.id === input.candidateId) : undefined;
    if (node) {
      // the node's subtree moves into the new root
      const fromRoot = d.fileRoots.find((r) => r.id === node.rootId) as FileRoot | undefined;
      const sub = new Set([node.id]);
      for (let grew = true; grew; ) {
        grew = false;
        for (const n of d.files) if (n.parentId && sub.has(n.parentId) && !sub.has(n.id)) (sub.add(n.id), (grew = true));
      }
      for (const n of d.files)
        if (sub.has(n.id) && n.id !== node.id) {
          n.rootId = rootId;
          if (n.parentId === node.id) n.parentId = null;
        }
      d.files = d.files.filter((n) => n.id !== node.id);
      const storage = fromRoot?.storage ? { ...fromRoot.storage, path: [fromRoot.storage.path, ...folderPath(d, node)].filter(Boolean).join("/") } : undefined;
      d.fileRoots.push({ id: rootId, kind: "project", projectId: id, label: project.name, ...(storage ? { storage } : {}) } as FileRoot);
      if (wantTplFolders) addFolders(d, rootId, null, tplFolders, fill, skipped);
      parts.push(translate("pj.part.folderTaken"));
    } else if (!(input.folderLater && !candidate)) {
      const main = mainStorage(d, ctx.mode === "local");
      const storage: StorageLocation = input.storage ?? candidate?.storage ?? { ...main, path: [main.path, objectName("folder", project.name)].filter(Boolean).join("/") };
      d.fileRoots.push({ id: rootId, kind: "project", projectId: id, label: project.name, storage } as FileRoot);
      if (candidate) {
        addFolders(d, rootId, null, candidate.folders, (t) => t, skipped);
        // Outside sample data the files already lie in that folder and come back with its
        // listing; nodes with made-up content would be written beside them as copies.
        if (input.placeholderFiles) for (const f of candidate.files) addCandidateFile(d, rootId, f, ctx, skipped);
        if (input.templateFolders ?? !!template) addFolders(d, rootId, null, tplFolders, fill, skipped);
        d.folderCandidates = candidatesOf(d).filter((c) => c.id !== candidate.id);
        parts.push(translate("pj.part.folderTaken"));
      } else {
        if (wantTplFolders) addFolders(d, rootId, null, tplFolders, fill, skipped);
        parts.push(translate("pj.part.folderMade"));
      }
    }

    // 6. Outlook folders, 7. Teams channel and OneNote
    const sectionId = addLinkedObjects(d, project, links, ctx, parts);
    const page = template?.notesPage as { title: string; text: string } | null | undefined;
    if (sectionId && page) d.pages.push({ id: ctx.uid("pg"), sectionId, projectId: id, title: fill(page.title), text: fill(page.text), createdAt: now });

    // 8. mail drafts
    const drafts = (template?.mailDrafts as { to?: string; subject?: string; body?: string }[] | undefined) ?? [];
    if (drafts.length) {
      const box = d.mailboxes.find((m) => m.kind !== "shared" && m.ownerId === (ownerId || ctx.me)) ?? d.mailboxes.find((m) => m.kind !== "shared" && m.ownerId === ctx.me);
      const folder = box ? d.mailFolders.find((f) => f.mailboxId === box.id && f.kind === "drafts") : undefined;
      if (box)
        for (const m of drafts) {
          const conv = ctx.uid("conv");
          const made = fromTemplate({ subject: m.subject ?? "", body: m.body ?? "", to: parseAddresses(fillPlaceholders(m.to ?? "", fc).text) }, fc);
          d.mails.push(
            makeMail({
              id: ctx.uid("m"),
              mailboxId: box.id,
              folderId: folder?.id ?? `${box.id}:drafts`,
              conversationId: conv,
              from: { name: String(box.name ?? ""), email: String(box.address ?? "") },
              to: made.to,
              subject: made.subject,
              body: made.body,
              date: now,
              savedAt: now,
              isDraft: true,
              templateSource: made.templateSource,
            }) as unknown as Rec,
          );
          d.conversations[conv] = id;
        }
    }
    if (input.fromConversation) d.conversations[input.fromConversation] = id;
    if (input.fromParty?.email) {
      const mail = input.fromParty.email.trim().toLowerCase();
      const known = d.contacts.find((c) => ((c.emails as string[] | undefined) ?? []).some((e) => e.toLowerCase() === mail));
      if (known) known.projectIds = uniq([...((known.projectIds as string[] | undefined) ?? []), id]);
      else
        d.contacts.push({
          id: ctx.uid("c"),
          name: input.fromParty.name.trim() || input.fromParty.email.trim(),
          emails: [input.fromParty.email.trim()],
          phones: [],
          status: "confirmed",
          source: "mail",
          projectIds: [id],
          createdAt: now,
        });
    }

    // 9. the log entry
    d.sync.push({ id: ctx.uid("sync"), at: now, direction: "provision", projectId: id, text: `${project.name}: ${parts.join(", ")}` });
    d.doraduza.push(project);
    return { ok: true, id, skippedFolders: skipped };
  },
});

function folderPath(d: AppState, node: Rec): string[] {
  const out: string[] = [];
  for (let n: Rec | undefined = node; n; n = n.parentId ? d.files.find((x) => x.id === n!.parentId) : undefined) out.unshift(String(n.name));
  return out;
}

function addCandidateFile(d: AppState, rootId: string, f: { path: string; name: string; mime?: string; size?: number }, ctx: OpContext, skipped: string[]): void {
  const segs: string[] = [];
  for (const seg of f.path.split("/").filter(Boolean)) {
    const name = segmentName(seg);
    if (name === null) return void skipped.push(seg);
    segs.push(name);
  }
  // the folder chain through the file layer, reusing folders of the same name
  const chain = segs.reduceRight<FolderSpec[]>((inner, name) => [{ name, children: inner }], []);
  const parentId = segs.length ? (addFolderTree(d as Draft<AppState>, rootId, null, chain).get(segs.join("/")) ?? null) : null;
  const name = segmentName(f.name);
  if (name === null) return void skipped.push(f.name);
  const at = ctx.now.getTime();
  d.files.push({
    id: ctx.uid("f"),
    rootId,
    parentId,
    name,
    kind: "file",
    ...(f.mime ? { mime: f.mime } : {}),
    size: f.size ?? 0,
    createdAt: at,
    modifiedAt: at,
    modifiedBy: ctx.me,
    trashedAt: null,
    content: { type: "text", text: "" },
  });
}

// Where a new project opens: its files, or its mail when it was made from a conversation.
export const createdRoute = (id: string, fromConversation?: string) => ({ projectId: id, scope: "company" as const, tab: fromConversation ? "mail" : "files" });

// The hint under the number field; a guess while the main storage has not been read.
export function numberHint(state: AppState, templateId: string | undefined, storageRead: boolean, today = new Date()): string | null {
  const next = suggestNumber(state, templateId, today);
  if (!next) return null;
  return storageRead ? translate("pj.number.next", { nextProjectNumber: next }) : translate("pj.number.unread", { number: next });
}

// Creates a project; names that could not become folders are named in one "dateien" notice.
export function createProject(input: NewProject, target?: OpTarget): Created {
  const r = runOp(createProjectOp, input, target);
  if (r.skippedFolders?.length) reportSkipped(r.skippedFolders);
  return r;
}

export function reportSkipped(names: readonly string[]): void {
  melde({
    key: "dateien:name",
    bereich: "dateien",
    schwere: "warnung",
    was: translate("pj.name.notPlanned", { names: [...new Set(names)].map((n) => translate("pj.quoted", { name: n })).join(", ") }),
  });
}

// ---- changes -----------------------------------------------------------------------------------

// Fields a plain update may set; names, numbers and folders have their own operations.
export type ProjectPatch = Partial<Omit<Project, "id" | "name" | "createdAt" | "graph">>;

export const updateProjectOp = defineOp<{ id: string; patch: ProjectPatch }>({
  name: "updateProject",
  label: () => translate("pj.label.changed"),
  perform(d, { id, patch }, ctx) {
    const p = projectById(d, id);
    if (!p) return { ok: false, reason: translate("pj.err.notFound") };
    Object.assign(p, copyOf(patch));
    if (patch.number !== undefined) p.number = patch.number.trim();
    if (patch.ownerId !== undefined || patch.memberIds !== undefined) p.memberIds = uniq([p.ownerId, ...p.memberIds]);
    p.lastActivity = ctx.now.toISOString();
    return { ok: true };
  },
});

// A concurrent change of a project field that lost against the earlier version. "keep" settles it
// on what holds now (for the lead, stamped as chosen now, so the next merge keeps it); "adopt"
// takes the other person's value instead (the lead only: a person's id).
export const settleConflictOp = defineOp<{ id: string; field: string; who: string; choice: "keep" | "adopt" }>({
  name: "settleConflict",
  label: ({ choice }) => translate(choice === "adopt" ? "pj.label.conflictAdopted" : "pj.label.conflictKept"),
  perform(d, { id, field, who, choice }, ctx) {
    const p = projectById(d, id);
    const entry = p?.conflicts?.[field]?.[who];
    if (!p || !entry) return { ok: false };
    if (choice === "adopt") {
      if (field !== "ownerId" || typeof entry.value !== "string") return { ok: false };
      p.ownerId = entry.value;
      p.memberIds = uniq([p.ownerId, ...p.memberIds]);
    } else if (field === "ownerId") p.stamps = { ...(p.stamps ?? {}), ownerId: { at: ctx.now.toISOString(), by: ctx.me } };
    delete p.conflicts![field][who];
    if (!Object.keys(p.conflicts![field]).length) delete p.conflicts![field];
    if (!Object.keys(p.conflicts!).length) delete p.conflicts;
    return { ok: true };
  },
});

// A folder given by a path on a file server (\\server\share or //server/share).
const onShare = (path: string) => /^(\\\\|\/\/)/.test(path);

// Renaming: the name rule, the own roots and their folder name, and the Outlook folders that
// still carry the old name. `stale` counts the objects left with other names.
export const renameProjectOp = defineOp<{ id: string; name: string }, OpResult & { stale?: number }>({
  name: "renameProject",
  label: () => translate("pj.label.renamed"),
  perform(d, { id, name }) {
    const p = projectById(d, id);
    if (!p) return { ok: false, reason: translate("pj.err.notFound") };
    const next = singleSpaced(name);
    if (next === p.name) return { ok: false };
    const problem = nameProblem(next, projectsOf(d).filter((o) => o.id !== id).map((o) => o.name));
    if (problem) return { ok: false, reason: problem };
    const own = fileRootsOf(d).filter((r) => r.projectId === id && r.kind === "project" && !r.linked);
    // a folder on this computer's disk is renamed along by the file layer; a share is not ours to rename
    if (own.some((r) => (r.storage?.kind === "network" && onShare(r.storage.url)) || (!r.storage && Object.values(r.localPaths ?? {}).some(onShare))))
      return { ok: false, reason: translate("pj.err.networkRename") };
    const oldOutlook = objectName("outlook", p.name);
    p.name = next;
    for (const r of own) {
      r.label = next;
      if (r.storage) {
        const segs = r.storage.path.split("/").filter(Boolean);
        segs[segs.length - 1] = objectName("folder", next);
        r.storage.path = segs.join("/");
      }
      if (r.localPaths) for (const [dev, at] of Object.entries(r.localPaths)) r.localPaths[dev] = at.replace(/[^/\\]+([/\\]*)$/, `${objectName("folder", next)}$1`);
    }
    for (const f of d.mailFolders) if (f.projectId === id && f.kind === "project" && f.name === oldOutlook) f.name = objectName("outlook", next);
    return { ok: true, stale: staleNames(d, p).length };
  },
});

export function renameProjectInline(id: string, name: string, target?: OpTarget) {
  return runOp(renameProjectOp, { id, name }, target);
}

export interface StaleName {
  projectId: string;
  target: "outlook" | "channel" | "section" | "notebook";
  id: string;
  oldName: string;
  newName: string;
  renamable: boolean;
}

// The objects of a project whose name differs from the one derived from the project name.
export function staleNames(state: AppState, p: Project): StaleName[] {
  const out: StaleName[] = [];
  const push = (target: StaleName["target"], rec: Rec | undefined, kind: "outlook" | "channel" | "section" | "notebook") => {
    if (!rec) return;
    const want = objectName(kind, p.name);
    if (rec.name !== want) out.push({ projectId: p.id, target, id: rec.id, oldName: String(rec.name), newName: want, renamable: target === "outlook" });
  };
  for (const fid of p.outlookFolderIds) push("outlook", state.mailFolders.find((f) => f.id === fid), "outlook");
  push("channel", p.teamsChannelId ? state.channels.find((c) => c.id === p.teamsChannelId) : undefined, "channel");
  if (p.noteSectionId) push("section", state.sections.find((s) => s.id === p.noteSectionId), "section");
  else if (p.notebookId) push("notebook", state.notebooks.find((n) => n.id === p.notebookId && n.scope === "project"), "notebook");
  return out;
}

// After a rename: the toast's offer when Outlook folders still carry the old name.
export function offerAlign(state: AppState, projectId: string): { text: string; action: string; folderIds: string[] } | null {
  const p = projectById(state, projectId);
  if (!p) return null;
  const stale = staleNames(state, p).filter((r) => r.renamable);
  if (!stale.length) return null;
  return { text: translate("pj.align.stale", { count: stale.length }), action: translate("pj.align.offer"), folderIds: stale.map((r) => r.id) };
}

export interface AlignRow {
  projectId: string;
  target: StaleName["target"];
  oldName: string;
  newName: string;
  ids: string[];
  renamable: boolean;
  // "{count} Postfächer" when one folder lives in several mailboxes
  mailboxes?: string;
}

// The rows of the align dialog: the selected projects, else every one not archived.
export function alignRows(state: AppState, projectIds?: readonly string[]): AlignRow[] {
  const list = projectsOf(state).filter((p) => (projectIds?.length ? projectIds.includes(p.id) : !p.archived));
  const rows = new Map<string, AlignRow>();
  for (const p of list)
    for (const r of staleNames(state, p)) {
      const key = [p.id, r.target, r.oldName, r.newName].join("\u0000");
      const row = rows.get(key) ?? { projectId: p.id, target: r.target, oldName: r.oldName, newName: r.newName, ids: [], renamable: r.renamable };
      row.ids.push(r.id);
      if (row.ids.length > 1) row.mailboxes = translate("pj.align.mailboxes", { count: row.ids.length });
      rows.set(key, row);
    }
  return [...rows.values()];
}

// Aligning names: renames the checked Outlook folders (the others are renamed in their service).
export const alignNamesOp = defineOp<{ folderIds: string[] }, OpResult & { count: number }>({
  name: "alignNames",
  label: () => translate("pj.label.aligned"),
  perform(d, { folderIds }) {
    let count = 0;
    for (const f of d.mailFolders) {
      if (!folderIds.includes(f.id) || f.kind !== "project") continue;
      const p = projectById(d, f.projectId as string);
      if (!p) continue;
      const want = objectName("outlook", p.name);
      if (f.name !== want) (f.name = want), count++;
    }
    return { ok: count > 0, count, reason: count ? undefined : translate("pj.align.done", { count: 0 }) };
  },
});

export const assignNumberOp = defineOp<{ id: string }, OpResult & { number?: string }>({
  name: "assignNumber",
  label: () => translate("pj.label.numbered"),
  perform(d, { id }, ctx) {
    const p = projectById(d, id);
    if (!p) return { ok: false, reason: translate("pj.err.notFound") };
    if (p.number) return { ok: false };
    const number = suggestNumber(d, p.templateId, ctx.now);
    if (!number) return { ok: false };
    p.number = number;
    return { ok: true, number };
  },
});

export const archiveProjectOp = defineOp<{ id: string; archived: boolean }>({
  name: "archiveProject",
  label: ({ archived }) => translate(archived ? "pj.label.archived" : "pj.label.restored"),
  perform(d, { id, archived }) {
    const p = projectById(d, id);
    if (!p) return { ok: false, reason: translate("pj.err.notFound") };
    if (!!p.archived === archived) return { ok: false };
    p.archived = archived;
    return { ok: true };
  },
});

// "Stop treating as a project": the record, its statuses and tasks leave the workspace. The
// folder stays: its root and nodes are kept, so the file layer has nothing to delete.
export const releaseProjectOp = defineOp<{ id: string }>({
  name: "releaseProject",
  label: () => translate("pj.label.deleted"),
  perform(d, { id }) {
    if (!projectById(d, id)) return { ok: false, reason: translate("pj.err.notFound") };
    d.doraduza = d.doraduza.filter((p) => p.id !== id);
    d.buckets = d.buckets.filter((b) => b.projectId !== id);
    d.tasks = d.tasks.filter((t) => t.projectId !== id);
    for (const k of Object.keys(d.conversations)) if (d.conversations[k] === id) delete d.conversations[k];
    return { ok: true };
  },
});

// What stays in Microsoft 365 when a project is released, for the confirmation.
export function releaseSummary(state: AppState, id: string): { tasks: number; mails: number; events: number; messages: number } {
  const channel = projectById(state, id)?.teamsChannelId;
  const conversations = new Set(Object.keys(state.conversations).filter((k) => state.conversations[k] === id));
  return {
    tasks: state.tasks.filter((t) => t.projectId === id && !t.deleted).length,
    mails: state.mails.filter((m) => conversations.has(m.conversationId as string)).length,
    events: state.events.filter((e) => e.projectId === id).length,
    messages: channel ? state.chat.filter((c) => c.channelId === channel).length : 0,
  };
}

// The notice of a vanished project folder, once dismissed, stays away.
export const dismissVanishedOp = defineOp<{ id: string }>({
  name: "dismissVanished",
  label: () => translate("pj.label.changed"),
  undoable: false,
  perform(d, { id }) {
    const p = projectById(d, id);
    if (!p?.vanishedAt || p.vanishSeen) return { ok: false };
    p.vanishSeen = true;
    return { ok: true };
  },
});

// ---- status group ------------------------------------------------------------------------------

export type ProjectGroup = "active" | "waiting" | "done" | "archived";

// Per list, built once: a project's tasks, the statuses by id, the projects with a running timer.
const tasksIndex = new WeakMap<object, Map<string, Task[]>>();
const statusIndex = new WeakMap<object, Map<string, Status>>();
const runningIndex = new WeakMap<object, Set<string>>();
function indexed<T>(cache: WeakMap<object, T>, list: object, build: () => T): T {
  let v = cache.get(list);
  if (!v) cache.set(list, (v = build()));
  return v;
}

export function projectGroup(state: AppState, p: Project, today = isoDay(new Date())): ProjectGroup {
  if (p.archived) return "archived";
  const byProject = indexed(tasksIndex, state.tasks, () => {
    const m = new Map<string, Task[]>();
    for (const t of state.tasks as Task[]) {
      if (t.deleted) continue;
      const l = m.get(t.projectId);
      if (l) l.push(t);
      else m.set(t.projectId, [t]);
    }
    return m;
  });
  const statuses = indexed(statusIndex, state.buckets, () => new Map((state.buckets as Status[]).map((s) => [s.id, s])));
  const running = indexed(runningIndex, state.activities, () => new Set(state.activities.filter((a) => !a.end).map((a) => String(a.projectId))));
  return groupOfTasks(byProject.get(p.id) ?? [], (id) => statuses.get(id), running.has(p.id), today);
}

// The group of a project that is not archived, from its live tasks; `timing`: a timer runs on it.
function groupOfTasks(tasks: readonly Task[], statusOf: (id: string) => Status | undefined, timing: boolean, today: string): ProjectGroup {
  let counting = 0;
  let open = 0;
  let parked = true;
  for (const t of tasks) {
    const s = statusOf(t.bucketId);
    const f = s ? flagsOf(s) : null;
    if (f && !f.countsTotal) continue;
    counting++;
    if (t.completedAt || (f && f.countsDone)) continue;
    open++;
    // a wait that is over makes the project active again
    if (parked && (!f || !f.parksProject || (!f.actionable && !!t.due && t.due <= today))) parked = false;
  }
  if (counting && open === 0) return timing ? "active" : "done";
  return open && parked ? "waiting" : "active";
}

export function projectGroupLabel(state: AppState, g: ProjectGroup): string {
  const labels = setupOf(state).kindLabels ?? {};
  if (g === "waiting") return labels.waiting || translate("pj.group.waiting");
  if (g === "done") return labels.done || translate("pj.group.done");
  return translate(g === "active" ? "pj.group.active" : "pj.group.archived");
}
export const PROJECT_GROUP_COLOR: Record<ProjectGroup, PaletteColor> = { active: "blue", waiting: "orange", done: "green", archived: "grey" };

// The company's deadline property of a project, when it holds a valid date.
export function projectDeadline(state: AppState, p: Project): string | null {
  const key = setupOf(state).deadlineVariable;
  const vars = p.variables ?? [];
  const v = key ? vars.find((x) => x.key === key) : vars.find((x) => x.type === "date");
  if (!v || !/^\d{4}-\d{2}-\d{2}$/.test(v.value)) return null;
  const [y, m, dd] = v.value.split("-").map(Number);
  const d = new Date(y, m - 1, dd);
  return d.getMonth() === m - 1 && d.getDate() === dd ? v.value : null;
}

// Template suggestion for a candidate folder: most shared folder names, then the best fit.
export function suggestTemplate(state: AppState, folders: readonly FolderTree[]): Rec | null {
  const names = (t: readonly FolderTree[]): Set<string> => {
    const s = new Set<string>();
    const walk = (l: readonly FolderTree[]) => l.forEach((f) => (s.add(f.name.toLowerCase()), f.children && walk(f.children)));
    walk(t);
    return s;
  };
  const mine = names(folders);
  if (!mine.size) return null;
  let best: { t: Rec; score: number; fit: number } | null = null;
  for (const t of state.templates) {
    if (t.active === false) continue;
    const theirs = names((t.folders as FolderTree[] | undefined) ?? []);
    if (!theirs.size) continue;
    const shared = [...mine].filter((n) => theirs.has(n)).length;
    if (!shared) continue;
    const score = shared / mine.size;
    const fit = shared / theirs.size;
    if (!best || score > best.score || (score === best.score && fit > best.fit)) best = { t, score, fit };
  }
  return best?.t ?? null;
}

// "Kein Projekt" on a folder of the main storage: the candidate stays, marked ignored.
export const ignoreCandidateOp = defineOp<{ id: string }>({
  name: "ignoreCandidate",
  label: () => translate("pj.label.candidateIgnored"),
  perform(d, { id }) {
    const c = candidatesOf(d).find((x) => x.id === id);
    if (!c || c.ignored) return { ok: false };
    c.ignored = true;
    return { ok: true };
  },
});

// ---- work settings: one field of the company setup or of my personal setup entry -----------------

export type SettingValue = unknown;

// One field of the company setup; undefined removes it (back to its default).
export const setCompanySettingOp = defineOp<{ field: string; value: SettingValue; name: string }>({
  name: "setCompanySetting",
  label: ({ name }) => translate("pj.label.setting", { name }),
  perform(d, { field, value }) {
    const setup = ((d.setup as Rec | undefined) ?? (d.setup = { id: "setup" })) as Rec;
    if (JSON.stringify(setup[field]) === JSON.stringify(value)) return { ok: false };
    if (value === undefined) delete setup[field];
    else setup[field] = copyOf(value);
    return { ok: true };
  },
});

// My entry in the personal setup.
export const personalEntry = (s: AppState): Rec | undefined => personalSetupOf(s, s.me);

export const setPersonalSettingOp = defineOp<{ field: string; value: SettingValue; name: string }>({
  name: "setPersonalSetting",
  label: ({ name }) => translate("pj.label.setting", { name }),
  perform(d, { field, value }, ctx) {
    if (!d.personalSetup || typeof d.personalSetup !== "object" || Array.isArray(d.personalSetup)) d.personalSetup = {};
    const all = d.personalSetup as Record<string, Rec>;
    const e = (all[ctx.me] ??= { id: ctx.me });
    if (JSON.stringify(e[field]) === JSON.stringify(value)) return { ok: false };
    if (value === undefined) delete e[field];
    else e[field] = copyOf(value);
    return { ok: true };
  },
});
