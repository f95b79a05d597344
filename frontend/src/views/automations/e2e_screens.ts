// The automation screens of the test mode's screen tour: the list, an automation with runs, and
// the code editor of a new one.
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { getState, store } from "../../state/store";
import { fingerprint, listDefinitions, readManifest, runAutomation, saveFromCode } from "../../automations";
import { normalTrigger, personal, type Definition, type Manifest } from "../../automations/definitions";
import { addBuiltin, BUILTINS } from "../../automations/builtins";

const CODE = `export const manifest = {
  name: "Projektordner prüfen",
  trigger: { manual: "project" },
  permissions: ["doraduza.read", "tasks.read"],
};

export default async function (event, tn) {
  const { tasks } = await tn.tasks_list({ projectId: event.project.id });
  tn.log(\`\${event.project.title}: \${tasks.length} Aufgaben\n\${tasks.map((t) => "– " + t.title).join("\\n")}\`);
  return tasks.length;
}
`;

async function seeded(): Promise<string> {
  const have = listDefinitions(getState()).find((l) => l.def.manifest.name === "Projektordner prüfen");
  if (have) return have.def.id;
  const r = await saveFromCode(CODE, "personal", getState().me);
  if (!r.ok) throw new Error(r.problems.join("; "));
  const l = listDefinitions(getState()).find((x) => x.def.id === r.id)!;
  const projectId = getState().doraduza[0]?.id;
  await runAutomation(l, projectId ? { target: { kind: "project", id: projectId } } : {});
  await runAutomation(l, { dry: true, ...(projectId ? { target: { kind: "project", id: projectId } } : {}) });
  return r.id;
}

const SHARED = `export const manifest = {
  name: "Wochenbericht an die Bauleitung",
  trigger: { schedule: "0 16 * * 5" },
  permissions: ["tasks.read", "mail.draft"],
};

export default async function (event, tn) {
  const { tasks } = await tn.tasks_list({});
  tn.log(tasks.length);
}
`;

// A company automation a colleague approved, which I have not approved for myself yet.
async function shared(): Promise<void> {
  if (listDefinitions(getState()).some((l) => l.def.id === "auto-e2e-shared")) return;
  const m = (await readManifest(SHARED)).manifest as Manifest;
  const manifest = { ...m, trigger: normalTrigger(m.trigger) };
  const hash = await fingerprint({ code: SHARED, manifest });
  const by = getState().people.find((p) => p.id !== getState().me);
  const at = new Date().toISOString();
  const def: Definition = { id: "auto-e2e-shared", code: SHARED, manifest, enabled: true, createdBy: by?.id ?? "", createdAt: at, updatedAt: at, approved: { by: by?.id ?? "", byName: String(by?.name ?? ""), at, hash } };
  store.mutate("e2e", (d) => void (d.setup = { ...((d.setup as object) ?? {}), automations: [def] }), { undoable: false });
}

// A company automation with settings, adjusted for the first project.
async function inherited(): Promise<{ level: "project"; ownerId: string } | null> {
  await shared();
  const project = getState().doraduza.find((p) => !p.archived);
  if (!project) return null;
  if (!listDefinitions(getState()).some((l) => l.def.id === "tolvenar.project-folders")) {
    const code = BUILTINS.find((b) => b.key === "project-folders")!.versions.at(-1)!.code;
    const m = (await readManifest(code)).manifest as Manifest;
    const manifest = { ...m, trigger: normalTrigger(m.trigger) };
    const hash = await fingerprint({ code, manifest });
    const at = new Date().toISOString();
    const me = getState().people.find((p) => p.id === getState().me);
    const def: Definition = { id: "tolvenar.project-folders", code, manifest, enabled: true, values: { folders: "Pläne;Schriftverkehr" }, builtin: "project-folders", createdBy: getState().me, createdAt: at, updatedAt: at, approved: { by: getState().me, byName: String(me?.name ?? ""), at, hash } };
    store.mutate("e2e", (d) => {
      const setup = d.setup as { automations?: Definition[] };
      setup.automations = [...(setup.automations ?? []), def];
      const p = d.doraduza.find((x) => x.id === project.id)!;
      p.automationOverrides = { "tolvenar.project-folders": { values: { folders: "Pläne;Fotos;Abrechnung" } }, "auto-e2e-shared": { enabled: false } };
    }, { undoable: false });
  }
  return { level: "project", ownerId: project.id };
}

