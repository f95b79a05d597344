// The new-project dialog: source, project, storage, team, links, automations, the template's
// properties and roles, and preview as steps in a side navigation; the number follows the scheme
// until edited; the first problem shows in the footer.
import "./texts";
import { Check, Folder } from "lucide-react";
import { useMemo, useState } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { PersonSelect } from "../../frame/primitives/PersonSelect";
import { openProject } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { closeDialog, toast, type DialogRequest } from "../../frame/ui";
import { useAppState } from "../../state/store";
import { candidatesOf, DEFAULT_LINKS, PALETTE, setupOf, type FolderTree, type PaletteColor, type ProjectLinks, type ProjectRole, type ProjectVariable } from "../../model/projects/records";
import { createProject, freshProjectColor, suggestNumber, validateNewProject, type NewProject } from "../../model/projects/ops";
import { companyWorkflow } from "../../model/tasks/statuses";
import { undoAction } from "./actions";
import { VariableInput } from "./VariableInput";
import { compareText } from "../../frame/dates/format";

const STEPS = ["source", "project", "storage", "team", "links", "automations", "details", "preview"] as const;
type Step = (typeof STEPS)[number];
type Source = "template" | "folder" | "empty";

function Tree({ tree }: { tree: FolderTree[] }) {
  if (!tree.length) return null;
  return (
    <ul className="np-tree">
      {tree.map((f, i) => (
        <li key={i}>
          <Folder size={14} aria-hidden /> {f.name}
          {f.children && <Tree tree={f.children} />}
        </li>
      ))}
    </ul>
  );
}

