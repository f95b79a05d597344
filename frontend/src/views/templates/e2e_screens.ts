// The templates screens of the test mode's screen tour: the list, the editor and the Word dialog
// (its sample file's bytes are stored here under the key the fixture's node names).
import { navigate } from "../../frame/route";
import { store } from "../../state/store";
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { putBlob } from "../../model/files/blobs";
import { sampleWordTemplates } from "../../model/templates/samples";

// Two company automations, one switched off for the template, and one of the template's own.
function withAutomations(): void {
  const def = (id: string, name: string, enabled = true) => ({ id, code: "", manifest: { name, trigger: { manual: "project" }, permissions: [] }, enabled, createdBy: "u1", createdAt: "2026-01-05T08:00:00.000Z", updatedAt: "2026-01-05T08:00:00.000Z" });
  store.mutate(
    "e2e",
    (d) => {
      const setup = ((d.setup as Record<string, unknown> | undefined) ?? (d.setup = {})) as Record<string, unknown>;
      // beside whatever an earlier screen added
      const list = ((setup.automations as { id: string }[] | undefined) ?? (setup.automations = [])) as { id: string }[];
      for (const a of [def("auto-e2e-folders", "Projektordner anlegen"), def("auto-e2e-report", "Wochenbericht an die Bauleitung", false)]) if (!list.some((x) => x.id === a.id)) list.push(a);
      const tpl = d.templates.find((x) => x.id === "tpl-e2e-1");
      if (tpl) {
        tpl.automationOverrides = { "auto-e2e-folders": { enabled: false } };
        tpl.automations = [def("auto-e2e-tpl", "Abgabe vorbereiten")];
      }
    },
    { undoable: false },
  );
}
function withoutAutomations(): void {
  store.mutate(
    "e2e",
    (d) => {
      const setup = d.setup as Record<string, unknown> | undefined;
      if (setup?.automations) setup.automations = (setup.automations as { id: string }[]).filter((x) => !x.id.startsWith("auto-e2e-folders") && !x.id.startsWith("auto-e2e-report"));
      const tpl = d.templates.find((x) => x.id === "tpl-e2e-1");
      if (tpl) (delete tpl.automationOverrides, delete tpl.automations);
    },
    { undoable: false },
  );
}
function scrollTo(sel: string, tries = 50): void {
  const el = document.querySelector(sel);
  if (el) el.scrollIntoView({ block: "start" });
  else if (tries > 0) window.setTimeout(() => scrollTo(sel, tries - 1), 100);
}

export const SCREENS: Record<string, Screen> = {
  "template-automations": {
    open: () => (withAutomations(), navigate({ scope: "company", projectId: null, tab: "templates", item: "tpl-e2e-1" }), window.setTimeout(() => scrollTo("[data-testid=tpl-automations]"), 200)),
    wait: "[data-testid=tpl-auto-own]",
    close: withoutAutomations,
  },
  templates: { open: () => navigate({ scope: "company", projectId: null, tab: "templates", item: null }), wait: "[data-testid=template-row]" },
  "template-editor": { open: () => navigate({ scope: "company", projectId: null, tab: "templates", item: "tpl-e2e-1" }), wait: "[data-testid=template-editor]" },
  "word-template": {
    open: () => {
      const doc = sampleWordTemplates().find((x) => x.name === "anschreiben.docx")!;
      void putBlob("blob:e2e-word", "application/octet-stream", doc.bytes).then(() => openDialog({ type: "word-template", projectId: "p1", templateNodeId: "f-word-1" }));
    },
    wait: "[data-testid=word-ph]",
  },
};
