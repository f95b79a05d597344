// The start-up's entry into the automation engine, loaded when the start reaches it.
import { registerEntries } from "../frame/entries";

registerEntries({
  startAutomations: (background) => import("./start").then((m) => m.startAutomations(background)),
});
