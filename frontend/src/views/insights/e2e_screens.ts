// The insights screens of the test mode's screen tour.
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";
import { currentLocaleTag } from "../../frame/texts/texte";
import { openDialog } from "../../frame/ui";
import { store, type Rec } from "../../state/store";

// The billing screens need the user to be a team owner and some settings to show; the roles go
// back afterwards, so later screens see the fixture's rights. The settings are named in the
// page's language, as the fixture's projects are.
const NAMES = {
  de: ["100 Planung", "200 Bauleitung", "Planung", "Bauleitung", "Interne Abstimmung", "Entwurf", "Bauüberwachung"],
  en: ["100 Design", "200 Site management", "Design", "Site management", "Internal meetings", "Draft", "Site supervision"],
};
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
      const [cc1, cc2, s1, s2, s3, pos1, pos2] = NAMES[currentLocaleTag().startsWith("de") ? "de" : "en"];
      setup.billing = {
        defaultBillable: true,
        costCenters: [cc1, cc2],
        serviceTypes: [
          { id: "svc-e2e-1", name: s1, code: "PL", billable: true, costCenter: cc1 },
          { id: "svc-e2e-2", name: s2, code: "BL", billable: true, costCenter: cc2 },
          { id: "svc-e2e-3", name: s3, code: "IN", billable: false },
        ],
        rates: [
          { id: "rate-e2e-1", kind: "sell", amount: 95, validFrom: "2026-01-01" },
          { id: "rate-e2e-2", kind: "sell", amount: 120, validFrom: "2026-01-01", projectId: "p1", serviceTypeId: "svc-e2e-2" },
          { id: "rate-e2e-3", kind: "cost", amount: 55, validFrom: "2026-01-01", personId: "u1" },
        ],
      };
      const p1 = d.doraduza.find((p) => p.id === "p1");
      if (p1) p1.budget = { hours: 40, amount: 4200, positions: [{ id: "pos-e2e-1", name: pos1, serviceTypeId: "svc-e2e-1", hours: 24 }, { id: "pos-e2e-2", name: pos2, serviceTypeId: "svc-e2e-2", hours: 16, amount: 1900 }] };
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
