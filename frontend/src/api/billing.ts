// The remaining insights and time entries: a project's budget, the company's sharing of time
// records, and the time notices, on the time model's operations.
import { setBudgetOp, setSharingOp } from "../model/time/billing";
import { hideTimeNoticeOp, restoreTimeNoticeOp } from "../model/time/notices";
import { budgetOf, sharingOf } from "../model/time/records";
import { apply, findPerson, notFound, projectRef, tx, type Wiring } from "./common";
import { id, list, nullable, num, obj, str, bool } from "./schema";

const amount = () => num({ minimum: 0, maximum: 100_000_000 });
const BUDGET = obj({
  hours: amount(),
  amount: amount(),
  billable: bool(),
  costCenter: str(),
  positions: list(obj({ name: str(), serviceTypeId: str(), hours: amount(), amount: amount() }), { maxItems: 200 }),
});

export const BILLING: Record<string, Wiring> = {
  project_budget: {
    in: { budget: nullable({ ...BUDGET, description: tx("api.f.budget") }), costCenter: nullable(str()) },
    run: (c, i, title) => {
      const p = projectRef(c.state(), i.projectId);
      apply(c, title, setBudgetOp, { projectId: p.id, ...(i.budget !== undefined ? { budget: i.budget } : {}), ...(i.costCenter !== undefined ? { costCenter: i.costCenter } : {}) });
      return { projectId: p.id, budget: budgetOf(c.state(), p.id) ?? null };
    },
  },
  insights_policy: {
    in: { others: str({ enum: ["off", "doraduza", "people"] }), viewers: str({ enum: ["owners", "selected", "members"] }), viewerIds: list(str(), { maxItems: 500, description: tx("api.f.person") }), basis: str({ maxLength: 500 }) },
    run: (c, i, title) => {
      const s = c.state();
      const viewerIds = (i.viewerIds as string[] | undefined)?.map((x) => (findPerson(s, x) ?? (() => { throw notFound("person", x); })()).id);
      apply(c, title, setSharingOp, { patch: { ...i, ...(viewerIds ? { viewerIds } : {}) } });
      return sharingOf(c.state());
    },
  },
  time_notice: {
    in: { noticeId: id(), action: str({ enum: ["restore", "hide"] }) },
    req: ["noticeId", "action"],
    run: (c, i, title) => (apply(c, title, i.action === "restore" ? restoreTimeNoticeOp : hideTimeNoticeOp, { id: i.noticeId }), { noticeId: i.noticeId, action: i.action }),
  },
};
