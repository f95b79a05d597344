// The Microsoft 365 road of the sign-in layer: what the welcome page and the frame get from it
// once the Graph client is up.
import { registerEntries } from "../../frame/entries";
import { confirmRebuild, setMeldenContext } from "../../frame/notices/melden";
import { registerScreens } from "../../frame/screens";
import { registerDialog, registerSlots } from "../../frame/slots";
import { registerTexts } from "../../frame/texts/texte";
import { getMode, getState, onStateChange } from "../../state/store";
import type { GraphSetup } from "../../sync/graph/boot";
import { roadSteps, setSigninRoad, type SigninRoad } from "../index";

type SigninRoadPages = NonNullable<SigninRoad["pageStore"]>;
import * as road from "./road";
import { stepLabel } from "./Connecting";
import { de, en } from "./texts";

registerTexts(de, en);

const dialog = (name: "SwitchDialog" | "SignOutDialog" | "RestoreDialog") => () => import("./AccountDialogs").then((m) => ({ default: m[name] }));
registerDialog("account-switch", dialog("SwitchDialog"));
registerDialog("sign-out", dialog("SignOutDialog"));
registerDialog("account-restore", dialog("RestoreDialog"));
registerDialog("full-access", () => import("./FullAccessDialog"));
registerSlots({ accountBanner: () => import("./AccountBanner") });
registerScreens(() => import("./e2e_screens"));

export async function openRoad(setup: GraphSetup): Promise<void> {
  setMeldenContext({
    realMode: () => getMode() === "real",
    signIn: () => void road.signIn(),
    // "done" only after a whole read; otherwise nothing was dropped and the answer says why
    rebuild: async () => {
      if (typeof navigator !== "undefined" && !navigator.onLine) return "offline";
      const r = await road.rebuild();
      if (r.ok) return "ok";
      if (r.missing?.length) return { missing: [...new Set(r.missing.map((step) => stepLabel(step.split(".")[0])))] };
      return r.stopped === "auth" || r.stopped === "noAccount" ? "auth" : r.stopped === "failed" ? { failed: r.error ?? "" } : "offline";
    },
  });
  registerEntries({ rebuild: confirmRebuild });
  setSigninRoad({
    signIn: () => road.signIn(),
    firstPage: road.firstPage,
    registered: road.registered,
    signOut: road.signOutReal,
    cancel: road.cancelSignIn,
    pageStore: road.roadStatus as unknown as SigninRoadPages,
    leavePage: () => road.showPage(null),
    pages: {
      consent: (await import("./ConsentPage")).default,
      connect: (await import("./ConnectPage")).default,
      connecting: (await import("./Connecting")).default,
    },
  });
  Object.assign(roadSteps, (await import("./WizardSteps")).ROAD_STEPS);
  const watch = await import("./prerequisites");
  watch.startPrerequisiteWatcher({ list: () => watch.openPrerequisites(getState(), getMode() === "real", road.accessReport()), onChange: (cb) => onStateChange(cb) });
  await road.openRoad(setup);
}
