// The start-up's entry into the automation engine, loaded when the start reaches it; the local
// interface's manual run goes through it too.
import { registerEntries } from "../frame/entries";
import { handOverManualRun } from "../api/automationRun";

registerEntries({
  startAutomations: (background) => import("./start").then((m) => m.startAutomations(background)),
});

handOverManualRun(() => import("./engine").then((m) => m.runManually));
