// What the insights and templates areas put into the frame at start: their screens and dialogs.
import { registerScreens } from "../../frame/screens";
import { registerDialog, registerSlots } from "../../frame/slots";
import { timeBarShown } from "../../model/time/shown";

registerScreens(() => import("./e2e_screens"));
registerScreens(() => import("../templates/e2e_screens"));
registerDialog("save-template", () => import("../templates/SaveDialog"));
registerDialog("word-template", () => import("../templates/WordDialog"));
registerDialog("billing-settings", () => import("./Billing"));
registerSlots({ timeBar: () => import("./TimeBar"), timeBarShown });
