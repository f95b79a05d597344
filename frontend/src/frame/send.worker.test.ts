// The sending worker keeps nothing of a body once it is sent: its bytes go back to the page with
// the answer, as they do when sending failed.
import { afterAll, beforeAll, expect, it, vi } from "vitest";

const answers: unknown[] = [];
let status = 200;
const worker = {
  onmessage: null as null | ((e: { data: unknown }) => Promise<void>),
  postMessage(m: unknown, transfer: Transferable[] = []) {
    // what the page receives: the transferred buffers moved, the worker's views emptied
    answers.push(structuredClone(m, { transfer }));
  },
};

beforeAll(async () => {
  vi.stubGlobal("self", worker);
  vi.stubGlobal("fetch", async () => new Response('"gesichert"', { status, headers: { "content-type": "application/json" } }));
  await import("./send.worker");
});
afterAll(() => vi.unstubAllGlobals());

it.each([
  [200, { id: 1, status: 200, type: "application/json" }],
  [500, { id: 2, status: 500, type: "application/json" }],
  [403, { id: 3, refused: true }],
])("a body answered %i is not kept by the worker", async (code, answer) => {
  status = code;
  const body = new Uint8Array(1 << 20).fill(7);
  await worker.onmessage!({ data: { id: answer.id, url: "ipc://localhost/state_save", headers: {}, body } });
  expect(answers.at(-1)).toMatchObject(answer);
  expect(body.byteLength).toBe(0);
});
