// The automation screens of the test mode's screen tour: the list, an automation with runs, and
// the code editor of a new one.
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { getState } from "../../state/store";
import { listDefinitions, runAutomation, saveFromCode } from "../../automations";

const CODE = `export const manifest = {
  name: "Projektordner prüfen",
  trigger: { manual: "project" },
  permissions: ["doraduza.read", "tasks.read"],
};

export default async function (event, tn) {
  const { tasks } = await tn.tasks_list({ projectId: event.project.id });
  tn.log(event.project.title, tasks.length);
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

export const SCREENS: Record<string, Screen> = {
  "automations-list": { open: () => void seeded().then(() => openDialog({ type: "automations" })), wait: "[data-testid=au-item]" },
  "automation-runs": { open: () => void seeded().then((id) => openDialog({ type: "automations", automationId: id })), wait: "[data-testid=au-runs]" },
  "automation-editor": { open: () => openDialog({ type: "automations", automationId: "new" }), wait: "[data-testid=au-code]" },
};
