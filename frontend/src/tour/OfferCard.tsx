// The offer of the tour once the first run is over: shown until the tour is opened, finished,
// skipped or postponed, and never over a dialog.
import { GraduationCap } from "lucide-react";

import { translate as t } from "../frame/texts/texte";
import { useUIValue } from "../frame/ui";
import { useSelect } from "../state/store";
import { offerText, openTour, skipTheTour, tourChapters, tourOffered } from "./tour";
import "./tour.css";

export default function OfferCard() {
  const offered = useSelect(tourOffered);
  const count = useSelect((s) => tourChapters(s).length);
  const dialog = useUIValue("dialog");
  if (!offered || dialog || count === 0) return null;
  return (
    <aside className="tour-offer" aria-label={t("tour.offerTitle")} data-testid="tour-offer">
      <GraduationCap size={22} aria-hidden />
      <div className="tour-offer-text">
        <strong>{t("tour.offerTitle")}</strong>
        <span>{offerText(count)}</span>
      </div>
      <button className="btn ghost" onClick={() => skipTheTour("tour.later")} data-testid="tour-later">
        {t("tour.later")}
      </button>
      <button className="btn primary" onClick={() => openTour()} data-testid="tour-watch">
        {t("tour.watch")}
      </button>
    </aside>
  );
}
