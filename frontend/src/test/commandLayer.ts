// Contract tests' access to the real command layer: `tolvenar-invoke` behind the loopback
// server, the desktop platform over it, and the file layer on the store when asked for.
// @ts-expect-error: plain JavaScript module of the test harness
import { startInvoke, startIpcServer } from "../../e2e/harness.mjs";
import { setTransport } from "../frame/bridge";
import { desktopPlatform, type Platform } from "../frame/platform";
import { createFileLayer, type FileLayer, type FilesApi } from "../model/files/sync";
import { store } from "../state/store";

export interface CommandLayer {
  platform: Platform;
  files: FileLayer | null;
  stop(): Promise<void>;
}

// `seed` puts the starting state into the store once the platform knows this device.
export async function startCommandLayer(exe: string, env: Record<string, string>, seed: (p: Platform) => void, withFiles = true): Promise<CommandLayer> {
  const inv = startInvoke(exe, env);
  const server = await startIpcServer(inv);
  setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
  const platform = desktopPlatform();
  await platform.init();
  seed(platform);
  const files = withFiles ? createFileLayer({ store, files: platform.files as FilesApi, info: platform.info }) : null;
  await files?.start();
  return {
    platform,
    files,
    async stop() {
      files?.stop();
      await server.close();
      await inv.stop();
    },
  };
}
