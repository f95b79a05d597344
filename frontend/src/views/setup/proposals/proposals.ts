// The steward's reading of the proposals file: each member's entry with its rows, labelled from
// this build's own table (the proposer's labels are never shown), keys never carried over left out.
import { translate as t } from "../../../frame/texts/texte";
import { labelKey, NEVER_COMPARED, valueText, type Setup } from "../join/compare";

export interface Proposal {
  key: string;
  by: { id?: string; email?: string; name?: string };
  at: string;
  values: Record<string, unknown>;
}

export interface ProposalRow {
  path: string;
  label: string;
  proposed: string;
  current: string;
}

// The entries of a proposals document, oldest first; anything malformed is skipped.
export function proposalsOf(doc: unknown): Proposal[] {
  const all = (doc as { proposals?: unknown } | null)?.proposals;
  if (!all || typeof all !== "object") return [];
  const out: Proposal[] = [];
  for (const [key, v] of Object.entries(all as Record<string, any>)) {
    if (!v || typeof v !== "object" || !v.values || typeof v.values !== "object") continue;
    out.push({ key, by: v.by && typeof v.by === "object" ? v.by : {}, at: String(v.at ?? ""), values: v.values });
  }
  return out.sort((a, b) => a.at.localeCompare(b.at));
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

// The steward and the co-stewards of a setup may settle.
export function maySettle(setup: Setup | null, me: { id?: string; email?: string } | undefined): boolean {
  if (!setup || !me) return false;
  const mail = String(me.email ?? "").toLowerCase();
  const who = [setup.steward, ...((setup.coStewards as unknown[] | undefined) ?? [])].filter(Boolean) as { id?: string; email?: string }[];
  return who.some((w) => (w.id && w.id === me.id) || (mail && String(w.email ?? "").toLowerCase() === mail));
}
