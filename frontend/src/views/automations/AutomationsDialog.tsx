// The automations dialog: every automation with where it lives, its trigger and state; one
// automation's code with its problems, runs by hand and dry runs, and its recent runs.
import { ArrowLeft, Layers, Play, Plus, FlaskConical, PackagePlus, ShieldCheck, Square, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";

import { Dialog } from "../../frame/primitives/primitives";
import { currentLocaleTag, translate as t, useLanguage } from "../../frame/texts/texte";
import { isolated } from "../../frame/bidi";
import { isLongText, PlainText } from "../../frame/PlainText";
import { closeDialog, confirmAction, openDialog, toast, type DialogRequest } from "../../frame/ui";
import { runOp } from "../../state/op";
import { undoThis, useAppState } from "../../state/store";
import { BLANK, describeCron, listDefinitions, runsOf, saveFromCode, setEnabledOp, undoRun, type Listed, type Run } from "../../automations";
import { addBuiltin, builtinName, builtinOf, builtinReadme, missingBuiltins } from "../../automations/builtins";
import { approvalState, approvedForMe, approveForMeOp, approveOp, canonicalJson, deleteAutomationOp, effectiveTrigger, EVENTS, FILE_EVENTS, fingerprint, mayEdit, setBackgroundOp, setTriggerOp, setValuesOp, triggerKind, type Trigger } from "../../automations/definitions";
import { mayEditTemplates } from "../../model/projects/ops";
import { abortRun, consentBodyOf, noticeView, openNoticeFolder, missingFor, paused, rerunFailed, runManually, runningRuns, runWithConsent, watchRunning } from "../../automations/engine";
import { nextRun, parseCron } from "../../automations/cron";
import { backgroundOf } from "../../automations/start";
import type { AppState, Rec } from "../../state/store";
import { Levels, type LevelRef } from "./Levels";
import { CatchUps, CopyGuide, Held, Readme, SettingInput, Waiting } from "./Parts";
import "./automations.css";
import { localeText } from "../../frame/dates/format";

const triggerText = (tr: Trigger): string =>
  "schedule" in tr ? t("automations.trigger.schedule", { text: describeCron(tr.schedule) }) : "manual" in tr ? t("automations.trigger.manual", { target: t(`automations.target.${tr.manual}`) }) : (EVENTS as readonly string[]).includes(tr.event)
        ? t(`automations.event.${tr.event}`)
        : t("automations.trigger.event", { event: tr.event });
const when = (at: string) => localeText(new Date(at), currentLocaleTag(), { dateStyle: "short", timeStyle: "medium" });

// A run's notice as it was shown after the run, with its folder to open.
function NoticeLine({ s, run }: { s: AppState; run: Run }) {
  const n = noticeView(s, run.notice!);
  return (
    <p className={n.error ? "au-notice au-error" : "au-notice"} data-testid="au-notice">
      {n.text}
      {n.folder && (
        <button className="btn ghost" onClick={() => openNoticeFolder(s, n.folder!)}>
          {t("automations.openFolder")}
        </button>
      )}
    </p>
  );
}

// A run's output, as long as its code wrote it: a long one a piece per task.
function Output({ text }: { text: string }) {
  return isLongText(text) ? <PlainText className="au-logs" text={text} max={Infinity} later /> : <pre className="au-logs">{text}</pre>;
}

function Runs({ runs, s }: { runs: Run[]; s: AppState }) {
  if (!runs.length) return <p className="au-hint">{t("automations.noRuns")}</p>;
  return (
    <ul className="au-runs" data-testid="au-runs">
      {runs.slice(0, 20).map((r) => (
        <li key={r.id} className={`au-run au-${r.status}`}>
          <div className="au-run-head">
            <strong>{t(`automations.status.${r.status}`)}</strong>
            <span>{when(r.at)}</span>
            <span className="au-hint">{`${r.ms} ms`}</span>
            {r.subject && <span className="au-hint">{r.subject}</span>}
            {r.undoneAt ? (
              <span className="au-hint">{t("automations.undoneAt")}</span>
            ) : (
              r.undo && (
                <button className="btn ghost" onClick={() => undoRun(r.id)}>
                  {t("automations.undo")}
                </button>
              )
            )}
          </div>
          {r.error && (isLongText(r.error) ? <PlainText className="au-error" text={r.error} max={Infinity} later /> : <p className="au-error">{r.error}</p>)}
          {r.notice && <NoticeLine s={s} run={r} />}
          {r.interrupted && !r.retriedBy && (
            <button className="btn ghost" onClick={() => void rerunFailed(r.id)}>
              {t("automations.rerun")}
            </button>
          )}
          {r.calls.length > 0 && <p className="au-hint">{r.calls.map((c) => (c.ok ? c.op : `${c.op} ✕`)).join(", ")}</p>}
          {r.logs.length > 0 && <Output text={r.logs.join("\n")} />}
        </li>
      ))}
    </ul>
  );
}

// The values of the automation's declared settings, each kept when its field is left.
function Settings({ l }: { l: Listed }) {
  const declared = Object.entries(l.def.manifest.settings ?? {});
  if (!declared.length) return null;
  const key = { scope: l.scope, ownerId: l.ownerId, id: l.def.id };
  const set = (k: string, v: unknown) => {
    const r = runOp(setValuesOp, { ...key, values: { [k]: v } });
    if (r.ok) toast(t("automations.valuesSaved"), { label: t("common.undo"), run: undoThis() });
    else if (r.reason) toast(r.reason);
  };
  return (
    <section data-testid="au-settings">
      <h3>{t("automations.settings")}</h3>
      <div className="au-level-settings">
        {declared.map(([k, s]) => {
          const value = l.def.values?.[k] ?? s.default;
          const label = s.label ?? (l.def.builtin ? t(`automations.setting.${k}`) : k);
          return (
            <label key={`${k}:${JSON.stringify(value)}`} className="au-setting">
              <span>{label}</span>
              <SettingInput s={s} value={value} onChange={(v) => set(k, v)} />
            </label>
          );
        })}
      </div>
    </section>
  );
}

// Asks first; the change can be undone from the notice.
export function askDelete(l: Listed, name: string, after: () => void): void {
  confirmAction(
    t("automations.deleteTitle", { name: isolated(name) }),
    t("automations.delete"),
    () => {
      const r = runOp(deleteAutomationOp, { scope: l.scope, ownerId: l.ownerId, id: l.def.id });
      if (!r.ok) return void toast(r.reason ?? "");
      toast(t("automations.deleted"), { label: t("common.undo"), run: undoThis() });
      after();
    },
    { body: t(l.scope === "personal" ? "automations.deleteBody" : "automations.deleteBodyShared"), danger: true },
  );
}

type Kind = "project" | "mail" | "file";
const PICK_MAX = 50;
type Pick = { id: string; label: string };
const fromOf = (m: Rec): string => String((m.from as { name?: string; email?: string } | undefined)?.name || (m.from as { email?: string } | undefined)?.email || "");
// What a manual run may be started on: the projects, the mails (newest first), or the files of
// the wanted kinds.
function candidates(s: AppState, kind: Kind, extensions: string[] | undefined): Pick[] {
  if (kind === "project") return s.doraduza.filter((x) => !x.archived).map((x) => ({ id: String(x.id), label: x.number ? `${x.number} ${x.name}` : String(x.name) }));
  if (kind === "mail")
    return s.mails
      .filter((m) => !m.isDraft && !m.draft)
      .map((m) => ({ id: String(m.id), label: `${m.subject || "–"} · ${fromOf(m)}`, at: String(m.date ?? "") }))
      .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  return s.files.filter((f) => f.kind === "file" && !f.trashedAt && (!extensions?.length || extensions.some((e) => String(f.name).toLowerCase().endsWith(e)))).map((f) => ({ id: String(f.id), label: String(f.name) }));
}
function matching(all: Pick[], query: string): Pick[] {
  const q = query.trim().toLowerCase();
  const out: Pick[] = [];
  for (const x of all) {
    if (q && !x.label.toLowerCase().includes(q)) continue;
    out.push({ id: x.id, label: x.label });
    if (out.length >= PICK_MAX) break;
  }
  return out;
}

// The project, mail or file a run by hand works on: a search and the first matches. The list is
// made again only when its records change, not on every change of the state or keystroke.
function TargetPick({ kind, extensions, value, onChange }: { kind: Kind; extensions?: string[]; value: string; onChange: (id: string) => void }) {
  const state = useAppState();
  const [query, setQuery] = useState("");
  const records = kind === "project" ? state.doraduza : kind === "mail" ? state.mails : state.files;
  const exts = (extensions ?? []).join(",");
  const all = useMemo(() => candidates(state, kind, extensions), [records, kind, exts]);
  const list = useMemo(() => matching(all, query), [all, query]);
  const chosen = list.some((x) => x.id === value) ? value : (list[0]?.id ?? "");
  useEffect(() => {
    if (chosen !== value) onChange(chosen);
  }, [chosen, value]);
  return (
    <div className="au-target" data-testid="au-target">
      <span className="au-hint">{t("automations.runOn", { target: t(`automations.target.${kind}`) })}</span>
      <input type="search" aria-label={t("automations.targetSearch")} placeholder={t("automations.targetSearch")} value={query} onChange={(e) => setQuery(e.target.value)} />
      <select aria-label={t(`automations.target.${kind}`)} value={chosen} onChange={(e) => onChange(e.target.value)}>
        {list.length === 0 && <option value="">{t("automations.noTarget")}</option>}
        {list.map((x) => (
          <option key={x.id} value={x.id}>
            {x.label}
          </option>
        ))}
      </select>
    </div>
  );
}

// The trigger among those the manifest allows, with its own schedule, or the folder and name
// pattern of a file event; each kept when its field is left.
function TriggerEdit({ l }: { l: Listed }) {
  // who may not change it sees why instead
  const refused = mayEdit(useAppState(), l.scope, l.ownerId) ?? undefined;
  const allowed = [l.def.manifest.trigger, ...(l.def.manifest.triggers ?? [])];
  const tr = effectiveTrigger(l.def);
  const now = triggerKind(tr);
  const save = (next: Trigger) => {
    if (canonicalJson(next) === canonicalJson(tr)) return;
    const r = runOp(setTriggerOp, { scope: l.scope, ownerId: l.ownerId, id: l.def.id, trigger: next });
    if (r.ok) toast(t("automations.triggerSaved"), { label: t("common.undo"), run: undoThis() });
    else if (r.reason) toast(r.reason);
  };
  const kinds = allowed.filter((x, i) => allowed.findIndex((y) => triggerKind(y) === triggerKind(x)) === i);
  const field = (name: string, label: string, value: string, keep: (v: string) => void) => (
    <label className="au-target">
      <span className="au-hint">{label}</span>
      <input
        key={`${name}:${value}`}
        data-testid={`au-trigger-${name}`}
        defaultValue={value}
        disabled={!!refused}
        title={refused}
        onBlur={(e) => keep(e.target.value.trim())}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
      />
    </label>
  );
  const event = "event" in tr ? tr : null;
  const filtered = (o: { folder?: string; pattern?: string }): Trigger => {
    const next = { ...event!, ...o };
    if (!next.folder) delete next.folder;
    if (!next.pattern) delete next.pattern;
    return next;
  };
  return (
    <div className="au-trigger-edit" data-testid="au-trigger-edit">
      {kinds.length > 1 && (
        <label className="au-target">
          <span className="au-hint">{t("automations.triggerLabel")}</span>
          <select data-testid="au-trigger" disabled={!!refused} title={refused} value={String(Math.max(0, kinds.findIndex((x) => triggerKind(x) === now)))} onChange={(e) => save(kinds[Number(e.target.value)])}>
            {kinds.map((x, i) => (
              <option key={i} value={i}>
                {triggerText(x)}
              </option>
            ))}
          </select>
        </label>
      )}
      {"schedule" in tr && (
        <>
          {field("schedule", t("automations.triggerSchedule"), tr.schedule, (v) => save({ schedule: v }))}
          <span className="au-hint">{[describeCron(tr.schedule), ...(l.def.enabled ? [nextText(tr)] : [])].filter(Boolean).join(" · ")}</span>
        </>
      )}
      {event && FILE_EVENTS.includes(event.event) && (
        <>
          {field("folder", t("automations.triggerFolder"), event.folder ?? "", (v) => save(filtered({ folder: v })))}
          {field("pattern", t("automations.triggerPattern"), event.pattern ?? "", (v) => save(filtered({ pattern: v })))}
        </>
      )}
    </div>
  );
}

// Who approved it and what it may do, and what its code calls beyond that.
function Rights({ l, missing }: { l: Listed; missing: string[] }) {
  const may = l.scope !== "personal" && l.def.approved ? consentBodyOf(l) : l.def.manifest.permissions ? t("automations.permissions", { rights: l.def.manifest.permissions.join(", ") }) : t("automations.mayCallAll");
  return (
    <>
      <span className="au-hint">{may}</span>
      {missing.length > 0 && (
        <span className="au-error" data-testid="au-missing">
          {t("automations.missingPermissions", { rights: missing.join(", ") })}
        </span>
      )}
    </>
  );
}

function Editor(p: { listed: Listed | null; target?: string; onBack: () => void; onSaved: (id: string) => void }) {
  const state = useAppState();
  const [code, setCode] = useState(p.listed?.def.code ?? BLANK);
  const [readme, setReadme] = useState(p.listed?.def.readme ?? "");
  const [problems, setProblems] = useState<string[]>([]);
  const [targetId, setTargetId] = useState(p.target ?? "");
  const live = useSyncExternalStore(watchRunning, runningRuns).filter((r) => r.automationId === p.listed?.def.id);
  const tr = p.listed ? effectiveTrigger(p.listed.def) : null;
  const kind = tr && "manual" in tr && tr.manual !== "none" ? (tr.manual as Kind) : null;
  const save = async () => {
    const r = await saveFromCode(code, p.listed?.scope ?? "personal", p.listed?.ownerId ?? state.me, { ...(p.listed ? { id: p.listed.def.id } : {}), readme });
    setProblems(r.ok ? [] : r.problems);
    if (r.ok) {
      toast(t("automations.saved"));
      p.onSaved(r.id);
    }
  };
  // the engine tells how a real run went; a dry run is told here
  const run = async (dry: boolean) => {
    if (!p.listed) return;
    const o = { dry, ...(kind && targetId ? { target: { kind, id: targetId } } : {}) };
    // a question about consent comes back to this automation's page, with its pick
    if (!dry) openDialog({ type: "automations", automationId: p.listed.def.id, ...(targetId ? { targetId } : {}) });
    const r = await (dry ? runManually(p.listed, o) : runWithConsent(p.listed, o)).catch((e: Error) => void toast(e.message));
    if (r && dry) toast(r.status === "error" ? t("automations.failedToast", { name: r.name, error: r.error ?? "" }) : t("automations.previewDone", { name: r.name }));
  };
  const busy = live.length > 0;
  return (
    <div className="au-editor">
      <div className="au-bar">
        <button className="btn ghost" onClick={p.onBack}>
          <ArrowLeft size={14} aria-hidden /> {t("automations.back")}
        </button>
        <strong className="au-name">{p.listed ? (p.listed.def.builtin ? builtinName(p.listed.def.builtin) : p.listed.def.manifest.name) : t("automations.new")}</strong>
        {p.listed && (
          <>
            <button className="btn" disabled={busy || (!!kind && !targetId)} onClick={() => void run(true)}>
              <FlaskConical size={14} aria-hidden /> {t("automations.preview")}
            </button>
            <button className="btn" data-testid="au-run-now" disabled={busy || (!!kind && !targetId)} onClick={() => void run(false)}>
              <Play size={14} aria-hidden /> {t("automations.runNow")}
            </button>
          </>
        )}
        {p.listed && (
          <button className="btn ghost" data-testid="au-delete" onClick={() => askDelete(p.listed!, p.listed!.def.builtin ? builtinName(p.listed!.def.builtin) : p.listed!.def.manifest.name, p.onBack)}>
            <Trash2 size={14} aria-hidden /> {t("automations.delete")}
          </button>
        )}
        <button className="btn primary" onClick={() => void save()}>
          {t("automations.save")}
        </button>
      </div>
      {p.listed && <TriggerEdit l={p.listed} />}
      {p.listed && (
        <p className="au-rights">
          <Rights l={p.listed} missing={missingFor(p.listed.def)} />
        </p>
      )}
      {p.listed && kind && <TargetPick kind={kind} extensions={tr && "manual" in tr ? tr.extensions : undefined} value={targetId} onChange={setTargetId} />}
      {live.map((r) => (
        <div key={r.runId} className="au-live" data-testid="au-live">
          <span>{t(r.started ? "automations.runningNow" : "automations.waitingRun")}</span>
          <button className="btn" data-testid="au-stop" onClick={() => abortRun(r.runId)}>
            <Square size={14} aria-hidden /> {t("automations.stopRun")}
          </button>
        </div>
      ))}
      {p.listed && <CatchUps automationId={p.listed.def.id} />}
      {p.listed && <Settings l={p.listed} />}
      <div className="au-bar">
        <p className="au-hint">{t("automations.editorHint")}</p>
        <CopyGuide />
      </div>
      <textarea className="au-code" data-testid="au-code" spellCheck={false} aria-label={t("automations.code")} value={code} onChange={(e) => setCode(e.target.value)} />
      {problems.length > 0 && (
        <ul className="au-problems">
          {problems.map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
      )}
      <Readme text={readme || (p.listed?.def.builtin ? builtinReadme(p.listed.def.builtin) : "")} />
      <label className="au-setting">
        <span>{t("automations.readme")}</span>
        <textarea className="au-code au-readme-edit" spellCheck value={readme} onChange={(e) => setReadme(e.target.value)} />
      </label>
      {p.listed && (
        <>
          <h3>{t("automations.runs")}</h3>
          <Runs runs={runsOf(state, p.listed.def.id)} s={state} />
        </>
      )}
    </div>
  );
}

// The shipped automations the user has not added yet.
function Included() {
  const state = useAppState();
  const company = mayEditTemplates(state);
  const add = async (key: string, scope: "personal" | "company") => {
    const r = await addBuiltin(key, scope);
    toast(r.ok ? t("automations.added", { name: builtinName(key) }) : r.problems.join(" "));
  };
  const missing = missingBuiltins(state);
  if (!missing.length) return null;
  return (
    <section className="au-included" data-testid="au-builtins">
      <h3>{t("automations.builtins")}</h3>
      <p className="au-hint">{t("automations.builtinsHint")}</p>
      <ul className="au-items">
        {missing.map((b) => (
          <li key={b.key} className="au-item" data-testid="au-builtin">
            <div className="au-open">
              <strong>{builtinName(b.key)}</strong>
              <span className="au-hint">{builtinReadme(b.key)}</span>
            </div>
            <button className="btn" onClick={() => void add(b.key, "personal")}>
              <PackagePlus size={14} aria-hidden /> {t("automations.addForMe")}
            </button>
            {company && (
              <button className="btn ghost" onClick={() => void add(b.key, "company")}>
                {t("automations.addForCompany")}
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}

// Each listed definition's fingerprint, and its built-in key when it is a shipped one.
function usePrints(all: Listed[]): Map<string, { fp: string; builtin?: string }> {
  const [prints, setPrints] = useState(new Map<string, { fp: string; builtin?: string }>());
  const sig = all.map((l) => `${l.scope}:${l.def.id}:${l.def.updatedAt}`).join("|");
  useEffect(() => {
    let live = true;
    void Promise.all(all.map(async (l) => [l.def.id, { fp: await fingerprint(l.def), builtin: (await builtinOf(l.def))?.key }] as const)).then((pairs) => live && setPrints(new Map(pairs)));
    return () => void (live = false);
  }, [sig]);
  return prints;
}

function whereText(l: Listed, me: string): string {
  const tr = effectiveTrigger(l.def);
  if ("manual" in tr) return t("automations.whereManual");
  if ("event" in tr && tr.event.startsWith("mail.")) return t(l.scope === "personal" ? "automations.whereThisDevice" : "automations.whereMailboxes");
  // a change made on a device is seen there first
  if (l.scope === "personal" && "event" in tr) return t("automations.whereEvent");
  if (l.scope === "personal") return t("automations.whereThisDevice");
  return l.def.approved?.by === me ? t("automations.whereMyDevices") : t("automations.whereApprover", { name: l.def.approved?.byName ?? "?" });
}

// The approval a shared automation still needs, with the button that gives it.
function Approval({ l, fp, builtin }: { l: Listed; fp: string; builtin: boolean }) {
  const state = useAppState();
  if ((l.scope === "personal" && !l.def.fromClient) || builtin) return null;
  const st = approvalState(state, l, fp);
  const mine = approvedForMe(state, l, fp);
  if (!st && mine) return null;
  const key = { scope: l.scope, ownerId: l.ownerId, id: l.def.id, hash: fp };
  const approve = (op: typeof approveOp) => {
    const r = runOp(op, key);
    toast(r.ok ? t(op === approveOp ? "automations.approved" : "automations.approvedForMe") : (r.reason ?? ""));
  };
  // what a local client saved is approved only with its code read
  const act = (op: typeof approveOp) =>
    l.def.fromClient
      ? confirmAction(t("automations.clientApproveTitle", { name: isolated(l.def.manifest.name), client: isolated(l.def.fromClient.name) }), t("automations.approve"), () => approve(op), { code: l.def.code })
      : approve(op);
  return (
    <span className="au-approval" data-testid="au-approval">
      <span className="au-error">{t(`automations.state.${st ?? "notMine"}`)}</span>
      {st === "approval" || st === "gone" ? (
        <button className="btn" onClick={() => act(approveOp)}>
          <ShieldCheck size={14} aria-hidden /> {t("automations.approve")}
        </button>
      ) : (
        <button className="btn" onClick={() => act(approveForMeOp)}>
          <ShieldCheck size={14} aria-hidden /> {t("automations.approveForMe")}
        </button>
      )}
    </span>
  );
}

const FILTERS = ["all", "problems", "doraduza", "templates"] as const;
type Filter = (typeof FILTERS)[number];
const FILTER_TEXT: Record<Filter, string> = { all: "automations.filterAll", problems: "automations.filterProblems", doraduza: "automations.filterDoraduza", templates: "automations.filterTemplates" };

// What keeps an automation from running as it should: its last run failed, it waits for an
// approval, it is paused, or its code calls what it may not.
function problemsOf(s: AppState, l: Listed, fp: string | undefined): boolean {
  const last = runsOf(s, l.def.id).find((r) => r.status !== "preview");
  return last?.status === "error" || paused.has(l.def.id) || missingFor(l.def).length > 0 || (fp !== undefined && (l.scope !== "personal" || !!l.def.fromClient) && !approvedForMe(s, l, fp));
}

function nextText(tr: Trigger): string | null {
  if (!("schedule" in tr)) return null;
  const c = parseCron(tr.schedule);
  const at = c ? nextRun(c, new Date()) : null;
  return at ? t("automations.nextRun", { when: at.toLocaleString(currentLocaleTag(), { dateStyle: "short", timeStyle: "short" }) }) : null;
}

// Keeping the app in the background and starting it with the system, for waiting automations.
function Background() {
  const state = useAppState();
  const pref = (state.automationBackground as { keep?: boolean; autostart?: boolean } | undefined) ?? {};
  const needed = backgroundOf({ ...state, automationBackground: { keep: true, autostart: true } }).keep;
  const set = (o: { keep?: boolean; autostart?: boolean }) => runOp(setBackgroundOp, o);
  return (
    <section className="au-background" data-testid="au-background">
      <label>
        <input type="checkbox" disabled={!needed} checked={needed && pref.keep !== false} onChange={(e) => set({ keep: e.target.checked })} /> {t("automations.bgKeep")}
      </label>
      <label>
        <input type="checkbox" disabled={!needed || pref.keep === false} checked={needed && pref.keep !== false && pref.autostart !== false} onChange={(e) => set({ autostart: e.target.checked })} /> {t("automations.bgAutostart")}
      </label>
      {!needed && <p className="au-hint">{t("automations.bgNotNeeded")}</p>}
    </section>
  );
}

export default function AutomationsDialog({ request }: { request: DialogRequest }) {
  useLanguage();
  const state = useAppState();
  const [open, setOpen] = useState<string | "new" | null>((request.automationId as string | undefined) ?? null);
  const [filter, setFilter] = useState<Filter>("all");
  const every = listDefinitions(state);
  const shown = open && open !== "new" ? (every.find((l) => l.def.id === open) ?? null) : null;
  const prints = usePrints(every);
  const all = every.filter((l) => filter === "all" || (filter === "problems" ? problemsOf(state, l, prints.get(l.def.id)?.fp) : filter === "doraduza" ? l.scope === "project" : l.scope === "template" || l.scope === "company"));
  const [levels, setLevels] = useState<{ at: LevelRef | null } | null>(request.levels ? { at: request.levels as LevelRef } : null);
  return (
    <Dialog title={t("automations.title")} width={780} onClose={closeDialog} closeLabel={t("common.close")}>
      {levels ? (
        <Levels at={levels.at} onPick={(at) => setLevels({ at })} onBack={() => setLevels(null)} />
      ) : open ? (
        <Editor key={open} listed={shown} target={open === request.automationId ? (request.targetId as string | undefined) : undefined} onBack={() => setOpen(null)} onSaved={(id) => setOpen(id)} />
      ) : (
        <div className="au-list">
          <div className="au-bar">
            <span className="au-filters" role="group" aria-label={t("automations.filter")}>
              {FILTERS.map((f) => (
                <button key={f} data-testid={`au-filter-${f}`} className={`btn ghost${filter === f ? " active" : ""}`} aria-pressed={filter === f} onClick={() => setFilter(f)}>
                  {t(FILTER_TEXT[f])}
                </button>
              ))}
            </span>
            <span className="au-actions">
              <button className="btn ghost" onClick={() => setLevels({ at: null })} data-testid="au-open-levels">
                <Layers size={14} aria-hidden /> {t("automations.levels")}
              </button>
              <button className="btn" onClick={() => setOpen("new")}>
                <Plus size={14} aria-hidden /> {t("automations.new")}
              </button>
            </span>
          </div>
          <Waiting />
          <Held />
          {all.length === 0 && <p className="au-hint">{t(every.length ? "automations.noneFiltered" : "automations.empty")}</p>}
          <ul className="au-items">
            {all.map((l) => {
              const last = runsOf(state, l.def.id)[0];
              const tr = effectiveTrigger(l.def);
              const missing = missingFor(l.def);
              const next = l.def.enabled ? nextText(tr) : null;
              return (
                <li key={`${l.scope}-${l.ownerId}-${l.def.id}`} className="au-item" data-testid="au-item">
                  <input
                    type="checkbox"
                    aria-label={t("automations.enabled")}
                    checked={l.def.enabled}
                    onChange={(e) => runOp(setEnabledOp, { scope: l.scope, ownerId: l.ownerId, id: l.def.id, enabled: e.target.checked })}
                  />
                  <button className="au-open" onClick={() => setOpen(l.def.id)}>
                    <strong>{prints.get(l.def.id)?.builtin ? builtinName(prints.get(l.def.id)!.builtin!) : l.def.manifest.name}</strong>
                    <span className="au-hint">
                      {[t(`automations.scope.${l.scope}`), triggerText(tr), whereText(l, state.me), ...(next ? [next] : [])].join(" · ")}
                    </span>
                    <Rights l={l} missing={missing} />
                  </button>
                  {prints.has(l.def.id) && <Approval l={l} fp={prints.get(l.def.id)!.fp} builtin={!!prints.get(l.def.id)!.builtin} />}
                  {paused.has(l.def.id) || (l.scope === "personal" && !l.def.enabled && last?.status === "error") ? (
                    <span className="au-badge au-error">{t("automations.pausedLabel")}</span>
                  ) : (
                    last && <span className={`au-badge au-${last.status}`}>{t(`automations.status.${last.status}`)}</span>
                  )}
                </li>
              );
            })}
          </ul>
          <Background />
          <Included />
        </div>
      )}
    </Dialog>
  );
}
