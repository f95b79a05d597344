import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import type { AppState } from "../state/store";
import { apiWorkspace, refusal, roundTrip } from "./testing";

const notice = { id: "tn1", at: "2026-03-09T10:00:00.000Z", kind: "deleted", text: "In Outlook gelöscht", activity: { id: "a9", userId: "u1", projectId: "", start: "2026-03-09T08:00:00.000Z", end: "2026-03-09T09:00:00.000Z" } };
const setup = (roles = ["team-owner"]) => {
  const w = apiWorkspace(undefined, { timeNotices: [notice] });
  w.store.mutate("x", (d) => void (d.people[0].msRoles = roles));
  return w;
};

beforeEach(() => applyLanguage("en"));

describe("budget, sharing and time notice entries", () => {
  it.each([
    ["project_budget", { projectId: "26-001", budget: { hours: 40, positions: [{ name: "Aufmaß", hours: 8 }] } }, (s: AppState) => s.doraduza[0].budget],
    ["insights_policy", { others: "doraduza", viewers: "selected", viewerIds: ["ben@berg.example"] }, (s: AppState) => s.setup],
    ["time_notice", { noticeId: "tn1", action: "restore" }, (s: AppState) => [s.activities, s.timeNotices]],
    ["time_notice", { noticeId: "tn1", action: "hide" }, (s: AppState) => s.timeNotices],
  ] as const)("%s %j reaches the operation and undo reverts it", async (name, input, look) => {
    const r = await roundTrip(setup(), name, input, look);
    expect([r.changed, r.reverted]).toEqual([true, true]);
  });

  it("records who switched the sharing on, and forgets it when it goes off", async () => {
    const w = setup();
    const on = (await roundTrip(w, "insights_policy", { others: "people", basis: "Betriebsvereinbarung" }, () => null)).result;
    expect(on).toMatchObject({ others: "people", basis: "Betriebsvereinbarung", allowedBy: "u1", allowedAt: expect.any(String) });
    w.store.mutate("x", (d) => void (d.setup = { id: "setup", insights: on }));
    const off = (await roundTrip(w, "insights_policy", { others: "off" }, () => null)).result;
    expect(off).toEqual({ others: "off", viewers: "owners", viewerIds: [], basis: "Betriebsvereinbarung" });
  });

  it.each([
    ["project_budget", { projectId: "26-001", budget: { hours: 40 } }, ["team-member"], [409, "Not done: Team owners and global administrators may change this."]],
    ["insights_policy", { others: "people" }, ["team-member"], [409, "Not done: Team owners and global administrators may change this."]],
    ["insights_policy", { others: "all" }, ["team-owner"], [400, "others: one of off, doraduza, people"]],
    ["insights_policy", { viewerIds: ["nobody"] }, ["team-owner"], [404, "Person “nobody” not found"]],
    ["project_budget", { projectId: "26-001", budget: { hours: -1 } }, ["team-owner"], [400, "budget.hours: at least 0"]],
    ["time_notice", { noticeId: "tn7", action: "hide" }, ["team-member"], [409, "Not done: This notice no longer exists."]],
    ["time_notice", { noticeId: "tn1" }, ["team-member"], [400, "action: missing"]],
  ] as const)("%s %j as %j is refused", async (name, input, roles, answer) => {
    expect(await refusal(setup([...roles]), name, input)).toEqual(answer);
  });
});
