// The folder pane: per mailbox its inbox and sub-folders, all mails, the project folders under
// the projects folder, the other well-known and custom folders; a project's pseudo-folders.
import { ChevronDown, ChevronRight, FolderKanban } from "lucide-react";
import { useMemo, useState, type ReactElement } from "react";

import { useDropTarget, type DropTarget } from "../../frame/dnd";
import { prefs, usePref } from "../../frame/prefs";
import { confirmAction } from "../../frame/ui";
import { openMenu } from "../../frame/shared";
import { emptyTrashOp, markAllReadOp } from "../../model/mail/ops";
import { act } from "./actions";
import { translate as t } from "../../frame/texts/texte";
import { PROJECT_FOLDERS, folderCounts, mailsInFolder } from "../../model/mail/list";
import { mailsOf, type Mail, type MailFolder, type Mailbox } from "../../model/mail/records";
import { getState, type AppState } from "../../state/store";
import { moveConversationOf, takesMoves } from "./conversationMenu";

const MAX_DEPTH = 7;
const KNOWN_ORDER = ["sent", "drafts", "archive", "trash"];

// A folder's own menu: mark all read, empty deleted items, hide it.
function folderMenu(f: MailFolder, x: number, y: number): void {
  const hide = () => prefs().set("mail.hiddenFolders", [...((prefs().get("mail.hiddenFolders") as string[] | undefined) ?? []), f.id]);
  openMenu(
    [
      { label: t("mv.markAllRead"), run: () => void act(markAllReadOp, { folderId: f.id }) },
      ...(f.kind === "trash" ? [{ label: t("mv.emptyTrash"), danger: true, run: () => confirmAction(t("mv.emptyTrash"), t("mv.emptyTrash"), () => void act(emptyTrashOp, { mailboxId: f.mailboxId }), { body: t("mail.theMessagesAreRemovedIn"), danger: true }) }] : []),
      ...(["inbox", "trash"].includes(f.kind) ? [] : [{ label: t("mailview.hideFolder"), run: hide }]),
    ],
    x,
    y,
  );
}

// A folder takes conversations dragged from the list: they move into it.
function dropInto(folder: MailFolder | undefined): DropTarget {
  return {
    resolve: (_under, drag) => {
      const mail = drag.kind === "mail" && drag.items.length === 1 ? drag.items[0] : null;
      const s = getState();
      const m = mail && mailsOf(s).find((x) => x.id === mail.id);
      if (!folder || !m || m.mailboxId !== folder.mailboxId || m.folderId === folder.id || !takesMoves(folder)) return null;
      return { key: `mail-folder:${folder.id}`, label: t("mv.moveHere", { name: folder.name }), effect: "move", run: () => void moveConversationOf(m.id, folder) };
    },
  };
}

