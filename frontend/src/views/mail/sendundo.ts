// The undo of a send. The main window owns the outbound queue, so it decides; a project window
// asks it ("mail.cancelSend") and shows the answer.
import { appLog } from "../../frame/log";
import { windowBinding } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { cancelSendOp, sendUndo } from "../../model/mail/ops";
import { mailById } from "../../model/mail/records";
import { runOp } from "../../state/op";
import { getState } from "../../state/store";
import { runningSync } from "../../sync/engine/sync";
import { askMainWindow } from "../../windows";

// the outbound synchronisation waits this long before it sends
export const SEND_DELAY_MS = 10_000;

type Queued = { queue?: { ops: { key: string; started?: boolean }[] } };

export function cancelHere(mailId: string): "cancelled" | "late" {
  const m = mailById(getState(), mailId);
  const ago = m?.sendAt ? Date.now() - Date.parse(m.sendAt) : Infinity;
  const queue = (runningSync() as Queued | null)?.queue?.ops ?? null;
  if (!m?.sendAt || sendUndo(queue, mailId, ago, SEND_DELAY_MS) === "late") {
    appLog("info", "mail", "Rückgängig nach dem Senden zu spät: schon unterwegs");
    return "late";
  }
  return runOp(cancelSendOp, { id: mailId }).ok ? "cancelled" : "late";
}

export async function undoSend(mailId: string): Promise<void> {
  let answer: unknown;
  try {
    answer = windowBinding() ? await askMainWindow("mail.cancelSend", mailId) : cancelHere(mailId);
  } catch (e) {
    appLog("warn", "mail", `Rückgängig nach dem Senden nicht möglich: ${String(e)}`);
    answer = "late";
  }
  toast(t(answer === "cancelled" ? "mail.sendCancelled" : "mail.alreadySent"));
}
