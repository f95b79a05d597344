// File writes of an online root against the mock Graph server, from the captured change to the
// drive item: folders, small and large content, renames and moves, confirmed and held deletions.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { Capabilities } from "../../sync/graph/capabilities";
import type { GraphRequest } from "../../sync/graph/http";
import { executors, type Outcome } from "../../sync/engine/run";
import { PRIORITY, type NewOperation, type Operation } from "../../sync/engine/queue";
import { deriveOperations } from "../../sync/engine/capture";
import { noteConfirmed } from "./confirmed";
import type { FileNode } from "./records";
import "./executors";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
const DRIVE = "user:u-anna";
let ids: { drive: string; folder: string; file: string };
const sent: string[] = [];

beforeEach(async () => {
  const made = await mock.server.control("POST", "seed", { reset: true, users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }, { id: "u-ben", displayName: "Ben", mail: "ben@firma.test" }], files: [{ drive: DRIVE, path: "/Ablage/Alt.txt", content: "alt" }] });
  const folder = await mock.server.control("GET", `file?drive=${encodeURIComponent(DRIVE)}&path=%2FAblage`);
  ids = { drive: made.drives[DRIVE], folder: folder.id, file: made.files[`${DRIVE}:/Ablage/Alt.txt`] };
  // a fifth of the requests are throttled (429/503 with Retry-After)
  await mock.server.control("POST", "hostile", { seed: 7, throttle: 0.2, retryAfter: 0 });
  sent.length = 0;
});

const at = (path: string) => mock.server.control("GET", `file?drive=${encodeURIComponent(DRIVE)}&path=${encodeURIComponent(path)}`).catch(() => null);

function state(): AppState {
  const s = { ...emptyState(), me: "u-anna" } as AppState;
  s.people.push({ id: "u-anna", name: "Anna", email: ANNA, graph: { id: "u-anna" } });
  s.fileRoots.push({ id: "r1", kind: "company", localPaths: {}, graph: { id: ids.folder, extra: { driveId: ids.drive } } });
  (s.files as unknown as FileNode[]).push({ id: "f-alt", rootId: "r1", parentId: null, name: "Alt.txt", kind: "file", graph: { id: ids.file, extra: { driveId: ids.drive } } });
  return s;
}

// The queue's order and its answers in small: retried and deferred operations come round again.
async function push(before: AppState, after: AppState): Promise<{ state: AppState; outcomes: Outcome[]; held: string[] }> {
  const held: string[] = [];
  let queue = deriveOperations(before, after, held).filter((o): o is Extract<NewOperation, { kind: string }> => "kind" in o);
  let s = after;
  const outcomes: Outcome[] = [];
  const graph = mock.client(ANNA);
  const spy = { ...graph, request: (r: GraphRequest) => (sent.push(`${r.method ?? "GET"} ${r.path}`), graph.request(r)) };
  for (let round = 0; queue.length && round < 50; round++) {
    queue.sort((a, b) => PRIORITY[a.kind] - PRIORITY[b.kind]);
    const op = queue.shift()!;
    const out = await executors.get(op.kind)!({ key: `${op.kind}:${op.ref}`, attempts: 0, ...op } as Operation, { state: s, graph: spy, caps: { kind: "work" } as Capabilities });
    if (out.result === "retry" || out.result === "defer") queue.push(op);
    else outcomes.push(out);
    if (out.result === "done" && out.change) {
      s = structuredClone(s);
      out.change(s);
    }
  }
  return { state: s, outcomes, held };
}

const files = (s: AppState) => s.files as unknown as FileNode[];

it("a new folder with a small and a large file in it arrives, the large one through an upload session", async () => {
  const before = state();
  const after = structuredClone(before);
  const big = "x".repeat(5 * 1024 * 1024 + 17);
  files(after).push(
    { id: "f-plan", rootId: "r1", parentId: "f-dir", name: "Plan.txt", kind: "file", content: { type: "text", text: "Grundriss äö" } },
    { id: "f-dir", rootId: "r1", parentId: null, name: "Pläne", kind: "folder" },
    { id: "f-big", rootId: "r1", parentId: "f-dir", name: "Groß.txt", kind: "file", content: { type: "text", text: big } },
  );
  const { state: s, outcomes } = await push(before, after);
  expect(outcomes.map((o) => o.result)).toEqual(["done", "done", "done"]);
  expect((await at("/Ablage/Pläne"))?.folder).toBeTruthy();
  expect((await at("/Ablage/Pläne/Plan.txt"))?.content).toBe("Grundriss äö");
  expect((await at("/Ablage/Pläne/Groß.txt"))?.content.length).toBe(big.length);
  expect(sent.some((r) => r.includes("Gro%C3%9F.txt:/createUploadSession"))).toBe(true);
  expect(sent.some((r) => r.startsWith("PUT") && r.includes("Plan.txt:/content"))).toBe(true);
  expect(files(s).every((f) => (f.graph as { id?: string } | undefined)?.id)).toBe(true);
});

