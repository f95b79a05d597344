// The preferences documents: what each holds, and the write against the mock Graph server.
import { beforeEach, expect, it } from "vitest";

import { createPrefStore } from "../../frame/prefs";
import { emptyState } from "../../state/store";
import { memoryKv, useGraphMock } from "../../test/graphMock";
import type { Capabilities } from "../graph/capabilities";
import { executors } from "../engine/run";
import type { Operation } from "../engine/queue";
import { followPrefs, prefsDoc } from "./prefs";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
const appFile = async (name: string) => JSON.parse((await mock.server.control("GET", `file?path=${encodeURIComponent(`/Apps/tolvenar Doraduza/${name}`)}`)).content);
const clock = () => {
  let t = Date.UTC(2026, 11, 17, 10);
  return () => (t += 1000);
};

beforeEach(() => mock.server.control("POST", "seed", { reset: true, users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }] }));

it("each document holds its categories; one kept on this device is left out", () => {
  const p = createPrefStore(clock());
  p.set("lang", "en");
  p.set("chat.read.c1", "m9");
  p.set("tolvenar:projects-view", "board");
  p.setLocalOnly("theme", true);
  p.set("theme", "light");
  const keys = (name: string) => Object.values(prefsDoc(p, name).entries).flatMap((g) => Object.keys(g)).sort();
  expect([keys("ansichten"), keys("chat")]).toEqual([["lang", "tolvenar:projects-view"], ["chat.read.c1"]]);
});

it("a dirty name is written, another device's newer entry comes in, an older one does not win, the mark goes", async () => {
  await mock.server.control("POST", "seed", {
    files: [{ drive: "me", in: "approot", path: "/ansichten.json", content: { format: 1, entries: { all: { lang: { v: "de", at: "2026-12-17T09:00:00.000Z" }, theme: { v: "light", at: "2030-01-01T00:00:00.000Z" } } }, future: 1 } }],
  });
  const p = createPrefStore(clock());
  p.set("lang", "en");
  const queued: string[] = [];
  const stop = followPrefs(p, (ops) => queued.push(...ops.map((o) => `${o.kind}:${o.ref}`)));
  expect(queued).toEqual(["doc.prefs:ansichten"]);
  const out = await executors.get("doc.prefs")!({ key: "doc.prefs:ansichten", kind: "doc.prefs", ref: "ansichten" } as Operation, { state: emptyState(), graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities, kv: memoryKv(), appVersion: "1.0.0" });
  stop();
  expect(out.result).toBe("done");
  const doc = await appFile("ansichten.json");
  expect([doc.entries.all.lang.v, doc.entries.all.theme.v, doc.future]).toEqual(["en", "light", 1]);
  expect([p.get("lang"), p.get("theme"), p.dirty()]).toEqual(["en", "light", []]);
});
