// The steward's view of pending proposals: who proposed what against the setup in force, and
// applying or discarding each.
import { Check, X } from "lucide-react";
import { useEffect, useState } from "react";

import { Dialog } from "../../../frame/primitives/primitives";
import { currentLanguage, translate as t } from "../../../frame/texts/texte";
import { closeDialog, toast, type DialogRequest } from "../../../frame/ui";
import { getState } from "../../../state/store";
import { setupAnchor, stateSetupView } from "../../../sync/docs/company";
import { graphTransport } from "../../../sync/graph/boot";
import { waitingProposals } from "../../../sync/docs/proposals";
import { pullProposals } from "../../../sync/graph/docs";
import { joinDeps } from "../join/JoinDialog";
import { settleProposal } from "../join/join";
import { maySettle, proposalRows, proposalsOf, type Proposal } from "./proposals";
import "../join/join.css";
import { localeText } from "../../../frame/dates/format";

const nameOf = (p: Proposal) => String(p.by.name || p.by.email || p.key);
const dateOf = (at: string) => {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? at : localeText(d, currentLanguage(), { day: "numeric", month: "long", year: "numeric" }, "date");
};

export default function ProposalsDialog({ request }: { request: DialogRequest }) {
  const preset = (request.proposals as unknown) ?? null;
  // what the last pull found, until the file is read again
  const [list, setList] = useState<Proposal[] | null>(() => (preset ? proposalsOf(preset) : waitingProposals(getState()).length ? waitingProposals(getState()) : null));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const s = getState();
  const anchor = setupAnchor(s);
  useEffect(() => {
    if (preset) return;
    const graph = graphTransport();
    if (!graph || !anchor) return setError(t("einr.found.none"));
    let live = true;
    void pullProposals(graph, anchor).then(
      (r) => live && setList(r.state === "read" ? proposalsOf(r.doc) : []),
      (e) => live && setError(t("stand.join.failed", { error: e instanceof Error ? e.message : String(e) })),
    );
    return () => void (live = false);
  }, [anchor, preset]);

  const company = stateSetupView(s);
  const steward = maySettle(company, s.people.find((p) => p.id === s.me));
  const settle = async (p: Proposal, apply: boolean) => {
    const d = joinDeps();
    if (!d || !anchor) return setError(t("einr.found.none"));
    setBusy(p.key);
    try {
      const r = await settleProposal(d, anchor, p.key, p, apply);
      if (r === "busy") return toast(t("stand.proposal.busy"));
      setList((l) => (l ?? []).filter((x) => x.key !== p.key));
      toast(t(apply ? "stand.proposal.applied" : "stand.proposal.discarded", { name: nameOf(p) }));
    } catch (e) {
      setError(t("stand.join.failed", { error: e instanceof Error ? e.message : String(e) }));
    } finally {
      setBusy(null);
    }
  };

  return (
    <Dialog title={t("stand.proposals.title")} width={680} onClose={closeDialog} closeLabel={t("common.close")}>
      <div className="join" data-testid="proposals-dialog">
        {!steward && <p className="join-note">{t("stand.proposals.notSteward")}</p>}
        {list && list.length === 0 && <p>{t("stand.proposals.none")}</p>}
        {!list && !error && <p aria-live="polite">{t("stand.proposals.loading")}</p>}
        {(list ?? []).map((p) => (
          <section key={p.key} className="proposal" data-testid="proposal">
            <header className="proposal-head">
              <b>{t("stand.proposals.by", { name: nameOf(p), date: dateOf(p.at) })}</b>
              <span className="proposal-actions">
                <button className="btn ghost" disabled={!steward || busy !== null} onClick={() => void settle(p, false)} data-testid="proposal-discard">
                  <X size={15} aria-hidden /> {t("stand.proposal.discard")}
                </button>
                <button className="btn primary" disabled={!steward || busy !== null} onClick={() => void settle(p, true)} data-testid="proposal-apply">
                  <Check size={15} aria-hidden /> {t("stand.proposal.apply")}
                </button>
              </span>
            </header>
            <table className="join-rows">
              <thead>
                <tr>
                  <th>{t("stand.join.setting")}</th>
                  <th>{t("stand.proposals.proposed")}</th>
                  <th>{t("stand.proposals.current")}</th>
                </tr>
              </thead>
              <tbody>
                {proposalRows(p, company).map((r) => (
                  <tr key={r.path}>
                    <td>{r.label}</td>
                    <td>{r.proposed}</td>
                    <td>{r.current}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))}
        {error && <p className="signin-error" role="alert">{error}</p>}
      </div>
    </Dialog>
  );
}
