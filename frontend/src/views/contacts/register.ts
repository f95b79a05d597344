// What the contacts area puts into the frame at start: its picker dialog and its screens.
import { registerScreens } from "../../frame/screens";
import { registerDialog } from "../../frame/slots";

registerDialog("contact-pick", () => import("./Picker"));
registerScreens(() => import("./e2e_screens"));