export default function NewProjectDialog({ request }: { request: DialogRequest }) {
  const s = useAppState();
  const templates = useMemo(() => s.templates.filter((x) => x.active !== false), [s.templates]);
  const candidates = candidatesOf(s).filter((c) => !c.ignored);
  const givenFolder = typeof request.folderId === "string" ? request.folderId : null;
  // a folder of the files view turned into a project: its node becomes the project's root
  const givenNode = typeof request.nodeId === "string" ? s.files.find((f) => f.id === request.nodeId && f.kind === "folder" && !f.trashedAt) : undefined;
  // a given folder or template is the source already: the dialog starts at the project
  const [step, setStep] = useState<Step>(givenFolder || givenNode || request.templateId ? "project" : "source");
  const [source, setSource] = useState<Source>(givenFolder || givenNode ? "folder" : request.templateId || templates.length ? "template" : "empty");
  const [templateId, setTemplateId] = useState<string>(String(request.templateId ?? templates[0]?.id ?? ""));
  const [candidateId, setCandidateId] = useState<string>(givenFolder ?? "");
  const candidate = candidates.find((c) => c.id === candidateId);
  const [name, setName] = useState(candidate?.name ?? (givenNode ? String(givenNode.name) : ""));
  const fromNode = source === "folder" && !!givenNode && !candidateId;
  const [numberEdited, setNumberEdited] = useState<string | null>(null);
  const [color, setColor] = useState<PaletteColor>(() => freshProjectColor(s));
  const [later, setLater] = useState(false);
  const [ownerId, setOwnerId] = useState(s.me);
  const [members, setMembers] = useState<string[]>([]);
  const [tried, setTried] = useState(false);
  const [links, setLinks] = useState<ProjectLinks | null>(null);
  const [suggestions, setSuggestions] = useState<"company" | "on" | "off">("company");
  const [values, setValues] = useState<Record<string, string>>({});
  const [roleFill, setRoleFill] = useState<Record<string, { personIds?: string[]; contactIds?: string[] }>>({});

  const tpl = source === "template" ? templates.find((x) => x.id === templateId) : undefined;
  const suggested = suggestNumber(s, tpl?.id);
  const number = numberEdited ?? suggested ?? "";
  const input: NewProject = {
    name: source === "folder" && !name ? (candidate?.name ?? "") : name,
    number,
    iconColor: color,
    templateId: tpl?.id,
    ownerId,
    memberIds: members,
    candidateId: source === "folder" ? candidateId || undefined : undefined,
    folderNodeId: fromNode ? givenNode!.id : undefined,
    fromExisting: source === "folder",
    folderLater: later,
    ...(links ? { links } : {}),
    ...(suggestions !== "company" ? { contactSuggestions: suggestions === "on" } : {}),
    values,
    roleFill,
  };
  const shownLinks = links ?? { ...DEFAULT_LINKS, ...((tpl?.links as Partial<ProjectLinks> | undefined) ?? {}) };
  const variables = (tpl?.variables as ProjectVariable[] | undefined) ?? [];
  const roles = (tpl?.roles as ProjectRole[] | undefined) ?? [];
  const contacts = s.contacts.filter((c) => c.status !== "suggested").sort((a, b) => compareText(String(a.name ?? ""), String(b.name ?? "")));
  const problems = validateNewProject(s, input);
  const storageRead = !setupOf(s).doraduzaStorage || s.folderCandidates !== undefined;
  const folders = ((tpl?.folders as FolderTree[] | undefined) ?? setupOf(s).folders ?? [
    { name: t("prj.new.incoming") },
    { name: t("prj.new.outgoing") },
  ]) as FolderTree[];
  const buckets = ((tpl?.buckets as { name: string }[] | undefined)?.length ? (tpl!.buckets as { name: string }[]) : companyWorkflow(s)).map((b) => b.name);
  const tasks = (tpl?.tasks as { title: string }[] | undefined) ?? [];

  const create = () => {
    setTried(true);
    if (problems.length) return;
    const r = createProject(input);
    if (!r.ok || !r.id) return void (r.reason && toast(r.reason));
    closeDialog();
    toast(t("pj.label.created"), undoAction());
    openProject(r.id, { tab: "files", scope: "company" });
  };
  const at = STEPS.indexOf(step);

  return (
    <Dialog
      title={t("prj.new.title")}
      width={980}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={
        <>
          <span className="np-problem" role="status" data-testid="np-problem">
            {tried && problems[0] ? problems[0] : ""}
          </span>
          <button className="btn ghost" disabled={at === 0} onClick={() => setStep(STEPS[at - 1])}>
            {t("prj.new.back")}
          </button>
          {at < STEPS.length - 1 && (
            <button className="btn" onClick={() => setStep(STEPS[at + 1])}>
              {t("prj.new.forward")}
            </button>
          )}
          <button className="btn primary" onClick={create} data-testid="np-create">
            {t("prj.new.create")}
          </button>
        </>
      }
    >
      <div className="np">
        <nav className="np-steps" aria-label={t("prj.new.title")}>
          {STEPS.map((x, i) => (
            <button key={x} className={`np-step${x === step ? " on" : ""}`} aria-current={x === step ? "step" : undefined} onClick={() => setStep(x)}>
              {i < at ? <Check size={14} aria-hidden /> : <span className="np-num">{i + 1}</span>} {t(`prj.new.step.${x}`)}
            </button>
          ))}
        </nav>
        <div className="np-body">
          {step === "source" && (
            <fieldset className="np-choices">
              {(["template", "folder", "empty"] as Source[]).map((x) => (
                <label key={x} className={`np-choice${source === x ? " on" : ""}`}>
                  <input type="radio" name="np-source" checked={source === x} onChange={() => setSource(x)} />
                  {t(`prj.new.source.${x}`)}
                </label>
              ))}
              {source === "template" && (
                <label className="field">
                  {t("prj.new.template")}
                  <select value={templateId} onChange={(e) => setTemplateId(e.target.value)}>
                    {templates.length === 0 && <option value="">{t("prj.new.noTemplate")}</option>}
                    {templates.map((x) => (
                      <option key={x.id} value={x.id}>
                        {String(x.name)}
                      </option>
                    ))}
                  </select>
                </label>
              )}
              {source === "folder" && (
                <label className="field">
                  {t("prj.new.folder")}
                  <select
                    value={candidateId}
                    onChange={(e) => {
                      setCandidateId(e.target.value);
                      setName(candidates.find((c) => c.id === e.target.value)?.name ?? name);
                    }}
                  >
                    <option value="">{givenNode ? String(givenNode.name) : "—"}</option>
                    {candidates.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.name}
                      </option>
                    ))}
                  </select>
                </label>
              )}
            </fieldset>
          )}
          {step === "project" && (
            <div className="np-fields">
              <label className="field">
                {t("prj.new.name")}
                <input value={name} onChange={(e) => setName(e.target.value)} placeholder={t("pj.newProject")} data-testid="np-name" />
              </label>
              <label className="field">
                {t("prj.new.number")}
                <input value={number} onChange={(e) => setNumberEdited(e.target.value)} data-testid="np-number" />
                {suggested && (
                  <span className="hint" data-testid="np-next">
                    {storageRead ? t("prj.new.next", { nextProjectNumber: suggested }) : t("prj.new.suggestion", { number: suggested })}
                  </span>
                )}
              </label>
              <div className="field">
                {t("prj.new.icon")}
                <div className="np-palette" role="radiogroup" aria-label={t("prj.new.icon")}>
                  {PALETTE.map((c) => (
                    <button key={c} role="radio" aria-checked={c === color} aria-label={t(`prj.colour.${c}`)} className={`np-swatch pal-${c}${c === color ? " on" : ""}`} onClick={() => setColor(c)} />
                  ))}
                </div>
              </div>
            </div>
          )}
          {step === "storage" && (
            <fieldset className="np-choices">
              <label className={`np-choice${!later ? " on" : ""}`}>
                <input type="radio" name="np-storage" checked={!later} onChange={() => setLater(false)} /> {t("prj.new.storageNow")}
              </label>
              <label className={`np-choice${later ? " on" : ""}`}>
                <input type="radio" name="np-storage" checked={later} onChange={() => setLater(true)} /> {t("prj.new.storageLater")}
              </label>
            </fieldset>
          )}
          {step === "team" && (
            <div className="np-fields">
              <label className="field">
                {t("prj.new.lead")}
                <PersonSelect people={s.people} value={ownerId} nobody={t("prj.new.nobody")} onChange={setOwnerId} />
              </label>
              <fieldset className="field">
                <legend>{t("prj.new.members")}</legend>
                {s.people.map((p) => (
                  <label key={p.id} className="np-member">
                    <input
                      type="checkbox"
                      checked={p.id === ownerId || members.includes(p.id)}
                      disabled={p.id === ownerId}
                      onChange={(e) => setMembers(e.target.checked ? [...members, p.id] : members.filter((x) => x !== p.id))}
                    />
                    {String(p.name)}
                  </label>
                ))}
              </fieldset>
            </div>
          )}
          {step === "links" && (
            <div className="np-fields" data-testid="np-links">
              <label className="field">
                {t("prj.new.links.outlook")}
                <select value={shownLinks.outlook} onChange={(e) => setLinks({ ...shownLinks, outlook: e.target.value as ProjectLinks["outlook"] })}>
                  {(["owner", "team", "none"] as const).map((x) => (
                    <option key={x} value={x}>
                      {t(`prj.new.links.outlook.${x}`)}
                    </option>
                  ))}
                </select>
              </label>
              <label className="switch">
                <input type="checkbox" checked={shownLinks.sharedMailbox} onChange={(e) => setLinks({ ...shownLinks, sharedMailbox: e.target.checked })} />
                {t("prj.new.links.sharedMailbox")}
              </label>
              <label className="switch">
                <input type="checkbox" checked={shownLinks.channel} onChange={(e) => setLinks({ ...shownLinks, channel: e.target.checked })} />
                {t("prj.new.links.channel")}
              </label>
              <label className="field">
                {t("prj.new.links.notes")}
                <select value={shownLinks.notes} onChange={(e) => setLinks({ ...shownLinks, notes: e.target.value as ProjectLinks["notes"] })}>
                  {(["notebook", "section", "none"] as const).map((x) => (
                    <option key={x} value={x}>
                      {t(`prj.new.links.notes.${x}`)}
                    </option>
                  ))}
                </select>
              </label>
            </div>
          )}
          {step === "automations" && (
            <div className="np-fields">
              <label className="field">
                {t("prj.settings.contactSuggestions")}
                <select value={suggestions} data-testid="np-suggestions" onChange={(e) => setSuggestions(e.target.value as typeof suggestions)}>
                  <option value="company">{t("prj.settings.asCompany")}</option>
                  <option value="on">{t("prj.settings.on")}</option>
                  <option value="off">{t("prj.settings.off")}</option>
                </select>
              </label>
              {((tpl?.automations as unknown[] | undefined) ?? []).length > 0 && <p className="hint">{t("prj.new.automations.template", { count: (tpl!.automations as unknown[]).length })}</p>}
            </div>
          )}
          {step === "details" && (
            <div className="np-fields" data-testid="np-details">
              {!variables.length && !roles.length && <p className="hint">{t("prj.new.details.none")}</p>}
              {variables.map((v) => (
                <label key={v.key} className={v.type === "boolean" ? "switch" : "field"}>
                  {v.type !== "boolean" && v.label}
                  {v.type === "boolean" ? (
                    <input type="checkbox" checked={(values[v.key] ?? v.value) === "true"} onChange={(e) => setValues({ ...values, [v.key]: String(e.target.checked) })} />
                  ) : (
                    <VariableInput live type={v.type} value={values[v.key] ?? v.value ?? ""} data-testid={`np-var-${v.key}`} onChange={(x) => setValues((all) => ({ ...all, [v.key]: x }))} />
                  )}
                  {v.type === "boolean" && v.label}
                </label>
              ))}
              {roles.map((r) => (
                <label key={r.key} className="field">
                  {r.label}
                  {r.kind === "person" ? (
                    <PersonSelect people={s.people} value={roleFill[r.key]?.personIds?.[0] ?? ""} nobody={t("prj.new.nobody")} onChange={(id) => setRoleFill({ ...roleFill, [r.key]: { personIds: id ? [id] : [] } })} />
                  ) : (
                    <PersonSelect people={contacts} value={roleFill[r.key]?.contactIds?.[0] ?? ""} nobody={t("prj.new.nobody")} onChange={(id) => setRoleFill({ ...roleFill, [r.key]: { contactIds: id ? [id] : [] } })} />
                  )}
                </label>
              ))}
            </div>
          )}
          {step === "preview" && (
            <div className="np-preview">
              <section>
                <h4>{t("prj.new.previewFolders")}</h4>
                {later ? <p className="hint">{t("prj.new.storageLater")}</p> : <Tree tree={folders} />}
              </section>
              <section>
                <h4>{t("prj.new.previewBuckets")}</h4>
                <ol>
                  {buckets.map((b, i) => (
                    <li key={i}>{b}</li>
                  ))}
                </ol>
              </section>
              {tasks.length > 0 && (
                <section>
                  <h4>{t("prj.new.previewTasks")}</h4>
                  <ul>
                    {tasks.map((x, i) => (
                      <li key={i}>{x.title}</li>
                    ))}
                  </ul>
                </section>
              )}
            </div>
          )}
        </div>
      </div>
    </Dialog>
  );
}
