// Whether a sent mail can still go back to a draft. The outbound queue decides, and only the
// window that runs the synchronisation has it: that window lends its queue here, and the undo of
// a send (composer, local interface, automation) asks through the operation itself, so no route
// takes back a mail that has left or is leaving.

export type SendUndo = "cancel" | "late";

type Queued = readonly { key: string; started?: boolean; unknown?: boolean }[];

/**
 * Yes without a synchronisation, or while its send waits in the outbound queue; no once the
 * queue has begun it (or may have: a send begun before a reload is checked again, not undone),
 * or, no longer queued, once the send delay has passed.
 */
export function sendUndo(queue: Queued | null, mailId: string, sentMsAgo: number, delayMs: number): SendUndo {
  if (!queue) return "cancel";
  const op = queue.find((o) => o.key === `mail.send:${mailId}`);
  if (op) return op.started || op.unknown ? "late" : "cancel";
  return sentMsAgo > delayMs ? "late" : "cancel";
}

let lent: { ops: () => Queued; delayMs: number } | null = null;

// The running synchronisation's queue; null when it stops.
export function lendSendQueue(q: { ops: () => Queued; delayMs: number } | null): void {
  lent = q;
}

export const sendHeld = (mailId: string, sentMsAgo: number): boolean => sendUndo(lent ? lent.ops() : null, mailId, sentMsAgo, lent?.delayMs ?? 0) === "cancel";