function Row(p: { id: string; name: string; depth: number; count: number; selected: boolean; onPick: (id: string) => void; tip?: string; icon?: boolean; toggle?: { open: boolean; flip: () => void }; folder?: MailFolder }) {
  const drop = useDropTarget<HTMLButtonElement>(dropInto(p.folder));
  return (
    <li>
      <button ref={drop} onContextMenu={(e) => p.folder && (e.preventDefault(), folderMenu(p.folder, e.clientX, e.clientY))} className={`mv-folder${p.selected ? " selected" : ""}`} style={{ paddingLeft: 8 + p.depth * 14 }} onClick={() => p.onPick(p.id)} data-testid="mail-folder" data-folder={p.id} title={p.tip ?? p.name} aria-current={p.selected || undefined}>
        {p.toggle ? (
          <span className="mv-toggle" onClick={(e) => (e.stopPropagation(), p.toggle!.flip())}>
            {p.toggle.open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
          </span>
        ) : null}
        {p.icon ? <FolderKanban size={14} /> : null}
        <span className="mv-folder-name">{p.name}</span>
        {p.count ? <span className="mv-count">{p.count}</span> : null}
      </button>
    </li>
  );
}

export function FolderPane(p: { s: AppState; mailboxes: Mailbox[]; folders: MailFolder[]; selected: string; projectId: string | null; onPick: (id: string) => void }) {
  const hidden = usePref<string[]>("mail.hiddenFolders", []);
  const [closed, setClosed] = useState<Record<string, boolean>>({});
  const counts = useMemo(() => folderCounts(p.s.mails as unknown as Mail[]), [p.s.mails]);
  const count = (f: MailFolder) => (f.kind === "drafts" || f.kind === "trash" ? counts.all.get(f.id) : counts.unread.get(f.id)) ?? 0;
  if (p.projectId) {
    return (
      <nav className="mv-folders" aria-label={t("mv.folders")}>
        <ul>
          {PROJECT_FOLDERS.map((id) => (
            <Row key={id} id={id} name={t(`mv.project.${id.slice(8)}`)} depth={0} count={id === "project:inbox" ? mailsInFolder(p.s, id, p.projectId).filter((m) => !m.read).length : 0} selected={p.selected === id} onPick={p.onPick} />
          ))}
        </ul>
      </nav>
    );
  }
  const children = (parent: string) => p.folders.filter((f) => f.parentId === parent && !hidden.includes(f.id));
  const tree = (f: MailFolder, depth: number): ReactElement[] => {
    const kids = depth < MAX_DEPTH ? children(f.id) : [];
    const open = !closed[f.id];
    const flip = () => setClosed({ ...closed, [f.id]: open });
    const name = ["inbox", "sent", "drafts", "archive", "trash"].includes(f.kind) ? t(`mail.folder.${f.kind}`) : f.name;
    const row = <Row key={f.id} id={f.id} name={name} depth={depth} count={count(f)} selected={p.selected === f.id} onPick={p.onPick} icon={f.kind === "project"} toggle={kids.length ? { open, flip } : undefined} folder={f} />;
    return [row, ...(open ? kids.flatMap((k) => tree(k, depth + 1)) : [])];
  };
  return (
    <nav className="mv-folders" aria-label={t("mv.folders")}>
      {p.mailboxes.map((b) => {
        const own = p.folders.filter((f) => f.mailboxId === b.id && !hidden.includes(f.id));
        const top = own.filter((f) => !f.parentId || !own.some((o) => o.id === f.parentId));
        const inbox = top.find((f) => f.kind === "inbox");
        const doraduza = top.filter((f) => f.kind === "doraduza");
        const known = KNOWN_ORDER.map((k) => top.find((f) => f.kind === k)).filter(Boolean) as MailFolder[];
        const custom = top.filter((f) => f.kind === "custom" || (f.kind === "project" && !f.parentId));
        const inboxTip = inbox ? (count(inbox) ? t("mailview.inboxUnreadTip", { count: count(inbox) }) : t("mailview.inboxCountTip", { count: counts.all.get(inbox.id) ?? 0 })) : undefined;
        return (
          <section key={b.id} className="mv-box">
            <h3>{b.kind === "shared" ? t("mailview.companyInbox", { address: b.address }) : b.address}</h3>
            <ul>
              {inbox ? [<Row key={inbox.id} id={inbox.id} name={t("mail.folder.inbox")} depth={0} count={count(inbox)} selected={p.selected === inbox.id} onPick={p.onPick} tip={inboxTip} folder={inbox} />, ...children(inbox.id).flatMap((k) => tree(k, 1))] : null}
              <Row id={`${b.id}:all`} name={t("mail.allEmails")} depth={0} count={0} selected={p.selected === `${b.id}:all`} onPick={p.onPick} />
              {doraduza.flatMap((f) => tree(f, 0))}
              {known.flatMap((f) => tree(f, 0))}
              {custom.flatMap((f) => tree(f, 0))}
            </ul>
          </section>
        );
      })}
    </nav>
  );
}
