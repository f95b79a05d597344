// What the insights area puts into the frame at start: its screens.
import { registerScreens } from "../../frame/screens";

registerScreens(() => import("./e2e_screens"));
