// Shared project mails written against the mock Graph server.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { memoryKv, useGraphMock } from "../../test/graphMock";
import type { Capabilities } from "../../sync/graph/capabilities";
import { executors } from "../../sync/engine/run";
import type { Operation } from "../../sync/engine/queue";
import "./shareExecutors";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
const file = async (path: string) => (await mock.server.control("GET", `file?path=${encodeURIComponent(`/Projekte/Haus #3/.tolvenar/${path}`)}`)).content as string;
const run = (kind: string, state: AppState, data?: Record<string, unknown>) =>
  executors.get(kind)!({ key: `${kind}:m1`, kind, ref: "m1", data } as Operation, { state, graph: mock.client(ANNA), caps: { kind: "work" } as Capabilities, kv: memoryKv(), appVersion: "1.0.0" });

let s: AppState;
beforeEach(async () => {
  await mock.server.control("POST", "seed", {
    reset: true,
    users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }],
    items: { "/users/u-anna/mailFolders/inbox/messages": [{ subject: "Angebot", body: { contentType: "text", content: "Guten Tag" }, from: { emailAddress: { address: "k@x.test" } } }] },
    files: [{ drive: "me", path: "/Projekte/Haus #3/.tolvenar/projekt.json", content: { format: 1, id: "p1" } }],
  });
  const graph = mock.client(ANNA);
  const [msg] = (await graph.request({ path: "/me/mailFolders/inbox/messages" })).body.value;
  const folder = (await graph.request({ path: `/me/drive/root:/${encodeURIComponent("Projekte")}/${encodeURIComponent("Haus #3")}` })).body;
  s = { ...emptyState(), me: "u-anna" };
  s.people.push({ id: "u-anna", name: "Anna", email: ANNA });
  s.mailboxes.push({ id: "mb", kind: "personal", address: ANNA });
  s.doraduza.push({ id: "p1", name: "Haus #3", graph: { id: "doc", extra: { folderId: folder.id, driveId: folder.parentReference.driveId } } });
  s.mails.push({ id: "m1", mailboxId: "mb", folderId: "mb:inbox", conversationId: "c", direction: "in", from: { name: "", email: "k@x.test" }, to: [], subject: "Angebot", body: "", date: "2026-12-17T08:00:00Z", read: true, done: false, flagged: false, attachments: [], graph: { id: msg.id }, share: { projectId: "p1", at: "2026-12-17T10:00:00Z", by: "u-anna" } });
});

it("the MIME copy lands in the project's mails folder, named in the index beside a colleague's entry", async () => {
  await mock.server.control("POST", "seed", { files: [{ drive: "me", path: "/Projekte/Haus #3/.tolvenar/mails/index.json", content: { format: 1, mails: [{ id: "ben-1", file: "ben-1.eml" }] } }] });
  // a colleague's share lands between my read and my write
  await mock.server.control("POST", "script", { method: "PUT", path: "*index.json*", status: 412 });
  const out = await run("mailShare.put", s);
  expect(out.result).toBe("done");
  expect(await file("mails/m1.eml")).toMatch(/Subject: Angebot/);
  const index = JSON.parse(await file("mails/index.json"));
  expect(index.mails.map((m: { id: string; file: string }) => `${m.id}:${m.file}`)).toEqual(["ben-1:ben-1.eml", "m1:m1.eml"]);
  const next = structuredClone(s);
  if (out.result === "done") out.change?.(next);
  expect(next.mails[0].share.file).toBe("m1.eml");
});

it("done goes into the team's marks; unsharing removes the file and its entries", async () => {
  expect((await run("mailShare.put", s)).result).toBe("done");
  s.mails[0] = { ...s.mails[0], done: true, share: { ...s.mails[0].share, file: "m1.eml" } };
  expect((await run("mailShare.patch", s)).result).toBe("done");
  expect(JSON.parse(await file("mails.json")).mails).toMatchObject([{ id: "m1", done: true, by: "u-anna" }]);
  expect((await run("mailShare.delete", s, { projectId: "p1", file: "m1.eml" })).result).toBe("done");
  expect(JSON.parse(await file("mails/index.json")).mails).toEqual([]);
  expect(JSON.parse(await file("mails.json")).mails).toEqual([]);
  const gone = await mock.client(ANNA).request({ path: `/me/drive/root:/Projekte/${encodeURIComponent("Haus #3")}/.tolvenar/mails/m1.eml` });
  expect(gone.status).toBe(404);
});
