// For the contract tests: a page's file layer over the real command layer (`tolvenar-invoke`, its
// events as the shell delivers them), on a data folder that outlives a restart.
import { join } from "node:path";

// @ts-expect-error: plain JavaScript module of the test harness
import { saveState, startInvoke, startIpcServer, workspaceState } from "../../e2e/harness.mjs";
import { loadStateFrom } from "../app/boot";
import { deliver, setTransport } from "../frame/bridge";
import { desktopPlatform, type Platform } from "../frame/platform";
import { store } from "../state/store";
import type { FileRoot } from "../model/files/records";
import { createFileLayer, type FileLayer, type FilesApi } from "../model/files/sync";

export interface Workspace {
  layer: FileLayer;
  platform: Platform;
  // ends the layer and the command layer once what is planned has run and the state is saved
  close(): Promise<void>;
}

export const keptEnv = (home: string) => ({ OneDrive: join(home, "OneDrive"), HOME: home, TOLVENAR_DATA_DIR: join(home, "data"), XDG_DATA_HOME: join(home, "xdg-data"), XDG_CACHE_HOME: join(home, "xdg-cache"), TOLVENAR_INVOKE_EVENTS: "1" });

// `roots` on the first start: the roots of the workspace saved before the page loads it
export async function startWorkspace(exe: string, home: string, roots?: (deviceId: string) => Partial<FileRoot>[]): Promise<Workspace> {
  const inv = startInvoke(exe, keptEnv(home));
  inv.onEvent((name: string, payload: unknown) => deliver(name, payload));
  const server = await startIpcServer(inv);
  setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
  const p = desktopPlatform();
  await p.init();
  p.setLocale("de");
  if (roots) await saveState(inv, workspaceState({ fileRoots: roots(p.info.deviceId) }));
  store.startWith(await loadStateFrom(p), p);
  const layer = createFileLayer({ store, files: p.files as FilesApi, info: p.info });
  await layer.start();
  return {
    layer,
    platform: p,
    async close() {
      await layer.settled();
      await store.flush();
      layer.stop();
      await server.close();
      await inv.stop();
    },
  };
}
