import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { createProjectOp } from "../model/projects/ops";
import type { AppState } from "../state/store";
import { apiWorkspace, refusal, roundTrip } from "./testing";

const mail = { id: "m1", mailboxId: "mb1", folderId: "mb1:inbox", conversationId: "c1", direction: "in", from: { name: "Kunde", email: "k@kunde.example" }, to: [], subject: "AW: Dachrinne", body: "Bitte prüfen.", date: "2026-03-01T09:00:00Z", read: false, done: false, flagged: false, attachments: [] };
const setup = (roles = ["team-member"]) => {
  const w = apiWorkspace(undefined, { mails: [mail], activities: [{ id: "a1", userId: "u1", projectId: "", start: "2026-03-09T08:00:00.000Z", end: "2026-03-09T09:00:00.000Z" }] });
  w.store.mutate("x", (d) => {
    d.files.push({ id: "f1", rootId: `root:${w.projectId}`, parentId: null, name: "plan.pdf", kind: "file" });
    d.activities[0].projectId = w.projectId;
    d.people[0].msRoles = roles;
    d.doraduza[0].variables = [{ key: "start", label: "Baubeginn", type: "date", value: "" }, { key: "sum", label: "Summe", type: "money", value: "" }];
  });
  return w;
};
const tasks = (s: AppState) => s.tasks;
const setupOf = (s: AppState) => [s.setup, s.personalSetup];

beforeEach(() => applyLanguage("en"));

describe("task, billing and settings entries", () => {
  it.each([
    ["mail_task_create", { mailId: "m1", projectId: "26-001" }, tasks],
    ["task_from", { projectId: "26-001", fileIds: ["f1"] }, tasks],
    ["task_from", { projectId: "26-001", mailId: "m1" }, tasks],
    ["tasks_copy", { taskIds: ["TASK"], projectId: "26-001" }, tasks],
    ["task_duplicate", { taskId: "TASK" }, tasks],
    ["task_update", { taskId: "TASK", title: "Dach neu decken" }, tasks],
    ["task_attach", { taskId: "TASK", fileIds: ["f1"] }, tasks],
    ["service_type_save", { name: "Montage" }, setupOf],
    ["rate_save", { amount: 95.5, kind: "sell" }, setupOf],
    ["time_segments_update", { ids: ["a1"], billed: true, invoice: "R-1" }, (s: AppState) => s.activities],
    ["company_settings", { values: { currency: "CHF", shareProjectMails: false } }, setupOf],
    ["project_value_set", { projectId: "26-001", key: "start", value: "2026-05-04" }, (s: AppState) => s.doraduza[0].variables],
    ["project_attach_mail", { projectId: "26-001", mailId: "m1" }, (s: AppState) => s.conversations],
    ["move_to_project", { projectId: "OTHER", taskIds: ["TASK"], mailIds: ["m1"] }, (s: AppState) => [s.conversations, s.tasks]],
    ["personal_settings", { values: { noReplyDays: 5, targetTime: { weekHours: 32.5, workDays: [1, 2, 3, 4] } } }, setupOf],
  ] as const)("%s %j reaches the operation and undo reverts it", async (name, input, look) => {
    const w = setup(["team-owner"]);
    const other = w.run(createProjectOp, { name: "Zweite", number: "26-002", ownerId: "u1", folderLater: true }).id!;
    const given = JSON.parse(JSON.stringify(input).replace(/TASK/g, w.taskId).replace(/OTHER/g, other));
    const r = await roundTrip(w, name, given, look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("makes the task from a mail with its subject and a link to the conversation", async () => {
    const w = setup();
    const r = await roundTrip(w, "mail_task_create", { mailId: "m1", projectId: "26-001" }, () => null);
    expect(r.result).toMatchObject({ title: "Dachrinne", projectId: w.projectId });
  });

  it.each([
    ["service_type_save", { name: "Montage" }, [409, expect.stringMatching(/^Not done: /)]],
    ["company_settings", { values: { currency: "YEN" } }, [400, "values.currency: one of EUR, CHF, USD, GBP"]],
    ["company_settings", { values: { modules: { tasks: false } } }, [400, "values.modules: unknown field"]],
    ["personal_settings", { values: { eventCount: 3 } }, [400, "values.eventCount: expected text"]],
    ["task_from", { projectId: "26-001" }, [400, "mailId: missing"]],
    ["project_value_set", { projectId: "26-001", key: "start", value: "4.5.2026" }, [400, "start: value doesn't fit the type “date”"]],
    ["project_value_set", { projectId: "26-001", key: "sum", value: "viel" }, [400, "sum: value doesn't fit the type “money”"]],
    ["project_value_set", { projectId: "26-001", key: "nope", value: "1" }, [404, "Property “nope” not found"]],
    ["task_attach", { taskId: "nope", fileIds: ["f1"] }, [404, "Task “nope” not found"]],
  ] as const)("%s %j is refused", async (name, input, answer) => {
    expect(await refusal(setup(), name, input)).toEqual(answer);
  });
});
