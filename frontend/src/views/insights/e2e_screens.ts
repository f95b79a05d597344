// The insights screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { store, type Rec } from "../../state/store";

// The billing screens need the user to be a team owner and some settings to show; the roles go
// back afterwards, so later screens see the fixture's rights.
let rolesBefore: unknown;
function billingSeed(): void {
  store.mutate(
    "e2e",
    (d) => {
      const me = d.people.find((p) => p.id === d.me)!;
      rolesBefore = me.msRoles;
      me.msRoles = ["team-owner"];
      const setup = (d.setup ??= {}) as Rec;
      if (setup.billing) return;
      setup.billing = {
        defaultBillable: true,
        costCenters: ["100 Planung", "200 Bauleitung"],
        serviceTypes: [
          { id: "svc-e2e-1", name: "Planung", code: "PL", billable: true, costCenter: "100 Planung" },
          { id: "svc-e2e-2", name: "Bauleitung", code: "BL", billable: true, costCenter: "200 Bauleitung" },
          { id: "svc-e2e-3", name: "Interne Abstimmung", code: "IN", billable: false },
        ],
        rates: [
          { id: "rate-e2e-1", kind: "sell", amount: 95, validFrom: "2026-01-01" },
          { id: "rate-e2e-2", kind: "sell", amount: 120, validFrom: "2026-01-01", projectId: "p1", serviceTypeId: "svc-e2e-2" },
          { id: "rate-e2e-3", kind: "cost", amount: 55, validFrom: "2026-01-01", personId: "u1" },
        ],
      };
      const p1 = d.doraduza.find((p) => p.id === "p1");
      if (p1) p1.budget = { hours: 40, amount: 4200, positions: [{ id: "pos-e2e-1", name: "Entwurf", serviceTypeId: "svc-e2e-1", hours: 24 }, { id: "pos-e2e-2", name: "Bauüberwachung", serviceTypeId: "svc-e2e-2", hours: 16, amount: 1900 }] };
      for (const a of d.activities) if (a.projectId === "p1" && !a.serviceTypeId) a.serviceTypeId = a.id.endsWith("b") ? "svc-e2e-2" : "svc-e2e-1";
    },
    { undoable: false },
  );
}
function rolesBack(): void {
  store.mutate("e2e", (d) => {
    const me = d.people.find((p) => p.id === d.me)!;
    if (rolesBefore === undefined) delete me.msRoles;
    else me.msRoles = rolesBefore;
  }, { undoable: false });
}

export const SCREENS: Record<string, Screen> = {
  "insights-personal": { open: () => navigate({ scope: "personal", projectId: null, tab: "insights", item: null }), wait: "[data-testid=iv-days]" },
  "insights-company": { open: () => navigate({ scope: "company", projectId: null, tab: "insights", item: null }), wait: "[data-testid=iv-bar]" },
  "insights-project": { open: () => navigate({ scope: "company", projectId: "p1", tab: "insights", item: null }), wait: "[data-testid=iv-bar]" },
  "time-bar": { open: () => navigate({ scope: "personal", projectId: null, tab: "insights", item: null }), wait: "[data-testid=time-bar]" },
  "billing-settings": {
    open: () => (billingSeed(), navigate({ scope: "company", projectId: null, tab: "insights", item: null }), openDialog({ type: "billing-settings" })),
    wait: "[data-testid=billing] [data-testid=bill-rate]",
    close: rolesBack,
  },
  "budget-editor": {
    open: () => {
      billingSeed();
      navigate({ scope: "company", projectId: "p1", tab: "insights", item: null });
      const scroll = (n: number) => {
        const el = document.querySelector("[data-testid=budget]");
        if (el) el.scrollIntoView({ block: "start" });
        else if (n > 0) window.setTimeout(() => scroll(n - 1), 100);
      };
      scroll(50);
    },
    wait: "[data-testid=budget] [data-testid=budget-position]",
    close: rolesBack,
  },
};
