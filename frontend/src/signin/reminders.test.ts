import { describe, expect, it } from "vitest";

import { installMemoryStorage } from "../test/memoryStorage";

const mem = installMemoryStorage();
const { useFixedDate } = await import("../test/workspace");
const { emptyState } = await import("../state/store");
const ui = await import("../frame/ui");
const { reminderPlan, remindNow, PLAN_MAX } = await import("./reminders");

const NOW = new Date("2026-03-02T09:00:00Z");
useFixedDate(NOW);

const task = (id: string, reminder: string, extra: Record<string, unknown> = {}) => ({
  id,
  projectId: "p1",
  bucketId: "b1",
  title: `Aufgabe ${id}`,
  assigneeIds: ["u1"],
  reminder,
  ...extra,
});
const state = (tasks: ReturnType<typeof task>[]) =>
  ({
    ...emptyState(),
    me: "u1",
    signedIn: true,
    doraduza: [{ id: "p1", name: "Haus", ownerId: "u1", memberIds: ["u1"] }],
    buckets: [{ id: "b1", projectId: "p1", name: "Offen", kind: "open", order: 0 }],
    tasks,
  }) as any;

describe("the reminder watch", () => {
  it("a reminder that fell due since the last look toasts once with Öffnen; done and foreign tasks stay quiet", () => {
    ui.resetUI();
    mem.set("tolvenar-projects:reminders-checked", String(NOW.getTime() - 30_000));
    const s = state([
      task("a", "2026-03-02T08:59:50Z"),
      task("b", "2026-03-02T08:59:50Z", { completedAt: "2026-03-01T00:00:00Z" }),
      task("c", "2026-03-02T08:59:50Z", { assigneeIds: ["u2"] }),
      task("d", "2026-03-02T09:10:00Z"),
    ]);
    expect(remindNow(s, localStorage as Storage, NOW.getTime())).toBe(1);
    const toasts = ui.getUI().toasts;
    expect(toasts.map((x) => [x.text, x.action?.label])).toEqual([["Erinnerung: Aufgabe a", "Öffnen"]]);
    expect(remindNow(s, localStorage as Storage, NOW.getTime() + 30_000)).toBe(0);
  });

  it("plans the next 14 days, earliest first, at most 64", () => {
    const at = (h: number) => new Date(NOW.getTime() + h * 3600_000).toISOString();
    const many = Array.from({ length: 70 }, (_, i) => task(`t${i}`, at(70 - i)));
    const plan = reminderPlan(state([...many, task("late", at(337))]), NOW.getTime());
    expect(plan).toHaveLength(PLAN_MAX);
    expect(plan[0]).toEqual({ id: expect.any(Number), at: Date.parse(at(1)), title: "Erinnerung an eine Aufgabe", body: "Aufgabe t69" });
    expect(plan.every((p, i) => i === 0 || plan[i - 1].at <= p.at)).toBe(true);
    expect(plan.some((p) => p.body === "Aufgabe late")).toBe(false);
    expect(plan.every((p) => p.id > 0 && p.id < 2 ** 31)).toBe(true);
  });
});
