// Work settings: the company settings dialog and the sections of My settings. Each change is one
// undoable change of the company setup or of the person's entry in the personal setup.
import { useEffect, useState } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { currentLanguage, translate as t } from "../../frame/texts/texte";
import { closeDialog, toast, type DialogRequest } from "../../frame/ui";
import { runOp } from "../../state/op";
import { useAppState, type Rec } from "../../state/store";
import { personalEntry, setCompanySettingOp, setPersonalSettingOp, type SettingValue as Value } from "../../model/projects/ops";
import { setupOf } from "../../model/projects/records";
import { mailboxAccessOf, NO_REPLY_DAYS, noReplySettingsOf, setMailboxAccessOp, setNoReplyDaysOp, type MailboxAccess } from "../../model/mail/ops";
import { DOWNLOADS_COUNTS, downloadsCountOf, setIntakeFolderOp, type DownloadsCount } from "../../model/files/ops";
import { platform } from "../../frame/platform";
import { BEHAVIOR_IDS, companyBehavior, myBehavior, SETTLED_MONTHS, withCompanyBehavior, withMyBehavior, type BehaviorId } from "../../model/mail/behavior";
import type { Mailbox } from "../../model/mail/records";
import { regionOf } from "../../model/calendar/records";
import { breakRegion } from "../../model/time/days";
import { BREAK_RULES, type BreakRule } from "../../model/time/records";
import { REGIONS } from "../../frame/dates/holidays";
import { PresetSection } from "../../presets/PresetSection";
import { moduleOn } from "../../signin/firstrun";
import { hiddenTabsOf, licenceHint, MODULE_TABS, setModuleOp, setTabHiddenOp, tabShown } from "../../signin/modules";
import { MODULES } from "../../signin/records";
import { tabSet } from "../../frame/route";
import { tabTitle } from "../../frame/shared";
import { undoAction } from "./actions";
import "./texts";

function change(company: boolean, field: string, value: Value, nameKey: string): void {
  const name = t(nameKey);
  const r = runOp(company ? setCompanySettingOp : setPersonalSettingOp, { field, value, name });
  if (r.ok) toast(t("prj.work.changed", { name }), undoAction());
}

