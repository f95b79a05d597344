// The notice line (text, fixer, ways out) and the toast of a loud notice.
import { X } from "lucide-react";
import { useState } from "react";

import { shownLine } from "../bidi";
import { IconButton, Menu } from "../primitives/primitives";
import { translate as t } from "../texts/texte";
import { toast } from "../ui";
import { ausblenden, type Hinweis } from "./hinweise";
import { auswege, hinweisText } from "./melden";

export function HinweisZeile({ hinweis }: { hinweis: Hinweis }) {
  const ways = auswege(hinweis);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [first, ...rest] = ways;
  const wer = hinweis.wer && hinweis.wer !== "du" ? hinweis.wer : null;
  return (
    <div className={`hinweis ${hinweis.schwere}`} role="status" data-testid="hinweis">
      <span className="hinweis-icon" aria-hidden="true">
        !
      </span>
      <span className="hinweis-text">{shownLine(hinweisText(hinweis))}</span>
      {wer && (
        <span className="hinweis-wer" data-tip={t(`hw.wer.${wer}`)}>
          {t(`hw.wer.short.${wer}`)}
        </span>
      )}
      {first && (
        <button className="btn ghost" onClick={first.run}>
          {first.label}
        </button>
      )}
      {rest.length > 0 && (
        <button
          className="btn ghost"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.left, y: r.bottom + 4 });
          }}
        >
          {t("hw.aus.mehr")}
        </button>
      )}
      <IconButton label={t("hw.aus.schliessen")} onClick={() => ausblenden(hinweis.id)}>
        <X size={16} aria-hidden />
      </IconButton>
      {menu && <Menu items={rest.map((w) => ({ label: w.label, run: w.run }))} x={menu.x} y={menu.y} onClose={() => setMenu(null)} />}
    </div>
  );
}

export function hinweisToast(h: Hinweis): number {
  const [a, b] = auswege(h);
  return toast(hinweisText(h), a ? { label: a.label, run: a.run } : null, b ? { label: b.label, run: b.run } : null);
}
