// Company presets: their dialog, the first run's step and the test mode's screens.
import { registerScreens } from "../frame/screens";
import { registerDialog } from "../frame/slots";
import { setPresetSource } from "../signin/firstrun";
import { PRESETS } from "./builtin";

setPresetSource(() => PRESETS.length);
registerDialog("company-preset", () => import("./PresetDialog"));
registerScreens(() => import("./e2e_screens"));