function Choice<V extends string>(p: { label: string; value: V; options: [V, string][]; onChange: (v: V) => void; testId?: string }) {
  return (
    <label className="field ws-row" data-testid={p.testId}>
      <span>{p.label}</span>
      <select value={p.value} onChange={(e) => p.onChange(e.target.value as V)}>
        {p.options.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}

function Toggle(p: { label: string; checked: boolean; onChange: (v: boolean) => void; testId?: string }) {
  return (
    <label className="switch ws-row" data-testid={p.testId}>
      <input type="checkbox" checked={p.checked} onChange={(e) => p.onChange(e.target.checked)} />
      {p.label}
    </label>
  );
}

// Who sees the shared mailboxes; choosing people starts from everyone, so nobody loses them unasked.
function MailboxAccessRow() {
  const s = useAppState();
  const a = mailboxAccessOf(s);
  const set = (next: MailboxAccess) => runOp(setMailboxAccessOp, next).ok && toast(t("prj.work.changed", { name: t("mail.mailboxAccess") }), undoAction());
  const ids = new Set(a.ids ?? []);
  return (
    <div data-testid="ws-mailbox-access">
      <Choice
        label={t("mail.mailboxAccess")}
        value={a.mode}
        options={[["all", t("mail.mailboxAccess.all")], ["selected", t("mail.mailboxAccess.selected")]]}
        onChange={(v) => set(v === "all" ? { mode: "all" } : { mode: "selected", ids: s.people.map((p) => String(p.id)) })}
      />
      {a.mode === "selected" && (
        <div className="ws-people">
          {s.people.map((p) => (
            <Toggle key={String(p.id)} label={String(p.name ?? p.id)} checked={ids.has(String(p.id))} onChange={(on) => set({ mode: "selected", ids: s.people.map((x) => String(x.id)).filter((id) => (id === p.id ? on : ids.has(id))) })} />
          ))}
        </div>
      )}
    </div>
  );
}

export function CompanyWorkSections() {
  const s = useAppState();
  const setup = setupOf(s) as Rec;
  const suggestions = (setup.contactSuggestions as { enabled?: boolean; excludeDomains?: string[] } | undefined) ?? {};
  const roleKeys = [...new Set(s.doraduza.flatMap((p) => ((p.roles ?? []) as Rec[]).filter((r) => r.kind === "person").map((r) => String(r.key))))];
  return (
    <section className="ws-section" aria-label={t("prj.work.title")}>
      <h3>{t("prj.work.title")}</h3>
      <Toggle label={t("prj.work.shareProjectMails")} checked={setup.shareProjectMails !== false} onChange={(v) => change(true, "shareProjectMails", v ? undefined : false, "prj.work.shareProjectMails")} testId="ws-share" />
      <Choice
        label={t("prj.work.unassignedTasks")}
        value={String(setup.unassignedTasksFor ?? "")}
        options={[["", t("prj.work.nobody")], ["lead", t("prj.work.lead")], ...roleKeys.map((k) => [k, k] as [string, string])]}
        onChange={(v) => change(true, "unassignedTasksFor", v || undefined, "prj.work.unassignedTasks")}
        testId="ws-unassigned"
      />
      <Toggle
        label={t("prj.work.contactSuggestions")}
        checked={suggestions.enabled !== false}
        onChange={(v) => change(true, "contactSuggestions", { ...suggestions, enabled: v }, "prj.work.contactSuggestions")}
      />
      <label className="field ws-row">
        <span>{t("prj.work.excludeDomains")}</span>
        <input
          key={(suggestions.excludeDomains ?? []).join(",")}
          defaultValue={(suggestions.excludeDomains ?? []).join(", ")}
          onBlur={(e) => {
            const list = e.target.value.split(",").map((x) => x.trim().toLowerCase()).filter(Boolean);
            // passed by Tab without a word typed: no list stored is no list
            if (list.join(",") === (suggestions.excludeDomains ?? []).join(",")) return;
            change(true, "contactSuggestions", { ...suggestions, excludeDomains: list }, "prj.work.excludeDomains");
          }}
        />
      </label>
      <MailboxAccessRow />
      <MailBehaviors company />
      <CountryAndTime />
      <Choice label={t("prj.work.currency")} value={String(setup.currency ?? "EUR")} options={["EUR", "CHF", "USD", "GBP"].map((c) => [c, c] as [string, string])} onChange={(v) => change(true, "currency", v, "prj.work.currency")} />
      <label className="field ws-row">
        <span>{t("prj.work.numberScheme")}</span>
        <input key={String(setup.numberScheme ?? "")} defaultValue={String(setup.numberScheme ?? "")} placeholder={currentLanguage() === "en" ? "{YY}-{NNN}" : "{JJ}-{NNN}"} onBlur={(e) => change(true, "numberScheme", e.target.value.trim() || undefined, "prj.work.numberScheme")} data-testid="ws-scheme" />
      </label>
      <label className="field ws-row">
        <span>{t("files.intake.label")}</span>
        <input
          key={String(setup.inboxPattern ?? "")}
          defaultValue={String(setup.inboxPattern ?? "")}
          placeholder={t("files.intake.hint")}
          onBlur={(e) => {
            const r = runOp(setIntakeFolderOp, { name: e.target.value });
            if (r.ok) toast(t("prj.work.changed", { name: t("files.intake.label") }), undoAction());
            else if (r.reason) toast(r.reason);
          }}
          data-testid="ws-inbox"
        />
      </label>
    </section>
  );
}

// The mail behaviours: the company switches each one (and the settled period); a person goes with
// the company or deviates, which the row then says.
function MailBehaviors(p: { company: boolean }) {
  const s = useAppState();
  const name = (id: BehaviorId) => t(`behavior.name.${id}`);
  const onOff = (on: boolean) => t(on ? "behavior.on" : "behavior.off");
  const months = companyBehavior(s, "pref.mail.older-than-year-settled").months;
  const [other, setOther] = useState(!SETTLED_MONTHS.includes(months));
  return (
    <div className="ws-group" data-testid={p.company ? "ws-behaviors" : "ws-my-behaviors"}>
      <h4 className="ws-subhead">{t("behavior.section")}</h4>
      {BEHAVIOR_IDS.map((id) => {
        const c = companyBehavior(s, id);
        if (p.company)
          return (
            <div key={id} className="ws-group">
              <Toggle label={name(id)} checked={c.enabled} onChange={(v) => change(true, "behavior", withCompanyBehavior(s, id, { enabled: v }), `behavior.name.${id}`)} testId={`ws-behavior-${id}`} />
              {id === "pref.mail.older-than-year-settled" && c.enabled && (
                <div className="ws-group" data-testid="ws-settled-months">
                  <Choice
                    label={t("behavior.months")}
                    value={other ? "other" : String(months)}
                    options={[...SETTLED_MONTHS.map((n) => [String(n), t("behavior.monthsN", { count: n })] as [string, string]), ["other", t("behavior.monthsOther")]]}
                    onChange={(v) => (v === "other" ? setOther(true) : (setOther(false), change(true, "behavior", withCompanyBehavior(s, id, { months: Number(v) }), "behavior.months")))}
                  />
                  {other && (
                    <label className="field ws-row">
                      <span>{t("behavior.monthsOwn")}</span>
                      <input
                        type="number"
                        min={1}
                        max={240}
                        key={months}
                        defaultValue={months}
                        onBlur={(e) => {
                          const n = Math.round(Number(e.target.value));
                          if (n >= 1 && n <= 240) change(true, "behavior", withCompanyBehavior(s, id, { months: n }), "behavior.months");
                        }}
                      />
                    </label>
                  )}
                </div>
              )}
            </div>
          );
        const mine = myBehavior(s, s.me, id);
        return (
          <label key={id} className="field ws-row" data-testid={`ws-my-behavior-${id}`}>
            <span>
              {name(id)}
              {mine !== undefined && <span className="ws-deviate">{t("behavior.youDeviate")}</span>}
            </span>
            <select value={mine === undefined ? "like" : mine ? "on" : "off"} onChange={(e) => change(false, "behavior", withMyBehavior(s, s.me, id, e.target.value as "like" | "on" | "off"), `behavior.name.${id}`)}>
              <option value="like">{t("behavior.likeCompany", { value: onOff(c.enabled) })}</option>
              <option value="on">{t("behavior.on")}</option>
              <option value="off">{t("behavior.off")}</option>
            </select>
          </label>
        );
      })}
    </div>
  );
}

const STATES = REGIONS;
const BREAK_REGIONS = ["DE", "AT", "CH", "custom", "none"] as const;

// Country and time: the break rule, the public holidays with their half days, and the
// categories of all-day events that count as absence.
function CountryAndTime() {
  const s = useAppState();
  const setup = setupOf(s) as Rec;
  const { region: breaks, custom } = breakRegion(s);
  const rows = custom?.length ? custom : BREAK_RULES.DE;
  const setRows = (next: BreakRule[]) => change(true, "breakRules", next, "prj.work.breakRule");
  const holidays = (setup.holidays as { region?: string; halfDays?: boolean } | undefined) ?? {};
  const state = holidays.region === "none" ? "none" : (regionOf(s) ?? "none");
  const absence = (setup.absenceCategories as string[] | undefined) ?? [];
  const offered = [...new Set([...(s.mailboxes as unknown as Mailbox[]).flatMap((m) => (m.categories ?? []).map((c) => c.displayName)), ...absence])].filter(Boolean);
  const setAbsence = (next: string[]) => change(true, "absenceCategories", next.length ? next : undefined, "prj.work.absence");
  return (
    <div className="ws-group" data-testid="ws-country-time">
      <Choice
        label={t("prj.work.breakRule")}
        value={breaks}
        options={BREAK_REGIONS.map((r) => [r, t(`prj.work.breakRule.${r}`)] as [string, string])}
        onChange={(v) => change(true, "region", v, "prj.work.breakRule")}
        testId="ws-break-rule"
      />
      {breaks === "custom" && (
        <div className="ws-people ws-break-rows" data-testid="ws-break-rows">
          {rows.map((r, i) => (
            <div key={i} className="ws-row ws-break-row">
              <label className="field">
                <span>{t("prj.work.breakAfter")}</span>
                <input key={r.overHours} type="number" step={0.5} min={0} max={24} defaultValue={r.overHours} onBlur={(e) => setRows(rows.map((x, k) => (k === i ? { ...x, overHours: Number(e.target.value) } : x)))} />
              </label>
              <label className="field">
                <span>{t("prj.work.breakMinutes")}</span>
                <input key={r.minutes} type="number" step={5} min={0} max={240} defaultValue={r.minutes} onBlur={(e) => setRows(rows.map((x, k) => (k === i ? { ...x, minutes: Number(e.target.value) } : x)))} />
              </label>
              <button type="button" className="btn ghost" onClick={() => setRows(rows.filter((_, k) => k !== i))} disabled={rows.length < 2}>
                {t("prj.work.breakRemove")}
              </button>
            </div>
          ))}
          <button type="button" className="btn ghost" onClick={() => setRows([...rows, { overHours: (rows.at(-1)?.overHours ?? 6) + 3, minutes: 15 }])}>
            {t("prj.work.breakAdd")}
          </button>
        </div>
      )}
      <Choice
        label={t("prj.work.holidays")}
        value={state}
        options={[...STATES.map((r) => [r, t(`prj.work.state.${r}`)] as [string, string]), ["none", t("prj.work.holidays.none")]]}
        onChange={(v) => change(true, "holidays", { ...holidays, region: v }, "prj.work.holidays")}
        testId="ws-holidays"
      />
      <Toggle label={t("prj.work.halfDays")} checked={!!holidays.halfDays} onChange={(v) => change(true, "holidays", { ...holidays, halfDays: v || undefined }, "prj.work.halfDays")} testId="ws-half-days" />
      {/* a heading, not a legend: WebKit sets a legend on the fieldset's border, whatever its margin */}
      <h4 id="ws-absence-title" className="ws-subhead">
        {t("prj.work.absence")}
      </h4>
      <div className="ws-people" role="group" aria-labelledby="ws-absence-title" data-testid="ws-absence">
        {offered.map((c) => (
          <Toggle key={c} label={c} checked={absence.includes(c)} onChange={(on) => setAbsence(on ? [...absence, c] : absence.filter((x) => x !== c))} />
        ))}
        <label className="field ws-row">
          <span>{t("prj.work.absenceOwn")}</span>
          <input
            data-testid="ws-absence-new"
            onKeyDown={(e) => {
              const name = e.currentTarget.value.trim();
              if (e.key !== "Enter" || !name) return;
              e.currentTarget.value = "";
              if (!absence.includes(name)) setAbsence([...absence, name]);
            }}
          />
        </label>
      </div>
    </div>
  );
}

export function PersonalWorkSections() {
  const s = useAppState();
  const e: Rec = personalEntry(s) ?? { id: "" };
  const target = (e.targetTime as { weekHours?: number } | undefined) ?? null;
  return (
    <section className="ws-section" aria-label={t("prj.work.title")} data-testid="personal-work">
      <h3>{t("prj.work.title")}</h3>
      <Choice
        label={t("prj.work.areaCount")}
        value={String(e.areaCount ?? "intake")}
        options={[["intake", t("prj.work.areaCount.intake")], ["all", t("prj.work.areaCount.all")]]}
        onChange={(v) => change(false, "areaCount", v === "intake" ? undefined : v, "prj.work.areaCount")}
        testId="ws-areaCount"
      />
      <Choice
        label={t("prj.work.eventCount")}
        value={String(e.eventCount ?? "day")}
        options={[["day", t("prj.work.eventCount.day")], ["eve", t("prj.work.eventCount.eve")], ["now", t("prj.work.eventCount.now")]]}
        onChange={(v) => change(false, "eventCount", v === "day" ? undefined : v, "prj.work.eventCount")}
      />
      <Choice
        label={t("prj.work.noReply")}
        value={String(noReplySettingsOf(s).days ?? NO_REPLY_DAYS)}
        options={[1, 2, 3, 5, 7, 14].map((n) => [String(n), String(n)] as [string, string])}
        onChange={(v) => runOp(setNoReplyDaysOp, { days: Number(v) }).ok && toast(t("prj.work.changed", { name: t("prj.work.noReply") }), undoAction())}
      />
      <MailBehaviors company={false} />
      <Choice
        label={t("prj.work.targetTime")}
        value={target ? "own" : "auto"}
        options={[["auto", t("prj.work.targetAuto")], ["own", t("prj.work.targetOwn")]]}
        onChange={(v) => change(false, "targetTime", v === "auto" ? undefined : { weekHours: 40, workDays: [1, 2, 3, 4, 5] }, "prj.work.targetTime")}
      />
      {target && (
        <label className="field ws-row">
          <span>{t("prj.work.weekHours")}</span>
          <input type="number" step={0.5} min={0} max={80} key={target.weekHours} defaultValue={target.weekHours} onBlur={(ev) => change(false, "targetTime", { ...target, weekHours: Number(ev.target.value) }, "prj.work.weekHours")} />
        </label>
      )}
      <Toggle label={t("prj.work.timeCalendar")} checked={e.timeCalendar !== false} onChange={(v) => change(false, "timeCalendar", v ? undefined : false, "prj.work.timeCalendar")} />
      <Toggle label={t("prj.work.timeCalendarWork")} checked={e.timeCalendarWork === true} onChange={(v) => change(false, "timeCalendarWork", v ? true : undefined, "prj.work.timeCalendarWork")} />
      <DownloadsSection />
      <TabsSection />
    </section>
  );
}

// The downloads folder as the native side answers it: the one its saves go to.
type DownloadsFolder = { path: string | null; chosen: boolean; problem?: string };
const asFolder = (v: unknown): DownloadsFolder | null => {
  const r = v as Partial<DownloadsFolder> | null;
  return r && typeof r === "object" && typeof r.chosen === "boolean" ? { path: typeof r.path === "string" && r.path ? r.path : null, chosen: r.chosen, problem: typeof r.problem === "string" ? r.problem : undefined } : null;
};

// Downloads: how the list of open downloads counts them, and where they go. The folder is the
// native side's: the page shows it and asks the native picker for another, never names one itself.
function DownloadsSection() {
  const s = useAppState();
  const files = platform.files;
  const [folder, setFolder] = useState<DownloadsFolder | null | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    if (!files?.downloadsFolder) setFolder(null);
    else files.downloadsFolder().then((d: unknown) => live && setFolder(asFolder(d)), () => live && setFolder(null));
    return () => void (live = false);
  }, []);
  // why a chosen folder cannot be used; the system's own lookup text ("unknown path") is no reason to show
  const problem = folder?.chosen && !folder.path ? folder.problem : undefined;
  const ask = (step: () => Promise<unknown>, done: string) => {
    setBusy(true);
    step()
      .then((d) => {
        const f = asFolder(d);
        if (!f) return; // the picker was cancelled
        setFolder(f);
        toast(t(done));
      }, (e: unknown) => toast(t("downloads.folderRefused", { reason: e instanceof Error ? e.message : String(e) })))
      .finally(() => setBusy(false));
  };
  return (
    <div className="ws-group" data-testid="ws-downloads">
      <h4 className="ws-subhead">{t("downloads.section")}</h4>
      <Choice
        label={t("downloads.count")}
        value={downloadsCountOf(s)}
        options={DOWNLOADS_COUNTS.map((v) => [v, t(`downloads.count.${v}`)] as [DownloadsCount, string])}
        onChange={(v) => change(false, "downloadsCount", v === "since" ? undefined : v, "downloads.count")}
        testId="ws-downloads-count"
      />
      <div className="field ws-row ws-folder">
        <span>{t("downloads.folder")}</span>
        <span className={problem ? "hint ws-problem" : "hint truncate"} data-tip={folder?.path ?? undefined} data-testid="ws-downloads-folder">
          {folder === undefined ? "" : (folder?.path ?? problem ?? t("downloads.folderNone"))}
        </span>
      </div>
      {folder && (
        <div className="ws-row" data-testid="ws-downloads-choice">
          <span className="hint">{folder.chosen ? t("downloads.folderChosen") : folder.path ? t("downloads.folderSystem") : ""}</span>
          <span className="ws-actions">
            {files?.pickDownloadsFolder && (
              <button type="button" className="btn ghost" disabled={busy} onClick={() => ask(() => files.pickDownloadsFolder(), "downloads.folderChanged")}>
                {t("downloads.folderPick")}
              </button>
            )}
            {folder.chosen && files?.resetDownloadsFolder && (
              <button type="button" className="btn ghost" disabled={busy} onClick={() => ask(() => files.resetDownloadsFolder(), "downloads.folderReset")}>
                {t("downloads.folderUseSystem")}
              </button>
            )}
          </span>
        </div>
      )}
    </div>
  );
}

