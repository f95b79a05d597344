// Entry points of later areas that the start-up calls when they are present: each area's module
// registers its own when it is part of the build.
export interface Entries {
  handshake?: () => Promise<void>;
  // The sample-data variant of this page (browser only); gives its flavour.
  loadSeed?: (variant: string | null) => Promise<{ flavour?: string } | void>;
  // The sample states the store starts from when nothing is stored, and resets to; a first
  // start's sample is in the page's language `lang`.
  sampleStates?: (savedFound?: boolean, lang?: import("./texts/texte").Lang) => Promise<(kind: "demo" | "signedOut") => import("../state/store").AppState | null>;
  bootGraph?: () => Promise<void>;
  loadProjectWindow?: () => Promise<unknown>;
  attach?: (loaded: unknown) => void;
  startProjectWindow?: () => Promise<void>;
  listenForWindows?: () => Promise<void>;
  startUpdates?: () => Promise<void>;
  recoverDrafts?: () => Promise<void>;
  writeDrafts?: () => Promise<void>;
  startFileSync?: () => Promise<void>;
  flushFileSync?: () => Promise<void>;
  startLocalApi?: () => Promise<void>;
  startAutomations?: (background: boolean) => Promise<void>;
  windowsOpen?: () => boolean;
  mainClosed?: () => Promise<void>;
  // the sign-in layer before the workspace, with the ways in it offers (none: no layer)
  signinLayer?: () => Promise<{ default: import("react").ComponentType }>;
  signinChoices?: () => string[];
  // the onboarding layer over the workspace (first run, tips)
  onboardingLayer?: () => Promise<{ default: import("react").ComponentType }>;
  signOut?: () => Promise<void>;
  // reads everything from Microsoft 365 again (after asking)
  rebuild?: () => void;
  reopenSetup?: () => void;
  // the setup's steward settles the members' proposals (none: not the steward)
  setupProposals?: () => (() => void) | null;
  // the reminder watch of the main window, once signed in
  startReminders?: () => () => void;
}

export const entries: Entries = {};

export function registerEntries(e: Entries): void {
  Object.assign(entries, e);
}
