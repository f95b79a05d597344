// What the automations view puts into the frame: its dialog and its screens.
import { registerScreens } from "../../frame/screens";
import { registerDialog } from "../../frame/slots";

registerDialog("automations", () => import("./AutomationsDialog"));
registerScreens(() => import("./e2e_screens"));