// The included attachment automation added for me, with one setting changed.
async function included(): Promise<string> {
  const id = "tolvenar.mail-attachments";
  if (!listDefinitions(getState()).some((l) => l.def.id === id)) {
    const r = await addBuiltin("mail-attachments", "personal");
    if (!r.ok) throw new Error(r.problems.join("; "));
    store.mutate("e2e", (d) => void ((personal(d)!.automations as Definition[]).find((x) => x.id === id)!.values = { saveMail: true }), { undoable: false });
  }
  return id;
}

// An automation's page with the question its delete button asks.
function askingDelete(id: string): void {
  openDialog({ type: "automations", automationId: id });
  const press = () => {
    const b = document.querySelector<HTMLButtonElement>("[data-testid=au-delete]");
    if (b) b.click();
    else setTimeout(press, 50);
  };
  press();
}

// A file automation whose code calls what its permissions do not grant, with a failed run.
const FILING = `export const manifest = {
  name: "Pläne einsortieren",
  trigger: { event: "file.created", folder: "Pläne", pattern: "*.pdf;*.dwg" },
  triggers: [{ manual: "file", extensions: ["pdf", "DWG"] }],
  permissions: ["files.read"],
};

export default async function (event, tn) {
  await tn.file_copy({ fileIds: [event.file.id], projectId: event.file.projectId });
}
`;
async function filing(): Promise<string> {
  const have = listDefinitions(getState()).find((l) => l.def.manifest.name === "Pläne einsortieren");
  if (have) return have.def.id;
  const r = await saveFromCode(FILING, "personal", getState().me);
  if (!r.ok) throw new Error(r.problems.join("; "));
  // refused for want of its permission: the run fails and says so
  const file = getState().files.find((f) => f.kind === "file" && !f.trashedAt);
  await runAutomation(listDefinitions(getState()).find((x) => x.def.id === r.id)!, file ? { target: { kind: "file", id: String(file.id) } } : {});
  return r.id;
}

const BY_MAIL = `export const manifest = {
  name: "Mail als Aufgabe",
  trigger: { manual: "mail" },
  permissions: ["mail.read", "tasks.write"],
};

export default async function (event, tn) {
  await tn.mail_task_create({ mailId: event.mail.id });
}
`;
async function byMail(): Promise<string> {
  const have = listDefinitions(getState()).find((l) => l.def.manifest.name === "Mail als Aufgabe");
  if (have) return have.def.id;
  const r = await saveFromCode(BY_MAIL, "personal", getState().me);
  if (!r.ok) throw new Error(r.problems.join("; "));
  return r.id;
}

// Presses a button of the dialog once it is there.
function press(selector: string): void {
  const b = document.querySelector<HTMLButtonElement>(selector);
  if (b) b.click();
  else setTimeout(() => press(selector), 50);
}

export const SCREENS: Record<string, Screen> = {
  "automation-included": { open: () => void included().then((id) => openDialog({ type: "automations", automationId: id })), wait: "[data-testid=au-settings]", also: "[data-testid=au-readme]" },
  "automation-delete": { open: () => void seeded().then(askingDelete), wait: "[data-testid=confirm-go]" },
  "automation-levels": { open: () => void inherited().then((levels) => openDialog({ type: "automations", levels })), wait: "[data-testid=au-level-own]" },
  "automation-approval": { open: () => void Promise.all([seeded(), shared()]).then(() => openDialog({ type: "automations" })), wait: "[data-testid=au-approval]" },
  "automations-list": { open: () => void seeded().then(() => openDialog({ type: "automations" })), wait: "[data-testid=au-item]" },
  "automation-runs": { open: () => void seeded().then((id) => openDialog({ type: "automations", automationId: id })), wait: "[data-testid=au-runs]" },
  "automation-editor": { open: () => openDialog({ type: "automations", automationId: "new" }), wait: "[data-testid=au-code]" },
  "automations-problems": { open: () => void Promise.all([seeded(), filing()]).then(() => (openDialog({ type: "automations" }), press("[data-testid=au-filter-problems]"))), wait: "[data-testid=au-missing]" },
  "automation-trigger": { open: () => void filing().then((id) => openDialog({ type: "automations", automationId: id })), wait: "[data-testid=au-trigger-pattern]" },
  "automation-schedule": { open: () => void shared().then(() => openDialog({ type: "automations", automationId: "auto-e2e-shared" })), wait: "[data-testid=au-trigger-schedule]" },
  "automation-target": { open: () => void byMail().then((id) => openDialog({ type: "automations", automationId: id })), wait: "[data-testid=au-target]" },
  "automation-consent": { open: () => void shared().then(() => (openDialog({ type: "automations", automationId: "auto-e2e-shared" }), press("[data-testid=au-run-now]"))), wait: "[data-testid=confirm-go]" },
};
