// The join dialog: where my setup and the company's differ, what I keep or suggest, then joining.
import { useEffect, useState } from "react";

import { appLog } from "../../../frame/log";
import { Dialog } from "../../../frame/primitives/primitives";
import { translate as t } from "../../../frame/texts/texte";
import { closeDialog, toast, type DialogRequest } from "../../../frame/ui";
import { getState, mutate, type AppState } from "../../../state/store";
import { runningSync } from "../../../sync/engine/sync";
import { graphTransport } from "../../../sync/graph/boot";
import { setupView, stateSetupView } from "../../../sync/docs/company";
import { readDoc, setupPath } from "../../../sync/graph/docs";
import { diffRows, type DiffRow, type Setup } from "./compare";
import { joinSetup, restoreSetup, type JoinDeps } from "./join";
import "./join.css";

type Choice = "company" | "mine" | "suggest";

export function joinDeps(): JoinDeps | null {
  const graph = graphTransport();
  const sync = runningSync();
  if (!graph || !sync) return null;
  return {
    graph,
    getState,
    change: (label, recipe) => mutate(label, (d) => recipe(d as AppState), { undoable: false, quiet: true }),
    syncNow: () => sync.syncNow(),
    now: Date.now,
  };
}

export function startRestore(path: string): void {
  const d = joinDeps();
  if (!d) return;
  void restoreSetup(d, path).then(
    () => toast(t("stand.join.restored")),
    (e) => toast(t("stand.join.failed", { error: e instanceof Error ? e.message : String(e) })),
  );
}

export default function JoinDialog({ request }: { request: DialogRequest }) {
  const anchor = String(request.anchor ?? "");
  const name = String(request.company ?? "");
  const preset = (request.setup as Setup | undefined) ?? null;
  const [company, setCompany] = useState<Setup | null>(preset);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [choices, setChoices] = useState<Record<string, Choice>>({});
  useEffect(() => {
    if (preset) return;
    const graph = graphTransport();
    if (!graph) return setError(t("einr.found.none"));
    let live = true;
    void readDoc(graph, setupPath(anchor)).then(
      (r) => live && (r.state === "read" ? setCompany(setupView(r.doc)) : setError(t("stand.join.notJoinedNone"))),
      (e) => live && setError(t("stand.join.failed", { error: e instanceof Error ? e.message : String(e) })),
    );
    return () => void (live = false);
  }, [anchor, preset]);

  const s = getState();
  const mine = stateSetupView(s);
  const madeByMe = !!mine && mine.completedBy === s.me;
  const steward = s.people.find((p) => p.id === company?.steward?.id || p.email === company?.steward?.email);
  const rows: DiffRow[] = company ? diffRows(mine, company) : [];
  const choiceOf = (r: DiffRow): Choice => choices[r.key] ?? "company";

  const join = async () => {
    const d = joinDeps();
    if (!d || !company) return setError(t("einr.found.none"));
    setBusy(true);
    setError(null);
    const keep = rows.filter((r) => choiceOf(r) === "mine").flatMap((r) => r.key.split(","));
    const suggested = rows.filter((r) => choiceOf(r) === "suggest");
    try {
      const out = await joinSetup({ anchor, company, companyName: name, keep, propose: { paths: suggested.flatMap((r) => r.key.split(",")), labels: suggested.map((r) => r.label) } }, d);
      if (out.result === "failed") {
        setBusy(false);
        const texts = { none: t("einr.found.none"), backup: t("stand.join.backupFailed", { error: out.detail ?? "" }), notJoined: t("stand.join.notJoined", { company: String(s.company.name), steward: String(steward?.name ?? "–") }), notJoinedNone: t("stand.join.notJoinedNone"), unread: t("stand.join.unread") };
        return setError(texts[out.error]);
      }
      closeDialog();
      if (suggested.length) toast(out.proposalsBusy ? t("stand.proposal.busy") : t("stand.proposal.sent", { count: out.proposals, steward: String(steward?.name ?? t("stand.join.steward")) }));
      toast(t("stand.join.done", { company: name }), out.backup ? { label: t("stand.join.restore"), run: () => startRestore(out.backup!) } : null);
    } catch (e) {
      appLog("warn", "einrichtung", `Beitreten: ${e instanceof Error ? e.message : String(e)}`);
      setBusy(false);
      setError(t("stand.join.failed", { error: e instanceof Error ? e.message : String(e) }));
    }
  };

  const footer = (
    <>
      <button className="btn ghost" onClick={closeDialog}>
        {t("common.cancel")}
      </button>
      <button className="btn primary" disabled={busy || !company} onClick={() => void join()} data-testid="join-go">
        {t("stand.join.action")}
      </button>
    </>
  );
  return (
    <Dialog title={t("stand.join.title", { company: name })} width={680} onClose={closeDialog} closeLabel={t("common.close")} footer={footer}>
      <div className="join" data-testid="join-dialog">
        {madeByMe && <p className="join-note">{t("stand.join.backupTip")}</p>}
        {company && rows.length === 0 && <p>{t("stand.join.same")}</p>}
        {rows.length > 0 && (
          <table className="join-rows">
            <thead>
              <tr>
                <th>{t("stand.join.setting")}</th>
                <th>{t("stand.join.mine")}</th>
                <th>{t("stand.join.company")}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={r.key} data-testid="join-row">
                  <td>{r.label}</td>
                  <td>{r.mine}</td>
                  <td>{r.company}</td>
                  <td>
                    <select value={choiceOf(r)} onChange={(e) => setChoices({ ...choices, [r.key]: e.target.value as Choice })} aria-label={r.label} title={madeByMe ? undefined : t("stand.join.suggestTip", { name: String(steward?.name ?? t("stand.join.steward")) })}>
                      <option value="company">{t("stand.join.useCompany")}</option>
                      {madeByMe ? <option value="mine">{t("stand.join.useMine")}</option> : <option value="suggest">{t("stand.join.suggest")}</option>}
                    </select>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {busy && <p aria-live="polite">{t("stand.join.joining")}</p>}
        {error && (
          <p className="signin-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </Dialog>
  );
}
