// The project link of a mail conversation in Outlook: a conversation given to a project (or taken
// from it) writes the project's id into each of its mails' "TolvenarProject" property, so that
// the other devices of the account find the link with their next pull.
import type { AppState, Rec } from "../../state/store";
import { encodePath } from "../../sync/graph/ids";
import { extProp, mailboxBase } from "../../sync/graph/mailbox";
import type { NewOperation } from "../../sync/engine/queue";
import { outcomeOf, registerExecutors, type Executor } from "../../sync/engine/run";

export const MAIL_PROJECT = extProp("TolvenarProject");

// The mails of a conversation that live in Outlook (shared copies in project storage do not).
const outlookMails = (s: AppState, conversationId: string) => (s.mails as Rec[]).filter((m) => m.conversationId === conversationId && m.graph?.id && !m.shared && !m.isDraft);

export function mailLinkOperations(before: AppState, after: AppState): NewOperation[] {
  if (before.conversations === after.conversations) return [];
  const ops: NewOperation[] = [];
  const keys = new Set([...Object.keys(before.conversations ?? {}), ...Object.keys(after.conversations ?? {})]);
  for (const key of keys) {
    const was = before.conversations?.[key] ?? null;
    const now = after.conversations?.[key] ?? null;
    if (was === now || !outlookMails(after, key).length) continue;
    ops.push({ kind: "mailLink.set", ref: key, fields: { projectId: now }, base: { projectId: was } });
  }
  return ops;
}

const mailLinkSet: Executor = async (op, { state, graph }) => {
  const projectId = (state.conversations?.[op.ref] as string | undefined) ?? "";
  for (const m of outlookMails(state, op.ref)) {
    const box = (state.mailboxes as Rec[]).find((b) => b.id === m.mailboxId);
    const path = `${box?.kind === "shared" ? mailboxBase(String(box.address)) : "/me"}/messages/${encodePath(String(m.graph!.id))}`;
    const res = await graph.request({ method: "PATCH", path, body: { singleValueExtendedProperties: [{ id: MAIL_PROJECT, value: projectId }] } });
    // a mail gone from Outlook meanwhile has no link to carry
    if (res.status === 404) continue;
    if (res.status < 200 || res.status > 299) return outcomeOf("PATCH", path, res);
  }
  return { result: "done" };
};

registerExecutors({ "mailLink.set": mailLinkSet });
