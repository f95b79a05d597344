// Saves the IT guide as a PDF into the downloads.
import { FileDown } from "lucide-react";
import { useState } from "react";

import { translate as t } from "../../frame/texts/texte";
import { saveGuidePdf, type GuideInput } from "./guide";

export function GuidePdfButton({ guide, done }: { guide: () => GuideInput; done: (note: string) => void }) {
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      await saveGuidePdf(guide());
      done(t("access.pdfSaved"));
    } catch (e) {
      done(t("access.pdfFailed", { error: e instanceof Error ? e.message : String(e) }));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button className="btn ghost" disabled={busy} onClick={() => void save()} data-testid="guide-pdf">
      <FileDown size={15} aria-hidden /> {t("access.pdf")}
    </button>
  );
}
