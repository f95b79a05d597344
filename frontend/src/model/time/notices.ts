// Time notices: what the Outlook time calendar changed (conflicts, deletions, takings), at most the
// last 50, each restorable (its copy comes back without Outlook link) or hidden.
import { translate } from "../../frame/texts/texte";
import { defineOp, type OpContext, type OpResult } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import "./texts";

export const MAX_NOTICES = 50;

export interface TimeNotice {
  id: string;
  at: string;
  kind: "conflict" | "deleted" | "created";
  text: string;
  ref?: string;
  activity?: Rec;
  work?: Rec;
}

const list = (d: AppState) => ((d as Record<string, unknown>).timeNotices ??= []) as TimeNotice[];

// Adds a notice inside a running change; the oldest beyond 50 fall away.
export function addTimeNotice(d: AppState, n: Omit<TimeNotice, "id" | "at">, ctx: OpContext): void {
  const l = list(d);
  l.push({ id: ctx.uid("tn"), at: ctx.now.toISOString(), ...n });
  if (l.length > MAX_NOTICES) l.splice(0, l.length - MAX_NOTICES);
}

export const timeNoticesOf = (s: AppState) => ((s as Record<string, unknown>).timeNotices as TimeNotice[] | undefined) ?? [];

const strip = (r: Rec): Rec => {
  const { graph: _g, ...rest } = r;
  return rest as Rec;
};

export const restoreTimeNoticeOp = defineOp<{ id: string }, OpResult>({
  name: "time.notice.restore",
  label: () => translate("tm.label.restored"),
  perform(d, { id }) {
    const n = list(d).find((x) => x.id === id);
    if (!n) return { ok: false, reason: translate("tm.err.noNotice") };
    if (!n.activity && !n.work) return { ok: false, reason: translate("tm.err.nothingToRestore") };
    if (n.work && !d.work.some((w) => w.id === n.work!.id)) d.work.push(strip(n.work));
    if (n.activity && !d.activities.some((a) => a.id === n.activity!.id)) d.activities.push(strip(n.activity));
    (d as Record<string, unknown>).timeNotices = list(d).filter((x) => x.id !== id);
    return { ok: true };
  },
});

export const hideTimeNoticeOp = defineOp<{ id: string }, OpResult>({
  name: "time.notice.hide",
  label: () => translate("tm.label.noticeHidden"),
  perform(d, { id }) {
    if (!list(d).some((x) => x.id === id)) return { ok: false, reason: translate("tm.err.noNotice") };
    (d as Record<string, unknown>).timeNotices = list(d).filter((x) => x.id !== id);
    return { ok: true };
  },
});
