// Contact changes the views make, each reported in a toast with undo; the vCard files in and out.
import { platform } from "../../frame/platform";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp, type Op, type OpResult } from "../../state/op";
import { getState, uid, undoThis } from "../../state/store";
import { navigate } from "../../frame/route";
import { requestMail } from "../mail/requests";
import { openChatOp } from "../../model/chat/ops";
import { importVcardsOp } from "../../model/contacts/ops";
import { safeFileName, type Contact } from "../../model/contacts/records";
import { vcardText, writeCards } from "../../model/contacts/vcard";
import { recordDownload, savedPlace } from "../../model/files/ops";
import { isolated } from "../../frame/bidi";
import "./texts";

// Runs the operation; a refusal shows its reason, a change its label (or `text`) with undo.
export function act<I, R extends OpResult>(op: Op<I, R>, input: I): R {
  const label = op.label(input, getState());
  const r = runOp(op, input);
  if (!r.ok) toast(r.reason ?? label);
  else toast(typeof r.text === "string" ? r.text : label, { label: t("common.undo"), run: undoThis() });
  return r;
}

// Saves bytes to the downloads folder (a browser download without the shell). The bytes are the
// download's own: the shell's road may take them over.
export async function download(name: string, bytes: Uint8Array, type: string): Promise<void> {
  const files = platform.files as { saveDownload?: (n: string, b: Uint8Array, given?: boolean) => Promise<unknown> } | undefined;
  try {
    if (files?.saveDownload) {
      const path = String(await files.saveDownload(name, bytes, true));
      recordDownload(name, path);
      const at = savedPlace(path);
      toast(t("cv.savedIn", { name: isolated(at.name), folder: isolated(at.folder) }));
    } else {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
      a.download = name;
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 10_000);
      toast(t("cv.saved", { name }));
    }
  } catch (e) {
    toast(t("cv.saveFailed", { error: e instanceof Error ? e.message : String(e) }));
  }
}

export const vcardName = (listName: string) => `${safeFileName(listName) || t("common.contacts")}.vcf`;

export const downloadCards = (contacts: Contact[], listName: string) =>
  download(vcardName(listName), new TextEncoder().encode(writeCards(contacts)), "text/vcard");

// Reads the chosen files; a file that is no text counts as without cards.
export async function importFiles(files: File[], projectId?: string): Promise<void> {
  // each line in the charset its card names, not the whole file as UTF-8
  const texts = await Promise.all(files.map((f) => f.arrayBuffer().then((b) => vcardText(new Uint8Array(b)), () => "")));
  act(importVcardsOp, { texts, projectId });
}

// A new mail in the composer of the mail tab: to the contact's first address, or with its card
// attached ("Kontakt: {name}"), in the project when one is routed.
export function mailTo(c: Contact, projectId: string | null, withCard = false): void {
  const s = getState();
  const box = s.mailboxes.find((b) => b.kind !== "shared" && b.ownerId === s.me) ?? s.mailboxes[0];
  if (!box) return void toast(t("cv.noMailbox"));
  const to = !withCard && c.emails[0] ? [{ name: c.name, email: c.emails[0] }] : [];
  const card = new TextEncoder().encode(writeCards([c]));
  let bin = "";
  for (const b of card) bin += String.fromCharCode(b);
  const attachments = withCard ? [{ id: uid("att"), name: `${safeFileName(c.name) || "Kontakt"}.vcf`, mime: "text/vcard", size: card.length, content: btoa(bin) }] : [];
  requestMail({ compose: { mailboxId: String(box.id), to, cc: [], subject: withCard ? t("cv.cardSubject", { name: c.name }) : "", body: "", attachments, projectId } });
  navigate({ scope: projectId ? "company" : "personal", projectId, tab: "mail", item: null });
}

// A one-to-one chat with a colleague: the existing one, else a new one, opened in the chat tab.
export function chatWith(personId: string): void {
  const r = runOp(openChatOp, { memberIds: [personId] });
  if (!r.ok || !r.id) return void (r.reason && toast(r.reason));
  navigate({ scope: "personal", projectId: null, tab: "chat", item: r.id });
}
