// The sign-in and onboarding layer: the welcome and choice pages, the local start, the first-run
// wizard, the tips and the about dialog; the Microsoft 365 road plugs in through `setSigninRoad`.
import { invoke, shellPresent } from "../frame/bridge";
import { entries } from "../frame/entries";
import { appLog } from "../frame/log";
import { platform } from "../frame/platform";
import { registerTexts, translate as t } from "../frame/texts/texte";
import { createStore } from "../frame/primitives/store";
import { getMode, mutate, store, type AppState, type StateStore } from "../state/store";
import { beginFirstRun, detectPath, reopenFirstRun } from "./firstrun";
import { localState, type LocalInput, type SyncRoot } from "./localmode";
import { LOCAL_USER_ID } from "./records";
import { de, en } from "./texts";

registerTexts(de, en);

export * from "./firstrun";
export * from "./records";
export { localState, personalLocation, personalRootId, initials, type SyncRoot } from "./localmode";

// What the Microsoft 365 road gives the welcome page: its button's action and, when it has one,
// its own first page (consent or connection) and whether an application registration exists.
export type RoadPageName = "consent" | "connect" | "connecting";
export interface SigninRoad {
  signIn: () => Promise<void>;
  firstPage?: () => "consent" | "connect" | "connecting" | null;
  registered?: () => Promise<boolean>;
  pages?: Partial<Record<RoadPageName, React.ComponentType<{ back: () => void }>>>;
  // the page the road itself asks for (a sign-in needing approval, the first synchronisation)
  pageStore?: import("../frame/primitives/store").Store<{ page: RoadPageName | null }>;
  leavePage?: () => void;
  // signs out of the account (after asking); false when the person changed their mind
  signOut?: () => Promise<boolean>;
  // cancels a sign-in waiting in the browser
  cancel?: () => void;
}
export const roadStore = createStore<SigninRoad | null>(null);
// The first-run steps the road brings for the owner and member paths.
export const roadSteps: Record<string, () => React.ReactElement> = {};
export const setSigninRoad = (road: SigninRoad | null) => roadStore.set(road);

// A local start is for the desktop application only.
export const localStartOffered = () => platform.kind === "desktop" && !platform.caps.mobile;

// Whether the welcome page has any way in; without one the page stays on the workspace.
export function signinChoices(): string[] {
  const out: string[] = [];
  if (roadStore.get()) out.push("microsoft");
  if (localStartOffered()) out.push("local");
  if (entries.sampleStates) out.push("demo");
  return out;
}

// The local start: the computer's sync folders are read, the local state goes into the store
// and the first run starts on its local path.
export interface LocalStartDeps {
  info: LocalInput["info"];
  syncRoots: () => Promise<unknown>;
  store: Pick<StateStore, "startLocal" | "mutate" | "getState" | "getMode" | "applyExternal">;
  now: () => Date;
}
const localDeps = (): LocalStartDeps => ({
  info: platform.info,
  syncRoots: () => (shellPresent() ? invoke<SyncRoot[]>("files_sync_roots") : Promise.resolve([])),
  store,
  now: () => new Date(),
});

export async function startLocal(d: LocalStartDeps = localDeps()): Promise<AppState> {
  // After a sign-out of the local workspace the same workspace comes back; a new one would
  // drop everything made in it.
  const kept = d.store.getState();
  if (d.store.getMode() === "local" && kept.me === LOCAL_USER_ID && !kept.signedIn) {
    d.store.applyExternal((x) => void (x.signedIn = true));
    return d.store.getState();
  }
  const roots = await d.syncRoots();
  const state = localState({ info: d.info, syncRoots: Array.isArray(roots) ? (roots as SyncRoot[]) : [], text: (k) => t(k), now: d.now() });
  d.store.startLocal(state);
  d.store.mutate("Einrichtung begonnen", (x) => beginFirstRun(x, "local", d.now()), { undoable: false, quiet: true });
  const located = Object.keys(state.fileRoots[0]?.localPaths ?? {}).length > 0;
  appLog("info", "anmeldung", `Lokal gestartet, persönliche Ablage ${located ? "im Sync-Ordner" : "ohne Ort"}`);
  return state;
}

// The sample company, signed in, on the demo path of the first run.
export function startDemo(d: Pick<StateStore, "startDemo" | "mutate"> = store, now = new Date()): void {
  d.startDemo();
  d.mutate("Beispieldaten geöffnet", (x) => beginFirstRun(x, "demo", now), { undoable: false, quiet: true });
  appLog("info", "anmeldung", "Beispieldaten geöffnet");
}

// Outside real mode, or without an account, the state is only marked signed out.
export async function signOut(): Promise<void> {
  const road = roadStore.get();
  if (getMode() === "real" && road?.signOut) {
    await road.signOut();
    return;
  }
  signOutOf(store);
  await store.flush();
}
export const signOutOf = (s: Pick<StateStore, "applyExternal">) => s.applyExternal((d) => void (d.signedIn = false));

export function reopenSetup(): void {
  mutate("Einrichtung erneut geöffnet", (d) => reopenFirstRun(d, getMode() === "local", new Date()), { undoable: false });
}

export const firstRunPathFor = (s: AppState) => detectPath(s, getMode() === "local");
export const inLocalMode = () => getMode() === "local";
