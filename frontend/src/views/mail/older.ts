// Older mails of a folder on demand: 50 before the oldest known mail (or the window start when
// that is older); a project folder reads up to 1000 once per page. Only with a real account.
import { appLog, errorText } from "../../frame/log";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { addOlderMailsOp } from "../../model/mail/ops";
import { foldersOf, mailsOf } from "../../model/mail/records";
import { runOp } from "../../state/op";
import { getMode, getState } from "../../state/store";
import { graphTransport } from "../../sync/graph/boot";
import { mailboxBase, pullOlderMessages } from "../../sync/graph/mailbox";

const WINDOW_DAYS = 120;
const readProjects = new Set<string>();

async function older(folderId: string, limit: number): Promise<{ read: number; added: number }> {
  const s = getState();
  const folder = foldersOf(s).find((f) => f.id === folderId);
  const box = s.mailboxes.find((b) => b.id === folder?.mailboxId);
  const graph = graphTransport();
  if (!graph || getMode() !== "real" || !folder?.graph?.id || !box) throw new Error("kein Abgleich");
  const windowStart = new Date(Date.now() - WINDOW_DAYS * 86400_000).toISOString();
  const oldest = mailsOf(s).filter((m) => m.folderId === folderId).reduce((a, m) => (m.date < a ? m.date : a), windowStart);
  const before = oldest.replace(/\.\d{3}Z$/, "Z");
  const items = await pullOlderMessages(graph, { base: box.kind === "shared" ? mailboxBase(String(box.address)) : "/me" }, folder.graph.id, before, limit);
  const r = runOp(addOlderMailsOp, { mailboxId: box.id, folderId, messages: items });
  return { read: items.length, added: r.added };
}

export async function loadOlderMails(folderId: string): Promise<void> {
  try {
    const r = await older(folderId, 50);
    appLog("info", "mail", `Ordner auf Abruf: ${r.read} ältere Mails gelesen, ${r.added} neu`);
    toast(r.added ? t("mail.olderLoaded") : t("mail.noOlder"));
  } catch (e) {
    toast(t("mail.olderFailed", { error: errorText(e) }));
  }
}

export async function readProjectFolder(folderId: string): Promise<void> {
  if (readProjects.has(folderId) || !graphTransport() || getMode() !== "real") return;
  readProjects.add(folderId);
  const started = performance.now();
  try {
    const r = await older(folderId, 1000);
    appLog("info", "mail", `Projektordner: ${r.read} ältere Mails gelesen, ${r.added} neu, ${Math.round(performance.now() - started)} ms`);
  } catch (e) {
    readProjects.delete(folderId);
    appLog("warn", "mail", `Projektordner nicht gelesen: ${errorText(e)}`);
  }
}
