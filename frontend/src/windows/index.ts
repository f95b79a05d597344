// Window coordination of this page: the main window runs the leader, a project or area window
// the follower; both are handed to the start-up through its entry points.
import { invoke } from "../frame/bridge";
import { registerEntries } from "../frame/entries";
import { appLog } from "../frame/log";
import { platform } from "../frame/platform";
import { closeThisWindow, recalledWindowGeometry, rememberWindowGeometry, setMainHandOver, setWindowManagerLoader, windowBinding } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { toast } from "../frame/ui";
import { setUndoSource } from "../frame/shared";
import { getState, store } from "../state/store";
import { desktopBus } from "./bus";
import { createFollower, type Follower, type Geometry } from "./follower";
import { createLeader, type Leader, type RemoteCall } from "./leader";
import { ownerOf, placeName } from "./place";
import { installCrossWindowDrag } from "./drag";

export { createFollower, createLeader, ownerOf, placeName };

// The calls a project window may ask of the main window; the areas that own them replace these
// stand-ins for a workspace without synchronisation.
export const remoteCalls: Record<string, RemoteCall> = {
  "graph.rebuild": () => "offline",
  "mail.sendPending": () => {
    if (getState().signedIn) throw new Error("unbekannter Aufruf mail.sendPending");
    return true;
  },
};

let leader: Leader | null = null;

// A call of a project window to the main window (see `remoteCalls`).
export const askMainWindow = (name: string, args?: unknown): Promise<unknown> => theFollower().callLeader(name, args);
let follower: Follower | null = null;

function theLeader(): Leader {
  leader ??= createLeader({
    bus: desktopBus(),
    store,
    invoke: (c, a) => invoke(c, a),
    log: appLog,
    hash: { get: () => location.hash, set: (h) => void (location.hash = h) },
    onFocus: (cb) => void platform.window?.onFocusChanged((p: unknown) => cb(p === true)),
    calls: remoteCalls,
  });
  return leader;
}

function theFollower(): Follower {
  follower ??= createFollower({
    bus: desktopBus(),
    store,
    owner: ownerOf(windowBinding()),
    invoke: (c, a) => invoke(c, a),
    log: appLog,
    reload: () => location.reload(),
    closeWindow: closeThisWindow,
    toast: (key, label) => void toast(t(key, { l: label })),
    placeName: (s) => placeName(s, windowBinding()),
    setTitle: (text) => {
      document.title = text;
      void invoke("plugin:window|set_title", { value: text }).catch(() => undefined);
    },
    window: platform.window as any,
    geometry: {
      get: (k) => recalledWindowGeometry(k) as Geometry | null,
      set: (k, g) => rememberWindowGeometry(k, g),
    },
  });
  return follower;
}

function crossWindowDrag(): void {
  const bus = desktopBus();
  installCrossWindowDrag({
    bus,
    under: (p) => invoke<string | null>("fenster_unter", { x: p.x, y: p.y }),
    frame: async () => {
      const [pos, scale] = (await Promise.all([invoke("plugin:window|inner_position"), invoke("plugin:window|scale_factor")])) as [
        { x: number; y: number } | null,
        number | null,
      ];
      return { x: pos?.x ?? 0, y: pos?.y ?? 0, scale: scale || window.devicePixelRatio || 1 };
    },
    focus: () => void invoke("plugin:window|set_focus").catch(() => undefined),
  });
}

export function installWindows(): void {
  crossWindowDrag();
  if (windowBinding()) {
    setMainHandOver((fragment) => theFollower().showInMain(fragment));
    registerEntries({
      handshake: async () => void (await theFollower().handshake()),
      loadProjectWindow: async () => theFollower(),
      attach: (f) => {
        void (f as Follower).attach();
        // the toast comes with the main window's answer
        setUndoSource({
          canUndo: store.canUndo,
          canRedo: store.canRedo,
          undo: () => (store.undo(), null),
          redo: () => (store.redo(), null),
        });
      },
      startProjectWindow: async () => {
        await theFollower().startProjectWindow();
        if (platform.info.e2e && getState().e2eWindows)
          (await import("./e2e_windows")).runInWindow(theFollower().label, ownerOf(windowBinding()));
      },
    });
    return;
  }
  setWindowManagerLoader(() => theLeader().listenForWindows());
  registerEntries({
    listenForWindows: async () => {
      await theLeader().listenForWindows();
      if (platform.info.e2e && getState().e2eWindows) {
        const drill = await import("./e2e_windows");
        void drill.runInMain(drill.windowDrill()!);
      }
    },
    windowsOpen: () => leader?.hasProjectWindows() ?? false,
    mainClosed: async () => leader?.noteMainClosed(),
  });
}