it("an upload whose answer was lost uploads nothing under a free name while the look for it fails", async () => {
  const s = state();
  files(s).push({ id: "f-neu", rootId: "r1", parentId: null, name: "Neu.txt", kind: "file", content: { type: "text", text: "neu" } });
  await mock.server.control("POST", "script", { method: "GET", path: "*Neu.txt*", status: 500, times: -1 });
  const op = { key: "file.upload:f-neu", kind: "file.upload", ref: "f-neu", attempts: 0, unknown: true, createdAt: Date.now() } as unknown as Operation;
  const graph = mock.client(ANNA);
  const spy = { ...graph, request: (r: GraphRequest) => (sent.push(`${r.method ?? "GET"} ${r.path}`), graph.request(r)) };
  const out = await executors.get("file.upload")!(op, { state: s, graph: spy, caps: { kind: "work" } as Capabilities });
  await mock.server.control("DELETE", "script");
  expect(out.result).toBe("retry");
  expect(sent.filter((r) => r.startsWith("PUT") || r.startsWith("POST"))).toEqual([]);
});

it.each([
  ["Anna's own, from the lost try, is taken", ANNA, 1],
  ["a colleague's of the same name and size is left, hers goes beside it", "ben@firma.test", 2],
])("an upload whose answer was lost finds the file there: %s", async (_what, who, count) => {
  await mock.server.control("POST", "hostile", {});
  const s = state();
  files(s).push({ id: "f-neu", rootId: "r1", parentId: null, name: "Neu.txt", kind: "file", content: { type: "text", text: "neu" } });
  const sentAt = Date.now() - 1000;
  const put = await mock.client(who).request({ method: "PUT", path: `/drives/${ids.drive}/items/${ids.folder}:/Neu.txt:/content`, bodyText: "neu" });
  expect(put.status).toBe(201);
  const op = { key: "file.upload:f-neu", kind: "file.upload", ref: "f-neu", attempts: 0, unknown: true, createdAt: sentAt, sentAt } as unknown as Operation;
  const out = await executors.get("file.upload")!(op, { state: s, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities });
  expect(out.result).toBe("done");
  if (out.result === "done") out.change?.(s);
  const list = (await mock.client(ANNA).request({ path: `/drives/${ids.drive}/items/${ids.folder}/children` })).body.value as any[];
  expect(list.filter((f) => f.name.startsWith("Neu")).length).toBe(count);
  const mine = list.find((f) => f.id === (files(s).find((f) => f.id === "f-neu")!.graph as { id: string }).id);
  expect(mine.createdBy.user.id).toBe("u-anna");
});

// Changed content goes over the version it was based on; the answer of that write was cut, so
// the next try meets a newer version: its own (done) or a colleague's (a conflict).
it.each([
  ["Anna's own, applied before the answer broke off", null, "done"],
  ["a colleague's of the same size", "ben@firma.test", "conflict"],
])("an upload over a version that moved on: %s", async (_what, other, result) => {
  await mock.server.control("POST", "hostile", {});
  const s = state();
  const item = `/drives/${ids.drive}/items/${ids.file}`;
  const etag = (await mock.client(ANNA).request({ path: item })).body.eTag;
  Object.assign(files(s)[0], { content: { type: "text", text: "neu" }, graph: { ...(files(s)[0].graph as object), etag } });
  const op = { key: "file.upload:f-alt", kind: "file.upload", ref: "f-alt", attempts: 0, createdAt: Date.now() - 1000, sentAt: Date.now() - 1000 } as unknown as Operation;
  const run = () => executors.get("file.upload")!(op, { state: s, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities });
  if (other) {
    op.unknown = true;
    expect((await mock.client(other).request({ method: "PUT", path: `${item}/content`, bodyText: "bei" })).status).toBe(200);
  } else {
    await mock.server.control("POST", "script", { method: "PUT", path: "*/content", cut: true });
    expect(await run()).toMatchObject({ result: "offline", unknown: true });
    op.unknown = true;
  }
  expect((await run()).result).toBe(result);
  expect((await at("/Ablage/Alt.txt"))?.content).toBe(other ? "bei" : "neu");
});

