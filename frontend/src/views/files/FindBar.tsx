// The match bar over a file opened from a content hit: steps through the hit's spots (F3,
// Shift+F3, wrapping round) and shows each spot's line with one line before and after.
import { useEffect, useState } from "react";
import { ChevronDown, ChevronUp, ExternalLink } from "lucide-react";

import { platform } from "../../frame/platform";
import { IconButton } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { contextLines, type ContentHit } from "./preview";

interface TextPage {
  page?: number;
  ocr?: boolean;
  text: string;
}

export function FindBar({ hit, at, onAt, stored, webUrl }: { hit: ContentHit; at: number; onAt: (i: number) => void; stored?: string | null; webUrl?: string | null }) {
  const [pages, setPages] = useState<TextPage[] | null>(stored != null ? [{ text: stored }] : null);
  useEffect(() => {
    if (stored != null || !platform.files?.index?.fulltextText) return;
    let live = true;
    void platform.files.index.fulltextText(hit.rootId, hit.rel).then((p: TextPage[]) => live && setPages(p ?? []), () => live && setPages([]));
    return () => void (live = false);
  }, [hit.rootId, hit.rel, stored]);
  const count = hit.spots.length;
  const spot = hit.spots[at];
  const step = (d: number) => count > 1 && onAt((at + d + count) % count);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "F3") return;
      e.preventDefault();
      step(e.shiftKey ? -1 : 1);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  });
  const page = pages?.find((p) => (p.page ?? null) === (spot?.page ?? null) && !!p.ocr === !!spot?.ocr) ?? (pages?.length === 1 ? pages[0] : null);
  const lines = spot && page ? contextLines(page.text, spot.line, hit.words) : null;
  const place = spot?.page !== undefined && hit.unit !== "none" ? t(`suche.${hit.unit}`, { n: spot.page }) : null;
  return (
    <div className="find-bar" role="region" aria-label={t("suche.matches")} data-testid="find-bar">
      <div className="find-head">
        <strong>{t("suche.matches")}</strong>
        <span>{t("suche.matchOf", { n: count ? at + 1 : 0, count })}</span>
        {place && <span className="muted">{place}</span>}
        {spot?.ocr && <span className="badge" title={t("suche.ocrTip")}>{t("suche.badgeOcr")}</span>}
        <span className="spacer" />
        {webUrl && (
          <button className="btn ghost" onClick={() => void platform.openUrl(webUrl)}>
            <ExternalLink size={14} aria-hidden /> {t("suche.openInBrowser")}
          </button>
        )}
        <IconButton label={t("suche.prevMatch")} onClick={() => step(-1)} disabled={count < 2}>
          <ChevronUp size={16} />
        </IconButton>
        <IconButton label={t("suche.nextMatch")} onClick={() => step(1)} disabled={count < 2}>
          <ChevronDown size={16} />
        </IconButton>
      </div>
      {(lines ?? (spot ? [spot.parts.map((p, i) => ({ text: p, hit: i % 2 === 1 }))] : [])).map((l, i) => (
        <div key={i} className="find-line">
          {l.map((p, j) => (p.hit ? <mark key={j}>{p.text}</mark> : <span key={j}>{p.text}</span>))}
        </div>
      ))}
    </div>
  );
}
