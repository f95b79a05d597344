// The project, template and company-setup entries of the catalogue, on the projects, templates
// and presets operations the settings, the project list and the palette call.
import { translate as t } from "../frame/texts/texte";
import { alignNamesOp, alignRows, createProjectOp, ignoreCandidateOp, projectDeadline, setProjectLinksOp, updateProjectOp } from "../model/projects/ops";
import { addProjectBaseOp } from "../model/projects/adopt";
import { candidatesOf, setupOf } from "../model/projects/records";
import { ALL_PARTS, saveAsTemplateOp } from "../model/templates/save";
import { PRESETS } from "../presets/builtin";
import { applyPresetOp, mayChangeCompany, presetPlan } from "../presets/plan";
import { adoptLegacyRules } from "../automations/migrate";
import { defineOp, type Op, type OpResult } from "../state/op";
import type { AppState } from "../state/store";
import { type ApiContext, apply, notFound, projectRef, tx, type Wiring } from "./common";
import { ApiError } from "./errors";
import { bool, id, list, nullable, obj, str } from "./schema";

const refusedFor = (reason: string) => new ApiError(409, t("api.e.refused", { reason }));
const asTarget = (c: ApiContext) => ({ getState: c.state, mutate: (l: string, recipe: (d: AppState) => void, o?: { undoable?: boolean }) => c.mutate(l, recipe, o) });

// One operation on several inputs in one change, so one undo takes the call back.
function each<I>(op: Op<I, OpResult>) {
  return defineOp<I[], OpResult & { count: number }>({
    name: op.name,
    label: (inputs, s) => op.label(inputs[0], s),
    perform(d, inputs, ctx) {
      let count = 0;
      let reason: string | undefined;
      for (const i of inputs) {
        const r = op.perform(d, i, ctx);
        if (r.ok) count++;
        else reason ??= r.reason;
      }
      return count ? { ok: true, count } : { ok: false, count, reason };
    },
  });
}
const CREATE_MANY = each(createProjectOp);
const IGNORE_MANY = each(ignoreCandidateOp);

const PARTS = Object.fromEntries(Object.keys(ALL_PARTS).map((k) => [k, bool()]));