it("a rename and a move reach the drive item; changed content replaces it, a colleague's newer one is a conflict", async () => {
  const dir = (await mock.client(ANNA).request({ method: "POST", path: `/drives/${ids.drive}/items/${ids.folder}/children`, body: { name: "Archiv", folder: {} } })).body;
  const before = state();
  files(before).push({ id: "f-arch", rootId: "r1", parentId: null, name: "Archiv", kind: "folder", graph: { id: dir.id } });
  const after = structuredClone(before);
  Object.assign(files(after)[0], { name: "Neu.txt", parentId: "f-arch" });
  const moved = await push(before, after);
  expect(moved.outcomes.map((o) => o.result)).toEqual(["done"]);
  expect(await at("/Ablage/Archiv/Neu.txt")).toMatchObject({ id: ids.file, content: "alt" });

  const edited = structuredClone(moved.state);
  Object.assign(files(edited)[0], { content: { type: "text", text: "neu" }, modifiedAt: Date.now() });
  await push(moved.state, edited);
  expect((await at("/Ablage/Archiv/Neu.txt"))?.content).toBe("neu");

  await mock.client(ANNA).request({ method: "PUT", path: `/drives/${ids.drive}/items/${ids.file}/content`, bodyText: "vom Kollegen", contentType: "text/plain" });
  const mine = structuredClone(edited);
  Object.assign(files(mine)[0], { content: { type: "text", text: "meins" }, modifiedAt: Date.now() + 1 });
  const clash = await push(edited, mine);
  expect(clash.outcomes.map((o) => o.result)).toEqual(["conflict"]);
  expect((await at("/Ablage/Archiv/Neu.txt"))?.content).toBe("vom Kollegen");
});

it("a confirmed deletion removes the drive item, an unconfirmed one is held back", async () => {
  const before = state();
  const after = structuredClone(before);
  files(after)[0].trashedAt = Date.now();
  const held = await push(before, after);
  expect(held.held).toEqual(["f-alt"]);
  expect(held.outcomes).toEqual([]);
  expect(await at("/Ablage/Alt.txt")).not.toBeNull();

  noteConfirmed(["f-alt"]);
  const gone = await push(before, after);
  expect(gone.outcomes.map((o) => o.result)).toEqual(["done"]);
  expect(await at("/Ablage/Alt.txt")).toBeNull();
});

it("a folder or file made and removed before it was sent cancels its creation", () => {
  const before = state();
  const after = structuredClone(before);
  files(after).push({ id: "f-x", rootId: "r1", parentId: null, name: "x", kind: "folder" });
  expect(deriveOperations(before, after)).toEqual([{ kind: "file.create", ref: "f-x" }]);
  expect(deriveOperations(after, before)).toEqual([{ cancel: "file.create:f-x" }]);
});

it("a rename over a colleague's rename meanwhile is a conflict; over a colleague's new content it goes through", async () => {
  const colleague = mock.client(ANNA);
  const item = await colleague.request({ path: `/drives/${ids.drive}/items/${ids.file}` });
  const before = state();
  files(before)[0].graph = { ...files(before)[0].graph!, etag: item.body.eTag };
  const renamed = structuredClone(before);
  files(renamed)[0].name = "Meins.txt";
  // the content changed there: no clash with a rename
  await colleague.request({ method: "PUT", path: `/drives/${ids.drive}/items/${ids.file}/content`, bodyText: "vom Kollegen", contentType: "text/plain" });
  expect((await push(before, renamed)).outcomes.map((o) => o.result)).toEqual(["done"]);
  expect(await at("/Ablage/Meins.txt")).toMatchObject({ id: ids.file, content: "vom Kollegen" });
  // the colleague renames it, I rename it too from what I knew
  const known = structuredClone(renamed);
  files(known)[0].graph = { ...files(known)[0].graph!, etag: (await colleague.request({ path: `/drives/${ids.drive}/items/${ids.file}` })).body.eTag };
  await colleague.request({ method: "PATCH", path: `/drives/${ids.drive}/items/${ids.file}`, body: { name: "Vom Kollegen.txt" } });
  const again = structuredClone(known);
  files(again)[0].name = "Wieder meins.txt";
  const clash = await push(known, again);
  expect(clash.outcomes.map((o) => [o.result, "text" in o ? o.text : ""])).toEqual([["conflict", expect.stringContaining("umbenannt in „Vom Kollegen.txt“")]]);
  expect(await at("/Ablage/Vom Kollegen.txt")).toMatchObject({ id: ids.file });
});

