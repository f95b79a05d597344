// The composer's undo of a send and its answer.
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { takeBack } from "../../model/mail/takeback";

export async function undoSend(mailId: string): Promise<void> {
  toast(t((await takeBack(mailId)) === "cancelled" ? "mail.sendCancelled" : "mail.alreadySent"));
}
