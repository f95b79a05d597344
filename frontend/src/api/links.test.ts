import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { isPinned } from "../model/projects/pins";
import type { AppState } from "../state/store";
import { apiWorkspace, call, reader, refusal, roundTrip, writer } from "./testing";

const mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [], subject: "AW: Dachrinne", body: "", date: "2026-03-01T09:00:00Z", read: false, done: false, flagged: false, attachments: [] };
const setup = (client = writer) => {
  const w = apiWorkspace(client, { mails: [mail] });
  w.store.mutate("x", (d) => {
    d.tasks[0].attachments = [{ id: "ta1", name: "plan.pdf", fileId: "f1" }];
    d.doraduza[0].variables = [{ key: "start", label: "Baubeginn", type: "date", value: "" }, { key: "ort", label: "Ort", type: "text", value: "" }];
  });
  return w;
};
const attachments = (s: AppState) => s.tasks[0].attachments;

beforeEach(() => applyLanguage("en"));

describe("task link, calendar settings, pin and deadline entries", () => {
  it.each([
    ["task_attachment_remove", { taskId: "TASK", attachmentId: "ta1" }, attachments],
    ["task_link", { taskId: "TASK", url: "https://plan.example/halle" }, attachments],
    ["task_link", { taskId: "TASK", mailId: "m1" }, attachments],
    ["calendar_settings", { values: { personColors: { u2: "green" }, targetTime: { weekHours: 30, workDays: [1, 2, 3] } } }, (s: AppState) => s.personalSetup],
    ["deadline_variable", { projectId: "26-001", date: "2026-06-30" }, (s: AppState) => s.doraduza[0].variables],
  ] as const)("%s %j reaches the operation and undo reverts it", async (name, input, look) => {
    const w = setup();
    const r = await roundTrip(w, name, JSON.parse(JSON.stringify(input).replace("TASK", w.taskId)), look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("links the mail's conversation under its subject, and reads the deadline back", async () => {
    const w = setup();
    const r = (await call(w, "task_link", { taskId: w.taskId, mailId: "m1" })) as { attachmentId: string };
    expect(w.get().tasks[0].attachments.find((a: { id: string }) => a.id === r.attachmentId)).toMatchObject({ name: "AW: Dachrinne", conversationId: "c1" });
    expect(await call(w, "deadline_variable", { projectId: "26-001", date: "2026-06-30" })).toMatchObject({ key: "start", deadline: "2026-06-30" });
  });

  it("pins and unpins like the sidebar", async () => {
    const w = setup();
    await call(w, "project_pin", { projectId: "26-001", pinned: true });
    expect(isPinned(w.projectId)).toBe(true);
    await call(w, "project_pin", { projectId: "26-001", pinned: false });
    expect(isPinned(w.projectId)).toBe(false);
  });

  it.each([
    ["task_link", { taskId: "TASK", url: "javascript:alert(1)" }, writer, [409, "Not done: Only addresses starting with http:// or https://"]],
    ["task_link", { taskId: "TASK" }, writer, [400, "url: missing"]],
    ["task_attachment_remove", { taskId: "TASK", attachmentId: "nope" }, writer, [404, "Attachment “nope” not found"]],
    ["calendar_settings", { values: { personColors: { u2: "teal" } } }, writer, [400, "values.personColors.u2: one of blue, orange, green, purple, pink, yellow, red, brown"]],
    ["calendar_settings", { values: { eventCount: "day" } }, writer, [400, "values.eventCount: unknown field"]],
    ["deadline_variable", { projectId: "26-001", date: "30.6.2026" }, writer, [400, "date: expected a date YYYY-MM-DD"]],
    ["task_link", { taskId: "TASK", url: "https://plan.example" }, reader, [403, "“Leser” is read-only"]],
    ["project_pin", { projectId: "26-001", pinned: true }, reader, [403, "“Leser” is read-only"]],
  ] as const)("%s %j is refused", async (name, input, client, answer) => {
    const w = setup(client);
    expect(await refusal(w, name, JSON.parse(JSON.stringify(input).replace("TASK", w.taskId)))).toEqual(answer);
  });
});