it.each([
  ["a new file", (s: AppState) => void files(s).push({ id: "f-new", rootId: "r1", parentId: null, name: "alt.txt", kind: "file", content: { type: "text", text: "neu" } }), "neu"],
  ["a moved file", (s: AppState) => void Object.assign(files(s).find((f) => f.id === "f-mv")!, { parentId: null, name: "Alt.txt" }), "anderes"],
])("%s put in the place of a trashed one replaces its drive item, under its name, nothing held", async (_n, place, content) => {
  const made = (await mock.client(ANNA).request({ method: "PUT", path: `/drives/${ids.drive}/items/${ids.folder}:/Unter/Anderes.txt:/content`, bodyText: "anderes", contentType: "text/plain" })).body;
  const before = state();
  files(before).push({ id: "f-sub", rootId: "r1", parentId: null, name: "Unter", kind: "folder", graph: { id: made.parentReference.id } }, { id: "f-mv", rootId: "r1", parentId: "f-sub", name: "Anderes.txt", kind: "file", graph: { id: made.id } });
  const after = structuredClone(before);
  files(after)[0].trashedAt = Date.now();
  place(after);
  const { outcomes, held, state: s } = await push(before, after);
  expect([outcomes.map((o) => o.result), held]).toEqual([["done"], []]);
  expect((await at("/Ablage/Alt.txt"))?.content).toBe(content);
  expect(await at("/Ablage/alt 1.txt")).toBeNull();
  // the trashed one keeps no link to the drive item the other now holds
  expect(files(s)[0].graph).toBeUndefined();
});

it("a file restored from the trash is made again once its deletion went out, and left as it is when it did not", async () => {
  const before = state();
  files(before)[0].content = { type: "text", text: "alt" };
  const trashed = structuredClone(before);
  files(trashed)[0].trashedAt = Date.now();
  // held back, then restored: the drive item is still there
  expect((await push(before, trashed)).held).toEqual(["f-alt"]);
  const kept = await push(trashed, before);
  expect([kept.outcomes.map((o) => o.result), sent.filter((r) => !r.startsWith("GET"))]).toEqual([["done"], []]);
  expect(await at("/Ablage/Alt.txt")).toMatchObject({ id: ids.file });
  noteConfirmed(["f-alt"]);
  await push(before, trashed);
  expect(await at("/Ablage/Alt.txt")).toBeNull();
  const back = await push(trashed, before);
  expect(back.outcomes.map((o) => o.result)).toEqual(["done"]);
  const made = await at("/Ablage/Alt.txt");
  expect(made?.content).toBe("alt");
  expect((files(back.state)[0].graph as { id?: string }).id).toBe(made?.id);
});

it("a file never read to this device and restored after its deletion went out says its content is gone, and writes nothing", async () => {
  const before = state();
  const trashed = structuredClone(before);
  files(trashed)[0].trashedAt = Date.now();
  noteConfirmed(["f-alt"]);
  await push(before, trashed);
  expect(await at("/Ablage/Alt.txt")).toBeNull();
  sent.length = 0;
  const back = await push(trashed, before);
  expect(back.outcomes).toEqual([{ result: "failed", text: "Der Inhalt von „Alt.txt“ ist auf diesem Gerät nicht mehr vorhanden" }]);
  expect(sent.filter((r) => !r.startsWith("GET"))).toEqual([]);
});

it("content of a locked file waits a minute and says why, then goes", async () => {
  const before = state();
  const after = structuredClone(before);
  Object.assign(files(after)[0], { content: { type: "text", text: "neu" }, modifiedAt: Date.now() });
  await mock.server.control("POST", "hostile", { locked: "*/content*" });
  const [op] = deriveOperations(before, after).filter((o): o is Extract<NewOperation, { kind: string }> => "kind" in o);
  const run = () => executors.get(op.kind)!({ key: `${op.kind}:${op.ref}`, attempts: 0, ...op } as Operation, { state: after, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities });
  expect(await run()).toEqual({ result: "retry", error: "Datei ist gerade geöffnet, nächster Versuch in einer Minute", waitMs: 60_000 });
  await mock.server.control("POST", "hostile", {});
  expect((await run()).result).toBe("done");
  expect((await at("/Ablage/Alt.txt"))?.content).toBe("neu");
});
