// What the files area puts into the frame at start: the drop of OS files on the files tab and
// its test-mode screens, the share and version history dialogs.
import { registerTabDrop } from "../../frame/dnd/tabs";
import { registerScreens } from "../../frame/screens";
import { registerDialog } from "../../frame/slots";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { store } from "../../state/store";
import { readTaken, tabDropOffer, takeDropped } from "./drops";

registerTabDrop("files", (drag, place) => {
  const offer = tabDropOffer(store.getState(), drag, place);
  if (!offer?.target) return offer;
  const target = offer.target;
  return {
    label: offer.label,
    effect: "copy",
    run: async (d) => {
      // taken while the drop lasts: a dropped folder's entries are gone after it
      const taken = takeDropped(d.data);
      const { uploadKeepingBoth } = await import("./commands");
      const n = await uploadKeepingBoth(target, await readTaken(taken));
      if (n) toast(t("dnd.fileFiled", { count: n }), { label: t("common.undo"), run: store.undoThis() });
    },
  };
});

registerScreens(() => import("./e2e_screens"));
registerDialog("files-share", () => import("./m365").then((m) => ({ default: m.ShareDialog })));
registerDialog("files-versions", () => import("./m365").then((m) => ({ default: m.VersionsDialog })));
