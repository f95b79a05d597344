// What the insights and templates areas put into the frame at start: their screens.
import { registerScreens } from "../../frame/screens";

registerScreens(() => import("./e2e_screens"));
registerScreens(() => import("../templates/e2e_screens"));
