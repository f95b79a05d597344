// Taking back a sent mail, from any window: the main window runs the undo against its queue, a
// project window asks the main window ("mail.cancelSend").
import { appLog } from "../../frame/log";
import { windowBinding } from "../../frame/route";
import { runOp, type OpTarget } from "../../state/op";
import { askMainWindow } from "../../windows";
import { cancelSendOp } from "./ops";

export function cancelHere(mailId: string, target?: OpTarget): "cancelled" | "late" {
  if (runOp(cancelSendOp, { id: mailId }, target).ok) return "cancelled";
  appLog("info", "mail", "Rückgängig nach dem Senden zu spät: schon unterwegs");
  return "late";
}

export async function takeBack(mailId: string, target?: OpTarget): Promise<"cancelled" | "late"> {
  try {
    return windowBinding() ? ((await askMainWindow("mail.cancelSend", mailId)) === "cancelled" ? "cancelled" : "late") : cancelHere(mailId, target);
  } catch (e) {
    appLog("warn", "mail", `Rückgängig nach dem Senden nicht möglich: ${String(e)}`);
    return "late";
  }
}
