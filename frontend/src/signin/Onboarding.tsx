// The onboarding layer over the workspace: the first-run wizard while it is needed (until
// "later" for this page), the tour's offer and the tips once the first run is over.
import { lazy, Suspense, useEffect } from "react";

import { createStore, useSelector } from "../frame/primitives/store";
import { lazyOnce, slots } from "../frame/slots";
import { openDialog } from "../frame/ui";
import { askedScreen } from "./e2e";
import { useSelect } from "../state/store";
import { needsFirstRun, tipsActive, tourOffered } from "./firstrun";

const Wizard = lazy(() => import("./Wizard"));
const Tips = lazy(() => import("./Tips"));

// "Later" postpones the wizard for this page only; the next start shows it again.
const postponed = createStore(false);

export default function Onboarding() {
  const wizard = useSelect(needsFirstRun);
  const tips = useSelect(tipsActive);
  const offer = useSelect(tourOffered);
  const Offer = offer && slots.tourOffer ? lazyOnce(slots.tourOffer, lazy) : null;
  const later = useSelector(postponed, (v) => v);
  useEffect(() => {
    const asked = askedScreen();
    if (asked === "licences" || asked === "about") openDialog({ type: "about", view: asked });
  }, []);
  return (
    <Suspense fallback={null}>
      {wizard && !later ? <Wizard onLater={() => postponed.set(true)} /> : null}
      {tips && !wizard ? <Tips /> : null}
      {Offer ? <Offer /> : null}
    </Suspense>
  );
}
