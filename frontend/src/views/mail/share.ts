// The conversation menu's share entry: share its mails with the project team, or stop sharing
// what I shared.
import { translate as t } from "../../frame/texts/texte";
import { getState } from "../../state/store";
import type { Conversation } from "../../model/mail/records";
import { shareMailOp, unshareMailOp, type SharedMail } from "../../model/mail/share";
import { act } from "./actions";

export function shareItems(c: Conversation) {
  const s = getState();
  if (!c.projectId || (s.setup as { shareProjectMails?: boolean } | undefined)?.shareProjectMails === false) return [];
  const mails = (c.mails as SharedMail[]).filter((m) => !m.isDraft && !m.shared);
  if (!mails.length) return [];
  const open = mails.filter((m) => !m.share).map((m) => m.id);
  const mine = mails.filter((m) => m.share?.by === s.me).map((m) => m.id);
  return [
    ...(open.length ? [{ label: t("share.action"), run: () => void act(shareMailOp, { ids: open }) }] : []),
    ...(!open.length && mine.length ? [{ label: t("share.unshare"), run: () => void act(unshareMailOp, { ids: mine }) }] : []),
  ];
}
