// What the mail area puts into the frame at start: the draft recovery and the close flush, and
// its screens of the test mode.
import { registerEntries } from "../../frame/entries";
import { registerScreens } from "../../frame/screens";
import { toast } from "../../frame/ui";
import { flushAllDrafts, restoreJournalDrafts } from "../../model/mail/drafts";
import { store } from "../../state/store";

registerEntries({
  recoverDrafts: async () => {
    await import("../../model/mail/texts");
    const text = restoreJournalDrafts(localStorage, store);
    if (text) toast(text);
  },
  writeDrafts: async () => {
    flushAllDrafts();
    await store.flush();
  },
});
registerScreens(() => import("./e2e_screens"));
