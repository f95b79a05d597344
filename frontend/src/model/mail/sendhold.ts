// Whether a sent mail can still go back to a draft. The outbound queue decides, and only the
// window that runs the synchronisation has it: that window lends its queue here, and the undo of
// a send (composer, local interface, automation) asks through the operation itself, so no route
// takes back a mail that has left or is leaving.

export type SendUndo = "cancel" | "late";

type Queued = readonly { key: string; started?: boolean; unknown?: boolean }[];

/** How long a sent mail waits in the outbound queue before it goes. */
export const SEND_DELAY_MS = 10_000;

/**
 * While its send waits in the outbound queue, yes; no once the queue has begun it (or may have: a
 * send begun before a reload is checked again, not undone), or, no longer queued, once the send
 * delay has passed. With no queue lent (before the synchronisation starts, after it stops, after a
 * sign-out) the same delay decides: past it a mail of a mailbox may have left, so it stays sent; a
 * demo workspace's mail never leaves.
 */
export function sendUndo(queue: Queued | null, mailId: string, sentMsAgo: number, delayMs: number, mode?: string): SendUndo {
  if (!queue && mode === "demo") return "cancel";
  const op = queue?.find((o) => o.key === `mail.send:${mailId}`);
  if (op) return op.started || op.unknown ? "late" : "cancel";
  return sentMsAgo > delayMs ? "late" : "cancel";
}

let lent: { ops: () => Queued; delayMs: number } | null = null;

// The running synchronisation's queue; null when it stops.
export function lendSendQueue(q: { ops: () => Queued; delayMs: number } | null): void {
  lent = q;
}

export const sendHeld = (mailId: string, sentMsAgo: number, mode?: string): boolean => sendUndo(lent ? lent.ops() : null, mailId, sentMsAgo, lent?.delayMs ?? SEND_DELAY_MS, mode) === "cancel";
