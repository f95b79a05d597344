// The guide an AI assistant gets to write an automation: the module's form, the manifest, the
// triggers and permissions, and every operation `tn` offers with the permission it needs.
import { translate as t } from "../frame/texts/texte";
import { operationByName, permissionOf } from "../api/catalogue";
import { EVENTS, SETTING_TYPES, TARGETS } from "./definitions";
import { automationOps } from "./engine";
import "./texts";

export function copyGuide(): string {
  const ops = automationOps().map((name) => {
    const op = operationByName(name)!;
    return `- tn.${name}(args) — ${op.title} (${permissionOf(op)})`;
  });
  return [
    t("automations.guide.intro"),
    "",
    "```js",
    `export const manifest = {
  name: "…",
  trigger: { event: "project.created" },
  settings: { folder: { type: "text", label: "…", default: "" } },
  permissions: ["doraduza.read", "tasks.write"],
};

export default async function (event, tn, settings) {
  tn.log(event.project.title);
}`,
    "```",
    "",
    t("automations.guide.rules"),
    "",
    `${t("automations.guide.events")}: ${EVENTS.join(", ")}`,
    `${t("automations.guide.manual")}: ${TARGETS.join(", ")}`,
    `${t("automations.guide.settings")}: ${SETTING_TYPES.join(", ")}`,
    "",
    t("automations.guide.helpers"),
    "",
    `${t("automations.guide.ops")}:`,
    ...ops,
  ].join("\n");
}
