// What the calendar area puts into the frame at start: its screens of the test mode.
import { registerScreens } from "../../frame/screens";

registerScreens(() => import("./e2e_screens"));
