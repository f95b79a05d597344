// What the notes area puts into the frame at start: its screens for the test mode.
import { registerScreens } from "../../frame/screens";

registerScreens(() => import("./e2e_screens"));
