// What the sign-in layer gives the frame: its two layers, the about and update dialogs, sign-out,
// reopening the setup and the reminder watch.
import { registerEntries } from "../frame/entries";
import { registerDialog } from "../frame/slots";
import { getState, onStateChange } from "../state/store";
import { reopenSetup, signinChoices, signOut } from "./index";
import "../presets/register";

registerDialog("about", () => import("./AboutDialog"));
registerDialog("update", () => import("./UpdateDialog"));
registerEntries({
  signinLayer: () => import("./SigninLayer"),
  signinChoices,
  onboardingLayer: () => import("./Onboarding"),
  signOut,
  reopenSetup,
  startReminders: () => {
    let stop: (() => void) | null = null;
    let live = true;
    void import("./reminders").then((m) => {
      if (live) stop = m.startReminders(getState, (cb) => onStateChange(() => cb()));
    });
    return () => {
      live = false;
      stop?.();
    };
  },
});
