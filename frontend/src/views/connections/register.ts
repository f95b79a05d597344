// What the connections view puts into the frame: its dialog and its screens.
import { registerScreens } from "../../frame/screens";
import { registerDialog } from "../../frame/slots";

registerDialog("connections", () => import("./ConnectionsView"));
registerScreens(() => import("./e2e_screens"));
