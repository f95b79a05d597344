// The administrator's approval link with its copy button.
import { Copy } from "lucide-react";

import { copyText } from "../../frame/clipboard";
import { translate as t } from "../../frame/texts/texte";

export function ApprovalLink({ link, copied }: { link: string | null; copied: () => void }) {
  if (!link) return null;
  return (
    <div className="road-link">
      <code>{link}</code>
      <button className="btn ghost" onClick={() => void copyText(link).then(copied)}>
        <Copy size={15} aria-hidden /> {t("consent.copyLink")}
      </button>
    </div>
  );
}
