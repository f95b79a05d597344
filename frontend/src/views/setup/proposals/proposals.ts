// The steward's reading of the proposals file: each member's entry with its rows, labelled from
// this build's own table (the proposer's labels are never shown), keys never carried over left out.
import { translate as t } from "../../../frame/texts/texte";
import { type Proposal } from "../../../sync/docs/proposals";
import { labelKey, NEVER_COMPARED, valueText, type Setup } from "../join/compare";

export { maySettle, proposalsOf, type Proposal } from "../../../sync/docs/proposals";

export interface ProposalRow {
  path: string;
  label: string;
  proposed: string;
  current: string;
}

const named = (list: unknown, id: unknown) => (Array.isArray(list) ? (list as Setup[]).find((x) => x && x.id === id) : undefined);

export function proposalRows(p: Proposal, company: Setup | null): ProposalRow[] {
  const rows: ProposalRow[] = [];
  for (const [path, value] of Object.entries(p.values)) {
    const [kind, ...rest] = path.split(".");
    const key = rest.join(".");
    if (kind === "setup") {
      if (NEVER_COMPARED.has(key)) continue;
      rows.push({ path, label: t(`stand.join.label.${labelKey(key)}`), proposed: valueText(value), current: valueText(company?.[key]) });
    } else if (kind === "templates" || kind === "automations") {
      const item = (value ?? {}) as Setup;
      const name = String(item.name ?? "");
      const there = ((company?.[kind] as Setup[] | undefined) ?? []).find((x) => String(x.name ?? "").trim().toLowerCase() === name.trim().toLowerCase()) ?? named(company?.[kind], item.id);
      rows.push({ path, label: t(kind === "templates" ? "stand.join.template" : "stand.join.automation", { name }), proposed: t(there ? "stand.join.changed" : "stand.join.present"), current: t(there ? "stand.join.present" : "stand.join.missing") });
    }
  }
  return rows;
}
