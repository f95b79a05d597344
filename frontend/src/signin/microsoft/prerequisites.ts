// The setup's open prerequisites as notices: 400 ms after each state change (and once at start)
// the list is compared with the last one; new or changed ones are reported, gone ones fixed.
import { behoben, melde, type Aktion, type Wer } from "../../frame/notices/hinweise";
import { translate as t } from "../../frame/texts/texte";
import { openDialog } from "../../frame/ui";
import type { AppState } from "../../state/store";
import type { AccessRow } from "./road";

export interface Prerequisite {
  key: string;
  was: string;
  wer: Wer;
  schwere: "fehler" | "warnung";
  anzahl: number;
  aktionen: Aktion[];
}

export const PREFIX = "vor.";

export function openPrerequisites(s: AppState, real: boolean, access: AccessRow[]): Prerequisite[] {
  if (!real || !s.signedIn) return [];
  const out: Prerequisite[] = [];
  const g = (s.graph as Record<string, any> | undefined) ?? {};
  const setup = (s.setup as Record<string, any> | undefined) ?? {};
  const missing = access.filter((r) => r.state === "admin" || r.state === "user");
  if (missing.length)
    out.push({ key: "vor.access", was: t("vor.access", { count: missing.length }), wer: missing.some((r) => r.state === "admin") ? "it" : "du", schwere: "warnung", anzahl: missing.length, aktionen: [{ id: "full-access", label: t("access.title"), run: () => openDialog({ type: "full-access" }) }] });
  if (g.docs?.setup?.unreadable) out.push({ key: "vor.setupUnreadable", was: t("vor.setupUnreadable"), wer: "verwalter", schwere: "fehler", anzahl: 1, aktionen: [] });
  else if (setup.completedAt && !setup.doraduzaStorage?.driveId) out.push({ key: "vor.noStorage", was: t("vor.noStorage"), wer: "verwalter", schwere: "warnung", anzahl: 1, aktionen: [{ id: "company-setup", label: t("common.companySettings"), run: () => openDialog({ type: "company-setup" }) }] });
  if (access.some((r) => r.id === "teams" && r.state === "ok") && !g.teamId && !setup.teamId) out.push({ key: "vor.sync.waitTeam", was: t("vor.sync.waitTeam"), wer: "verwalter", schwere: "warnung", anzahl: 1, aktionen: [] });
  return out;
}

const signature = (p: Prerequisite) => JSON.stringify([p.was, p.wer, p.schwere, p.anzahl, p.aktionen[0]?.label ?? null]);

export const WATCH_MS = 400;

export function startPrerequisiteWatcher(o: { list: () => Prerequisite[]; onChange: (cb: () => void) => () => void; timers?: { set: (f: () => void, ms: number) => unknown; clear: (h: unknown) => void } }) {
  const timers = o.timers ?? { set: (f: () => void, ms: number) => setTimeout(f, ms), clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>) };
  let shown = new Map<string, string>();
  let timer: unknown = null;
  const check = () => {
    timer = null;
    const next = new Map<string, string>();
    for (const p of o.list()) {
      const sig = signature(p);
      next.set(p.key, sig);
      if (shown.get(p.key) !== sig) melde({ key: p.key, was: p.was, bereich: "einrichtung", wer: p.wer, schwere: p.schwere, aktionen: p.aktionen });
    }
    for (const key of shown.keys()) if (!next.has(key)) behoben(key);
    shown = next;
  };
  const off = o.onChange(() => {
    if (timer !== null) timers.clear(timer);
    timer = timers.set(check, WATCH_MS);
  });
  timer = timers.set(check, 0);
  return () => {
    off();
    if (timer !== null) timers.clear(timer);
  };
}
