// The mail behaviours: the company switches them (setup `behavior`), a person may deviate (their
// personal setup's `behavior`); what counts as an open mail and what a task from a mail does.
import { personalSetupOf, type AppState, type Rec } from "../../state/store";
import type { Mail } from "./records";

export const BEHAVIOR_IDS = ["pref.mail.counts-as-open", "pref.mail.older-than-year-settled", "pref.mail.before-start-settled", "pref.inbox.hide-assigned", "std.task-from-mail.complete-mail"] as const;
export type BehaviorId = (typeof BEHAVIOR_IDS)[number];
export const SETTLED_MONTHS = [3, 6, 12, 24, 36];
const DEFAULT_MONTHS = 12;

export interface CompanyBehavior {
  enabled?: boolean;
  months?: number;
}

const companyRecord = (s: AppState) => ((s.setup as Rec | undefined)?.behavior as Record<string, CompanyBehavior> | undefined) ?? {};
const personalRecord = (s: AppState, me: string) => (personalSetupOf(s, me)?.behavior as Record<string, boolean> | undefined) ?? {};

// Every behaviour is on unless the company switched it off.
export const companyBehavior = (s: AppState, id: BehaviorId): Required<CompanyBehavior> => {
  const b = companyRecord(s)[id] ?? {};
  return { enabled: b.enabled !== false, months: b.months && b.months > 0 ? b.months : DEFAULT_MONTHS };
};

// My own value when I set one, absent when I go with the company.
export const myBehavior = (s: AppState, me: string, id: BehaviorId): boolean | undefined => {
  const v = personalRecord(s, me)[id];
  return typeof v === "boolean" ? v : undefined;
};

export const behaviorOn = (s: AppState, me: string, id: BehaviorId): boolean => myBehavior(s, me, id) ?? companyBehavior(s, id).enabled;

// The record after choosing a value for one behaviour ("like" drops my deviation).
export function withMyBehavior(s: AppState, me: string, id: BehaviorId, v: "like" | "on" | "off"): Record<string, boolean> | undefined {
  const next = { ...personalRecord(s, me) };
  if (v === "like") delete next[id];
  else next[id] = v === "on";
  return Object.keys(next).length ? next : undefined;
}

export function withCompanyBehavior(s: AppState, id: BehaviorId, change: CompanyBehavior): Record<string, CompanyBehavior> {
  return { ...companyRecord(s), [id]: { ...companyRecord(s)[id], ...change } };
}

const monthsBefore = (now: Date, months: number) => {
  const d = new Date(now);
  d.setMonth(d.getMonth() - months);
  return d.getTime();
};

// Which incoming mails still count as open work for me: none when mails do not count as open;
// else those not done, newer than the settled period and, when that behaviour is on, from after
// my start in the workspace (mine, else the company's). A date that cannot be read stays open.
export function openMailRule(s: AppState, me: string, now: Date): (m: Mail) => boolean {
  const from = openMailSince(s, me, now);
  if (from === null) return () => false;
  return (m) => m.direction === "in" && !m.done && !(Date.parse(m.date) < from);
}

// What the rule above depends on: null when no mail counts as open, else the time before which
// none does.
export function openMailSince(s: AppState, me: string, now: Date): number | null {
  if (!behaviorOn(s, me, "pref.mail.counts-as-open")) return null;
  const older = behaviorOn(s, me, "pref.mail.older-than-year-settled") ? monthsBefore(now, companyBehavior(s, "pref.mail.older-than-year-settled").months) : -Infinity;
  const start = behaviorOn(s, me, "pref.mail.before-start-settled") ? Date.parse(String(personalSetupOf(s, me)?.completedAt ?? (s.setup as Rec | undefined)?.completedAt ?? "")) : NaN;
  return Math.max(older, Number.isNaN(start) ? -Infinity : start);
}
