// What the insights and templates areas put into the frame at start: their screens and dialogs.
import { registerScreens } from "../../frame/screens";
import { registerDialog, registerSlots } from "../../frame/slots";
import { toast } from "../../frame/ui";
import { clockInOffered, timeBarShown } from "../../model/time/shown";
import { runOp } from "../../state/op";

registerScreens(() => import("./e2e_screens"));
registerScreens(() => import("../templates/e2e_screens"));
registerDialog("save-template", () => import("../templates/SaveDialog"));
registerDialog("word-template", () => import("../templates/WordDialog"));
registerDialog("billing-settings", () => import("./Billing"));
// the time model is loaded only when the palette clocks in
const clockIn = () =>
  void import("../../model/time/bar").then((m) => {
    const r = runOp(m.BAR.clockIn, {});
    if (!r.ok && r.reason) toast(r.reason);
  });
registerSlots({ timeBar: () => import("./TimeBar"), timeBarShown, clockIn: { offered: clockInOffered, run: clockIn } });