export const SETUP: Record<string, Wiring> = {
  template_from_project: {
    in: { name: id(), description: str(), icon: str(), parts: obj(PARTS, []), mailIds: list(id(), { maxItems: 200, description: tx("api.f.mailIds") }) },
    req: ["name"],
    describe: (_s, i) => String(i.name ?? ""),
    run: (c, i, title) => {
      const p = projectRef(c.state(), i.projectId);
      const r = apply(c, title, saveAsTemplateOp, { projectId: p.id, name: i.name, ...(i.description ? { description: i.description } : {}), ...(i.icon ? { icon: i.icon } : {}), ...(i.parts ? { parts: i.parts } : {}), ...(i.mailIds ? { mailIds: i.mailIds } : {}) });
      return { id: r.id, version: r.version ?? 1, replaced: !!r.replaced };
    },
  },
  // Folders found without a project: made into projects as the list's notice does, or set aside.
  folder_candidates: {
    in: { candidateIds: list(id(), { maxItems: 200, description: tx("api.f.candidateIds") }), action: str({ enum: ["create", "ignore"] }) },
    req: ["candidateIds", "action"],
    run: (c, i, title) => {
      const s = c.state();
      const found = (i.candidateIds as string[]).map((x) => candidatesOf(s).find((f) => f.id === x && !f.ignored) ?? (() => { throw notFound("folder", x); })());
      if (i.action === "ignore") {
        const r = apply(c, title, IGNORE_MANY, found.map((f) => ({ id: f.id })));
        return { ignored: r.count };
      }
      const before = new Set(s.doraduza.map((p) => p.id));
      apply(c, title, CREATE_MANY, found.map((f) => ({ name: f.name ?? "", number: "", ownerId: s.me, candidateId: f.id })));
      return { created: c.state().doraduza.filter((p) => !before.has(p.id)).map((p) => p.id) };
    },
  },
  company_preset_apply: {
    in: { presetId: str({ enum: PRESETS.map((p) => p.id) }), keys: list(str(), { maxItems: 500, description: tx("api.f.presetKeys") }) },
    req: ["presetId"],
    describe: (_s, i) => PRESETS.find((p) => p.id === i.presetId)?.name() ?? String(i.presetId),
    run: async (c, i, title) => {
      if (!mayChangeCompany(c.state())) throw refusedFor(t("presets.readOnly"));
      const preset = await PRESETS.find((p) => p.id === i.presetId)!.load();
      const fresh = presetPlan(c.state(), preset).filter((x) => x.status === "new").map((x) => x.key);
      const keys = i.keys ? fresh.filter((k) => (i.keys as string[]).includes(k)) : fresh;
      const r = apply(c, title, applyPresetOp, { preset, keys });
      // a rule the preset brought is the attachments automation's at once, not announced later
      if (r.count) await adoptLegacyRules().catch(() => false);
      return { presetId: preset.id, applied: r.count };
    },
  },
  // The Outlook folder names of the projects brought back to the projects' names.
  naming_apply: {
    in: { projectIds: list(id(), { maxItems: 500, description: tx("api.f.projectIds") }) },
    run: (c, i, title) => {
      const s = c.state();
      const projectIds = ((i.projectIds as string[] | undefined) ?? []).map((x) => projectRef(s, x).id);
      const folderIds = alignRows(s, projectIds).filter((r) => r.renamable).flatMap((r) => r.ids);
      if (!folderIds.length) return { renamed: 0 };
      return { renamed: apply(c, title, alignNamesOp, { folderIds }).count };
    },
  },
  // A parent folder of projects, by a local or network path or a sharing link, as the palette adds it.
  project_bases: {
    in: { location: id(tx("api.f.location")) },
    req: ["location"],
    describe: (_s, i) => String(i.location ?? ""),
    run: async (c, i, title) => {
      const { locateProjectFolder, pageDeps } = await import("../palette/addFolder");
      const deps = { ...pageDeps(), target: asTarget(c) };
      const got = await locateProjectFolder(i.location, deps);
      if ("reason" in got) throw new ApiError(400, got.reason);
      const r = apply(c, title, addProjectBaseOp, got);
      if (!c.dry) deps.after?.();
      return { id: r.id, label: got.label };
    },
  },
  // Pinned as the sidebar's pin does: a preference of mine, without undo like there.
  project_pin: {
    in: { pinned: bool() },
    req: ["pinned"],
    describe: (s, i) => projectRef(s, i.projectId).name,
    run: async (c, i, title) => {
      const p = projectRef(c.state(), i.projectId);
      if (c.dry) throw refusedFor(t("api.e.drySettings"));
      const { setPinned } = await import("../model/projects/pins");
      if (setPinned(p.id, i.pinned)) c.changed(title);
      return { projectId: p.id, pinned: i.pinned };
    },
  },
  // The date of the company's deadline property (else the project's first date property).
  deadline_variable: {
    in: { date: nullable(str({ format: "date", description: tx("api.f.due") })) },
    req: ["date"],
    run: (c, i, title) => {
      const s = c.state();
      const p = projectRef(s, i.projectId);
      const key = setupOf(s).deadlineVariable;
      const v = key ? p.variables.find((x) => x.key === key) : p.variables.find((x) => x.type === "date");
      if (!v) throw notFound("variable", key ?? "date");
      if (v.type !== "date") throw new ApiError(400, t("api.e.variableType", { key: v.key, type: v.type }));
      apply(c, title, updateProjectOp, { id: p.id, patch: { variables: p.variables.map((x) => (x.key === v.key ? { ...x, value: i.date ?? "" } : x)) } });
      return { projectId: p.id, key: v.key, deadline: projectDeadline(c.state(), projectRef(c.state(), p.id)) };
    },
  },
  // The project parent folders on disk read now, as on focus and every two minutes; new
  // folders become projects. Like those readings it has no undo.
  folders_adopt: {
    run: async (c, _i, title) => {
      if (c.dry) throw refusedFor(t("api.e.dryFiles"));
      const [{ readDiskFolders }, { platform }] = await Promise.all([import("../palette/diskFolders"), import("../frame/platform")]);
      const files = platform.files;
      if (!files?.listLocalDirs) throw refusedFor(t("api.e.noDisk"));
      const r = await readDiskFolders({
        target: asTarget(c),
        list: (path) => files.listLocalDirs(path) as never,
        syncRoots: async () => ((await files.syncRoots?.()) as never) ?? [],
      }).catch((e: unknown) => {
        throw refusedFor(e instanceof Error ? e.message : String(e));
      });
      if (r.added) c.changed(title);
      return { added: r.added };
    },
  },
  // What the project is linked with in Microsoft 365; newly asked-for folders, channel and notebook are made.
  project_links: {
    in: { outlook: str({ enum: ["owner", "team", "none"] }), sharedMailbox: bool(), channel: bool(), notes: str({ enum: ["notebook", "section", "none"] }) },
    describe: (s, i) => projectRef(s, i.projectId).name,
    run: (c, i, title) => {
      const p = projectRef(c.state(), i.projectId);
      const { projectId: _, ...links } = i;
      const r = apply(c, title, setProjectLinksOp, { id: p.id, links });
      return { links: projectRef(c.state(), p.id).links, added: r.added ?? [] };
    },
  },
};

