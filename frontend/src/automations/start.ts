// The engine's start: the event pump, the schedule tick, and the background setting that keeps
// the application running while an automation waits for an event or a schedule.
import { invoke } from "../frame/bridge";
import { appLog } from "../frame/log";
import { store, type AppState } from "../state/store";
import { refreshBuiltinApprovals, upgradeBuiltins } from "./builtins";
import { retryPathFailures } from "./engine";
import { effectiveTrigger, listDefinitions } from "./definitions";
import { createPump, onHeldDecision, recoverInterrupted, runsHereNow, startSchedules } from "./events";
import { graphMailSource, onDecided, pumpAll, queueAssigned, stateMailSource, type MailSource } from "./catchup";
import { graphTransport } from "../sync/graph/boot";
import { runningSync } from "../sync/engine/sync";
import { platform } from "../frame/platform";
import { takeNamedLock } from "./locks";
import { adoptLegacyRules } from "./migrate";
import { toast } from "../frame/ui";
import { translate as t } from "../frame/texts/texte";
import { createFileWatch, fileMatches, type IndexEntry, type IndexPort } from "./fileevents";
import { publishProblems } from "./overview";
import { takeEarlyChanges } from "./early";

// The parts of the state a problem of an automation depends on.
const PROBLEM_PARTS = ["automationRuns", "personalSetup", "setup", "templates", "doraduza", "people"] as const;
function countProblems(): void {
  const count = () => void publishProblems(store.getState()).catch((e) => appLog("warn", "automationen", `Probleme zählen: ${String(e)}`));
  let soon: ReturnType<typeof setTimeout> | null = null;
  setTimeout(() => {
    count();
    store.onStateChange((prev, next) => {
      if (soon || PROBLEM_PARTS.every((k) => prev[k] === next[k])) return;
      soon = setTimeout(() => ((soon = null), count()), 2_000);
    });
  }, 3_000);
}

// keep = an automation waits for an event or a schedule and keep is not switched off.
export function backgroundOf(s: AppState): { keep: boolean; autostart: boolean } {
  const needed = listDefinitions(s).some((l) => l.def.enabled && runsHereNow(s, l) && !("manual" in effectiveTrigger(l.def)));
  const pref = (s.automationBackground as { keep?: boolean; autostart?: boolean } | undefined) ?? {};
  const keep = needed && pref.keep !== false;
  return { keep, autostart: keep && pref.autostart !== false };
}

let started = false;
export function startAutomations(background: boolean): void {
  if (started) return;
  started = true;
  // phones run automations by hand only
  void upgradeBuiltins(store)
    .then(() => refreshBuiltinApprovals(store))
    .catch((e) => appLog("warn", "automationen", `Mitgelieferte aktualisieren: ${String(e)}`));
  countProblems();
  // only the main window runs events: elsewhere nothing recorded is wanted
  if (!background) return void takeEarlyChanges();
  setTimeout(
    () =>
      void adoptLegacyRules(store).then(
        // before the welcome page is passed the rule is the sample's, not the person's: no word
        (done) => done && store.getState().signedIn && toast(t("automations.adoptedRule")),
        (e) => appLog("warn", "automationen", `Ablageregel übernehmen: ${String(e)}`),
      ),
    4_000,
  );
  setTimeout(
    () =>
      void recoverInterrupted(store)
        .then(() => retryPathFailures(store))
        .catch((e) => appLog("warn", "automationen", `Unterbrochene Läufe: ${String(e)}`)),
    4_000,
  );
  // with an account the marks on the messages claim each mail across devices
  const sources = new Map<unknown, MailSource>();
  const catchUp = () => {
    const graph = account();
    let source = sources.get(graph);
    if (!source) sources.set(graph, (source = graph ? graphMailSource(graph) : stateMailSource(store)));
    return pumpAll({ source, device: platform.info.deviceId || "web" }).catch((e) => appLog("warn", "automationen", `Nachholen: ${String(e)}`));
  };
  onDecided(() => void catchUp());
  let soon: ReturnType<typeof setTimeout> | null = null;
  // a Graph account is there once its synchronisation runs
  const account = () => (store.getMode() === "real" && runningSync() ? graphTransport() : null);
  const lock = (name: string) => takeNamedLock(account(), name, { device: platform.info.deviceId || "web", by: store.getState().me });
  const pump = createPump(store, {
    early: takeEarlyChanges,
    lock,
    mail: (assigned) => {
      for (const a of assigned) queueAssigned(a.automationId, a.mailId);
      if (soon) clearTimeout(soon);
      soon = setTimeout(() => ((soon = null), void catchUp()), 2_000);
    },
    fileMatches,
    synced: () => !account() || !!(runningSync() as { status?: () => { lastSync: string | null } } | null)?.status?.().lastSync,
  });
  onHeldDecision(pump.decideItems);
  // what the last session left in the queue, after the runs a crash cut short
  setTimeout(() => pump.restore(), 5_000);
  setTimeout(() => {
    void catchUp();
    setInterval(() => void catchUp(), 60_000);
  }, 15_000);
  setTimeout(() => startSchedules(store, 30_000, lock), 20_000);
  const files = platform.files;
  if (files?.index) {
    const later = (p: Promise<() => void>) => () => void p.then((off) => off(), () => undefined);
    const port: IndexPort = {
      list: async (rootId, rel, limit) => ((await files.index.list(rootId, rel, { limit })) as { items: IndexEntry[] } | null)?.items ?? null,
      stats: (rootId, rels) => files.index.stats(rootId, rels),
      takeAdded: async () => ((await files.takeAdded()) as { rootId: string; rels: string[] }[] | null) ?? [],
      onChange: (cb) => later(files.index.onChange((rootId: unknown) => cb(String(rootId)))),
      onAdded: (cb) => later(files.onAdded((b: { rootId: string; rels: string[] }) => cb(b))),
    };
    void createFileWatch({ port, enqueue: pump.enqueue, decide: pump.decideItems, waiting: pump.waiting }).start().catch((e) => appLog("warn", "automationen", `Dateiereignisse: ${String(e)}`));
  }
  let sent = "";
  let told = "";
  const apply = () => {
    const b = backgroundOf(store.getState());
    const text = JSON.stringify(b);
    if (text === sent) return;
    invoke("app_background_set", b).then(
      () => void (sent = text),
      (e) => {
        appLog("warn", "automationen", `Hintergrund: ${String(e)}`);
        // said once per wanted setting, where there is a shell to ask; the next change tries again
        if (told !== text && platform.kind === "desktop") toast(t("automations.bgFailed", { error: e instanceof Error ? e.message : String(e) }));
        told = text;
      },
    );
  };
  // the test mode's window drill switches the background itself
  if (store.getState().e2eWindows) return;
  setTimeout(() => {
    apply();
    store.onStateChange(() => apply());
  }, 2_000);
}
