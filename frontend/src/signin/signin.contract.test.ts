// The sign-in layer against the real command layer: the local start roots the personal files in
// the OneDrive folder the native side reports (no place without one); the phone's reminder
// commands read what the page sends them (the desktop then refuses them as phone-only).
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
const { reminderPlan } = await import("./reminders");
const { notifyId } = await import("../frame/notices/notify");
const { emptyState } = await import("../state/store");

const exe = process.env.TOLVENAR_INVOKE;
// each case starts its own command layer, a sanitised build beside the other test files
const SLOW = 30_000;

async function withLayer<T>(env: Record<string, string>, fn: (p: ReturnType<typeof desktopPlatform>) => Promise<T>): Promise<T> {
  const inv = startInvoke(exe!, env);
  const server = await startIpcServer(inv);
  try {
    setTransport((url, init) => fetch(url, init), () => ({ label: "main", origin: "http://page", ipc: server.url }));
    const p = desktopPlatform();
    await p.init();
    return await fn(p);
  } finally {
    await server.close();
    await inv.stop();
  }
}

const localStartWith = (env: Record<string, string>) =>
  withLayer(env, async (p) => {
    const store = createStateStore();
    await startLocal({ info: p.info, syncRoots: () => invoke("files_sync_roots"), store, now: () => new Date("2026-03-02T09:00:00Z") });
    return { state: store.getState(), mode: store.getMode(), deviceId: p.info.deviceId };
  });

const refusal = (p: Promise<unknown>) => p.then(() => "answered", (e: unknown) => (e instanceof Error ? e.message : String(e)));
const PHONE_ONLY = /^(Nur auf dem Handy|Mobile only)$/;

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

describe.skipIf(!exe)("the phone's reminder commands through the command layer", () => {
  it("take the planned reminders and a notification as the page sends them", async () => {
    const now = Date.parse("2026-03-02T09:00:00Z");
    const state = {
      ...emptyState(),
      me: "u1",
      signedIn: true,
      doraduza: [{ id: "p1", name: "Haus", ownerId: "u1", memberIds: ["u1"] }],
      buckets: [{ id: "b1", projectId: "p1", name: "Offen", kind: "open", order: 0 }],
      tasks: [{ id: "t1", projectId: "p1", bucketId: "b1", title: "Angebot", assigneeIds: ["u1"], reminder: "2026-03-02T10:00:00Z" }],
    } as any;
    const items = reminderPlan(state, now);
    expect(items).toHaveLength(1);
    await withLayer({}, async () => {
      // read and checked, then refused on the desktop; a wrong shape is refused for its shape
      expect(await refusal(invoke("reminders_schedule", { items }))).toMatch(PHONE_ONLY);
      expect(await refusal(invoke("reminders_schedule", { items: [{ ...items[0], at: new Date(items[0].at).toISOString() }] }))).not.toMatch(PHONE_ONLY);
      expect(await refusal(invoke("notify_show", { id: notifyId("task:t1"), title: "Erinnerung", body: "Angebot" }))).toMatch(PHONE_ONLY);
      expect(await invoke("notify_take")).toBe(null);
    });
  }, SLOW);
});

describe.skipIf(!exe)("the about dialog's update status through the command layer", () => {
  it("answers what the update section reads", async () => {
    const st = await withLayer({}, () => invoke<Record<string, unknown>>("update_status"));
    expect(typeof st.supported).toBe("boolean");
    if (st.supported) expect([st.channel, typeof st.channelFixed]).toEqual([expect.stringMatching(/^(stable|test)$/), "boolean"]);
    else expect(typeof st.reason).toBe("string");
  }, SLOW);
});
