// Files from the computer in a chat: into the sender's OneDrive folder for chat files, in chunks
// with progress, then posted as references that the mock (like Teams) checks.
import { beforeEach, expect, it } from "vitest";

import { emptyState, type AppState } from "../../state/store";
import { useGraphMock } from "../../test/graphMock";
import type { GraphHttp } from "../../sync/graph/http";
import { UPLOAD_CHUNK } from "../../sync/graph/storage";
import { messagePost } from "./executors";
import { CHAT_FILES_FOLDER, draftFiles, keepDraftFiles, uploadChatFile } from "./uploads";
import type { Message } from "./records";

const mock = useGraphMock();
let graph: GraphHttp;

beforeEach(async () => {
  await mock.server.control("POST", "reset");
  await mock.server.control("POST", "seed", { users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }], organization: { id: "t-firma", displayName: "Firma" } });
  graph = mock.client("anna@firma.test");
});

const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => i % 251);

it("a file goes up in chunks with its progress; a taken name is kept and the new one renamed", async () => {
  const seen: number[] = [];
  const a = await uploadChatFile(graph, { name: "Plan.pdf", type: "application/pdf", bytes: bytes(UPLOAD_CHUNK * 2 + 7) }, "att-1", (done) => seen.push(done));
  expect(seen).toEqual([0, UPLOAD_CHUNK, UPLOAD_CHUNK * 2, UPLOAD_CHUNK * 2 + 7]);
  expect(a).toMatchObject({ id: "att-1", name: "Plan.pdf", size: UPLOAD_CHUNK * 2 + 7, mime: "application/pdf" });
  expect(a.driveId && a.itemId && a.url && a.etag).toBeTruthy();
  const file = await mock.server.control("GET", `file?path=${encodeURIComponent(`/${CHAT_FILES_FOLDER}/Plan.pdf`)}`);
  expect(file.size ?? file.content.length).toBe(UPLOAD_CHUNK * 2 + 7);
  const again = await uploadChatFile(graph, { name: "Plan.pdf", bytes: bytes(3) }, "att-2");
  expect(again.name).not.toBe("Plan.pdf");
  const empty = await uploadChatFile(graph, { name: "leer.txt", bytes: new Uint8Array(0) }, "att-3");
  expect(empty).toMatchObject({ name: "leer.txt", size: 0 });
});

it("a refused upload fails with the server's reason and leaves nothing to post", async () => {
  await mock.server.control("POST", "script", { method: "POST", path: "*createUploadSession", status: 507, body: { error: { code: "quotaLimitReached", message: "Insufficient Space Available" } } });
  await expect(uploadChatFile(graph, { name: "Groß.zip", bytes: bytes(10) }, "att-1")).rejects.toThrow("Insufficient Space Available");
  await expect(uploadChatFile(graph, { name: "..", bytes: bytes(1) }, "att-2")).rejects.toThrow();
});

it("the uploaded file is posted by reference with the text escaped beside it", async () => {
  const chat = (await graph.request({ method: "POST", path: "/chats", body: { chatType: "oneOnOne", members: [] } })).body;
  const a = await uploadChatFile(graph, { name: "Plan.pdf", bytes: bytes(5) }, "att-1");
  const state: AppState = emptyState();
  state.me = "u1";
  state.channels.push({ id: "c1", kind: "chat", name: "", memberIds: ["u1"], graph: { id: chat.id } });
  const m: Message = { id: "msg-1", channelId: "c1", authorId: "u1", text: "Plan <neu> & fertig", at: new Date().toISOString(), reactions: [], attachments: [a] };
  (state.chat as unknown as Message[]).push(m);
  const r = await messagePost({ key: "message.post:msg-1", kind: "message.post", ref: "msg-1" } as never, { state, graph, caps: {} as never });
  expect(r.result).toBe("done");
  const [posted] = (await graph.request({ path: `/chats/${chat.id}/messages` })).body.value;
  expect(posted.body.content).toContain("Plan &lt;neu&gt; &amp; fertig");
  const atts = (await graph.request({ path: `/chats/${chat.id}/messages/${posted.id}/attachments` })).body.value;
  expect(atts).toMatchObject([{ contentType: "reference", contentUrl: a.url, name: "Plan.pdf" }]);
});

it("the attachments of an unsent message are kept per channel, and dropped when none are left", () => {
  const m = new Map<string, string>();
  const s = { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
  keepDraftFiles(s, "c1", [{ id: "a1", name: "Plan.pdf", url: "https://x/plan" }]);
  keepDraftFiles(s, "c2", [{ id: "a2", name: "Foto.jpg" }]);
  expect(draftFiles(s, "c1").map((a) => a.name)).toEqual(["Plan.pdf"]);
  keepDraftFiles(s, "c1", []);
  expect(draftFiles(s, "c1")).toEqual([]);
  expect(draftFiles(s, "c2")).toHaveLength(1);
  m.set("tolvenar-projects:chat-draft-files", "{kaputt");
  expect(draftFiles(s, "c2")).toEqual([]);
});