// The company's modules: a module switched off leaves every tab bar.
function ModuleSection() {
  const s = useAppState();
  const set = (m: string, on: boolean) => {
    const r = runOp(setModuleOp, { module: m, on });
    if (r.ok) toast(t(on ? "modules.switchedOn" : "modules.switchedOff", { name: t(`module.${m}`) }), undoAction());
  };
  return (
    <section className="ws-section" aria-label={t("modules.section")} data-testid="ws-modules">
      <h3>{t("modules.section")}</h3>
      {MODULES.map((m) => {
        const hint = licenceHint(s, m);
        return (
          <label key={m} className="switch ws-row" data-testid={`ws-module-${m}`}>
            <input type="checkbox" checked={moduleOn(s, m)} onChange={(e) => set(m, e.target.checked)} />
            {t(`module.${m}`)}
            {hint && <span className="hint"> ({hint})</span>}
          </label>
        );
      })}
    </section>
  );
}

// My tabs: the optional ones the company has on, each to show or hide for me.
function TabsSection() {
  const s = useAppState();
  const hidden = hiddenTabsOf(s);
  const tabs = Object.entries(MODULE_TABS);
  const set = (tab: string, show: boolean) => {
    const r = runOp(setTabHiddenOp, { tab, hidden: !show, tabs: tabSet("company") });
    if (r.ok) toast(t(show ? "modules.tabShown" : "modules.tabHidden", { name: tabTitle(tab) }), undoAction());
    else if (r.reason) toast(r.reason);
  };
  return (
    <section className="ws-section" aria-label={t("modules.tabs")} data-testid="ws-tabs">
      <h3>{t("modules.tabs")}</h3>
      {tabs.map(([m, tab]) => {
        const off = !moduleOn(s, m);
        return (
          <label key={tab} className="switch ws-row" data-testid={`ws-tab-${tab}`}>
            <input type="checkbox" disabled={off} checked={!off && tabShown(s, tab)} onChange={(e) => set(tab, e.target.checked)} />
            {tabTitle(tab)}
            {off && <span className="hint"> ({t("modules.offForCompany")})</span>}
          </label>
        );
      })}
    </section>
  );
}

export default function CompanySetupDialog(_p: { request: DialogRequest }) {
  return (
    <Dialog title={t("common.companySettings")} width={640} onClose={closeDialog} closeLabel={t("common.close")}>
      <CompanyWorkSections />
      <ModuleSection />
      <PresetSection />
    </Dialog>
  );
}
