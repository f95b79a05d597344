// The local start against the real command layer: the personal files are rooted in the OneDrive
// folder the native side reports, and have no place without one.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";
// @ts-expect-error: plain JavaScript module of the test harness
import { startInvoke, startIpcServer } from "../../e2e/harness.mjs";

installMemoryStorage();
const { invoke, setTransport } = await import("../frame/bridge");
const { desktopPlatform } = await import("../frame/platform");
const { createStateStore } = await import("../state/store");
const { startLocal, firstRunOf, personalRootId } = await import("./index");

const exe = process.env.TOLVENAR_INVOKE;
// each case starts its own command layer, a sanitised build beside the other test files
const SLOW = 30_000;

async function localStartWith(env: Record<string, string>) {
  const inv = startInvoke(exe!, env);
  const server = await startIpcServer(inv);
  try {
    setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
    const p = desktopPlatform();
    await p.init();
    const store = createStateStore();
    await startLocal({ info: p.info, syncRoots: () => invoke("files_sync_roots"), store, now: () => new Date("2026-03-02T09:00:00Z") });
    return { state: store.getState(), mode: store.getMode(), deviceId: p.info.deviceId };
  } finally {
    await server.close();
    await inv.stop();
  }
}

describe.skipIf(!exe)("local start through the command layer", () => {
  const dir = mkdtempSync(join(tmpdir(), "tolvenar-onedrive-"));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("roots the personal files in the OneDrive folder", async () => {
    const od = join(dir, "OneDrive");
    mkdirSync(od);
    const { state, mode, deviceId } = await localStartWith({ OneDrive: od });
    expect(mode).toBe("local");
    expect(deviceId).not.toBe("");
    const root = state.fileRoots.find((r) => r.id === personalRootId("u-local"))!;
    expect(root.localPaths).toEqual({ [deviceId]: od });
    expect(firstRunOf(state)).toMatchObject({ path: "local", step: "role" });
    expect(state.company.name).toBe("Mein Unternehmen");
  }, SLOW);

  it("gives the personal files no place without a sync folder", async () => {
    const { state } = await localStartWith({});
    expect(state.fileRoots.find((r) => r.id === personalRootId("u-local"))!.localPaths).toEqual({});
  }, SLOW);
});
