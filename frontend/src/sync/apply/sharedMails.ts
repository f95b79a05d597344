// Shared project mails as the pull read them: each entry of a project's mail index becomes (or
// marks) a mail of the project's conversation, carrying who shared it; the team's marks set done.
// Copies no longer in a complete index go; mails with unsent changes are left as they are.
import type { AppState, Rec } from "../../state/store";
import type { SharedMailFile } from "../graph/mime";
import type { Snapshot } from "../graph/pull";
import { htmlToText } from "./mails";

type Entry = { id: string; file?: string; subject?: string; from?: Rec; to?: Rec[]; date?: string; conversationId?: string; internetMessageId?: string; sharedBy?: Rec; sharedAt?: string };

const asEntries = (index: unknown): Entry[] => {
  const list = (index as { mails?: unknown } | null)?.mails;
  return Array.isArray(list) ? (list as Entry[]).filter((e) => e && typeof e.id === "string" && typeof e.file === "string") : [];
};
const doneOf = (marks: unknown): Map<string, boolean> => {
  const list = (marks as { mails?: unknown } | null)?.mails;
  return new Map(Array.isArray(list) ? (list as Rec[]).filter((m) => m && typeof m.id === "string").map((m) => [m.id, !!m.done]) : []);
};
const address = (a: unknown) => ({ name: String((a as Rec | null)?.name ?? ""), email: String((a as Rec | null)?.email ?? "") });

// The body text of a parsed copy: its text part, else its HTML read as text.
export function sharedBody(f: SharedMailFile | undefined): string {
  if (!f) return "";
  return (f.text || (f.html ? htmlToText(f.html) : "")).replace(/\r\n/g, "\n").trim();
}
const attachmentsOf = (id: string, f: SharedMailFile | undefined) => (f?.attachments ?? []).map((a, i) => ({ id: `${id}:att${i}`, name: a.name, mime: a.mime, size: a.size }));

export function applySharedMails(d: AppState, snap: Snapshot, pending: Set<string>, count: (c: string) => void): void {
  for (const read of snap.projects ?? [])
    for (const f of read.folders) {
      if (!f.project || f.project.state !== "read") continue;
      const project = (d.doraduza as Rec[]).find((p) => p.graph?.extra?.folderId === f.folder.id);
      if (!project) continue;
      const entries = asEntries(f.index);
      const done = doneOf(f.mails);
      const listed = new Set(entries.map((e) => e.id));
      for (const e of entries) {
        if (pending.has(e.id)) continue;
        const share = { projectId: project.id, at: String(e.sharedAt ?? ""), by: String(e.sharedBy?.id ?? ""), file: e.file };
        const m = (d.mails as Rec[]).find((x) => x.id === e.id);
        const file = f.mailFiles[e.id];
        if (m) {
          if (JSON.stringify(m.share ?? null) !== JSON.stringify(share)) ((m.share = share), count("mails"));
          // a copy read before its structure could be: its body and attachments now
          if (m.shared && file && !m.body && !m.attachments?.length) {
            m.body = sharedBody(file);
            m.attachments = attachmentsOf(e.id, file);
            count("mails");
          }
          if (m.shared && done.has(e.id) && m.done !== done.get(e.id)) ((m.done = done.get(e.id)), count("mails"));
          continue;
        }
        const conversationId = String(e.conversationId ?? `shared:${e.id}`);
        d.mails.push({ id: e.id, mailboxId: "", folderId: `shared:${project.id}`, conversationId, direction: "in", from: address(e.from), to: (e.to ?? []).map(address), subject: String(e.subject ?? ""), body: sharedBody(file), date: String(e.date ?? share.at), read: true, done: done.get(e.id) ?? false, flagged: false, attachments: attachmentsOf(e.id, file), ...(e.internetMessageId ? { internetMessageId: e.internetMessageId } : {}), shared: true, share });
        d.conversations[conversationId] ??= project.id;
        count("mails");
      }
      // a copy whose share was taken back
      if (f.index)
        for (let i = d.mails.length - 1; i >= 0; i--) {
          const m = d.mails[i];
          if (m.shared && m.share?.projectId === project.id && !listed.has(m.id) && !pending.has(m.id)) (d.mails.splice(i, 1), count("mails"));
        }
    }
}
