// The templates screens of the test mode's screen tour: the list, the editor and the Word dialog
// (its sample file's bytes are stored here under the key the fixture's node names).
import { navigate } from "../../frame/route";
import type { Screen } from "../../frame/screens";
import { openDialog } from "../../frame/ui";
import { putBlob } from "../../model/files/blobs";
import { sampleWordTemplates } from "../../model/templates/samples";

export const SCREENS: Record<string, Screen> = {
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
