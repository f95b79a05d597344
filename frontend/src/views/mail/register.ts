// What the mail area puts into the frame at start: the draft recovery and the close flush, the
// main window's answer to a project window's undo of a send, and its screens of the test mode.
import { registerEntries } from "../../frame/entries";
import { registerScreens } from "../../frame/screens";
import { toast } from "../../frame/ui";
import { flushAllDrafts, restoreJournalDrafts } from "../../model/mail/drafts";
import { draftJournalStorage, JOURNAL_KEY, mergeDraftJournal } from "../../model/mail/journal";
import { store } from "../../state/store";
import { remoteCalls } from "../../windows";

registerEntries({
  recoverDrafts: async () => {
    await import("../../model/mail/texts");
    const storage = draftJournalStorage();
    mergeDraftJournal(storage, await storage.fromDisk(JOURNAL_KEY));
    const text = restoreJournalDrafts(storage, store);
    if (text) toast(text);
  },
  writeDrafts: async () => {
    flushAllDrafts();
    await store.flush();
  },
});
registerScreens(() => import("./e2e_screens"));
// a project window's undo of a send, decided where the outbound queue is
remoteCalls["mail.cancelSend"] = async (id) => (await import("../../model/mail/takeback")).cancelHere(String(id));
