// The start-up's entry into the automation engine, loaded when the start reaches it; the local
// interface's manual run goes through it too.
import { registerEntries } from "../frame/entries";
import { handOverManualRun } from "../api/automationRun";
import { handOverPresetFollowUp } from "../presets/plan";
import { recordEarlyChanges } from "./early";

recordEarlyChanges();

registerEntries({
  startAutomations: (background) => import("./start").then((m) => m.startAutomations(background)),
});

handOverManualRun(() => import("./engine").then((m) => m.runForClient));
// an attachment rule a preset brings goes straight into the attachments automation
handOverPresetFollowUp((target) => import("./migrate").then((m) => m.adoptLegacyRules(target)));
