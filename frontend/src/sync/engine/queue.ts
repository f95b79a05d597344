// The persistent queue of write operations: keys, priorities, enqueue merging, due order, and its
// place in the page's local storage ("tolvenar-graph:queue").
import type { Kv } from "../graph/mailbox";
import { SEND_DELAY_MS } from "../../model/mail/sendhold";

export type Paused = "offline" | "auth" | "member" | "team";

export interface Operation {
  key: string;
  kind: string;
  ref: string;
  fields?: Record<string, unknown>;
  base?: Record<string, unknown>;
  data?: Record<string, unknown>;
  id: string;
  createdAt: number;
  attempts: number;
  waits: number;
  pauses: number;
  nextAt: number;
  started?: boolean;
  // when the executor first ran: what a lost answer made was made after it
  sentAt?: number;
  unknown?: boolean;
  paused?: Paused;
  error?: string;
  stillTrying?: boolean;
}

export type NewOperation = { kind: string; ref: string; key?: string; fields?: Record<string, unknown>; base?: Record<string, unknown>; data?: Record<string, unknown> } | { cancel: string };

const TABLE: [number, string[]][] = [
  [0, ["project.folder"]],
  [1, ["mailFolder.create", "mailFolder.patch"]],
  [2, ["project.plan", "channel.create", "chat.create", "notebook.create"]],
  [3, ["section.create", "bucket.create", "bucket.restore", "file.create"]],
  [4, ["chat.rename", "project.rename", "group.rename", "bucket.patch"]],
  [5, ["project.move", "task.create", "mail.draft", "event.create", "contact.create", "message.post", "segment.create", "workSegment.create"]],
  [6, ["task.patch", "mail.send", "mail.move", "mail.patch", "event.patch", "event.respond", "event.detach", "contact.patch", "message.edit", "message.react", "page.create", "file.upload", "file.patch", "segment.patch", "workSegment.patch"]],
  [7, ["event.cancelOccurrence", "message.pin", "chat.read", "task.attachments", "mailShare.put"]],
  [8, ["project.doc", "project.team", "doc.setup", "doc.personal", "doc.time", "doc.prefs", "eventLink.set", "mailLink.set", "mailShare.patch"]],
  [9, ["message.delete", "task.delete", "event.delete", "contact.delete", "mail.delete", "mailShare.delete", "file.delete", "segment.delete", "workSegment.delete"]],
  [10, ["task.restore", "bucket.delete"]],
  [11, ["plan.delete", "mailFolder.delete"]],
];
export const PRIORITY: Record<string, number> = Object.fromEntries(TABLE.flatMap(([p, kinds]) => kinds.map((k) => [k, p])));

// A patch is dropped while the create of its record is still queued: the create sends the latest state.
export const CREATE_OF: Record<string, string> = {
  "mail.patch": "mail.draft",
  "mail.move": "mail.draft",
  "mailShare.patch": "mailShare.put",
  "event.patch": "event.create",
  "event.respond": "event.create",
  "contact.patch": "contact.create",
  "message.edit": "message.post",
  "message.react": "message.post",
  "bucket.patch": "bucket.create",
  "task.patch": "task.create",
  "file.patch": "file.create",
  "mailFolder.patch": "mailFolder.create",
  "project.rename": "project.folder",
  "segment.patch": "segment.create",
  "workSegment.patch": "workSegment.create",
};

export const QUEUE_KEY = "queue";
// Ids of operations started since the queue was last written whole: a step writes only this.
export const STARTED_KEY = "queue.started";
const JOURNAL_MAX = 64;
const WRITE_EVERY_MS = 1000;

// The stored queue as a reload finds it: operations that may have run are marked to be checked.
export async function storedQueue(kv: Kv): Promise<Operation[]> {
  const list = await kv.get(QUEUE_KEY);
  const started = new Set<string>((await kv.get(STARTED_KEY)) ?? []);
  const ops: Operation[] = Array.isArray(list) ? list : [];
  for (const op of ops)
    if (op && (op.started || started.has(op.id))) {
      op.started = false;
      op.unknown = true;
    }
  return ops;
}

// Canonical form for comparing values: object keys sorted, absent values dropped.
export function canonical(v: unknown): string {
  return JSON.stringify(v, (_k, x) => (x && typeof x === "object" && !Array.isArray(x) ? Object.fromEntries(Object.keys(x).sort().filter((k) => x[k] !== undefined).map((k) => [k, x[k]])) : x)) ?? "null";
}
const same = (a: unknown, b: unknown) => canonical(a) === canonical(b);

export interface QueueOptions {
  now?: () => number;
  sendDelayMs?: number;
}

export class Queue {
  ops: Operation[] = [];
  private counter = 0;
  private journal: string[] = [];
  private writtenAt = -Infinity;
  private readonly now: () => number;
  readonly sendDelayMs: number;

  constructor(
    private readonly kv: Kv,
    o: QueueOptions = {},
  ) {
    this.now = o.now ?? Date.now;
    this.sendDelayMs = o.sendDelayMs ?? SEND_DELAY_MS;
  }

  // Operations that were running when the page ended may have reached the server: run again, checked.
  async load(): Promise<void> {
    this.ops = (await storedQueue(this.kv)).filter((o) => o && typeof o.key === "string");
    await this.persist();
  }

  async persist(): Promise<void> {
    await this.kv.set(QUEUE_KEY, this.ops);
    this.writtenAt = this.now();
    if (this.journal.length) {
      this.journal = [];
      await this.kv.set(STARTED_KEY, null);
    }
  }

  // Before an operation runs: its id in the journal is enough for a reload to check it again, so
  // the whole queue is written only now and then. An operation done since then runs once more
  // after a crash, checked like one cut off while running.
  async start(op: Operation): Promise<void> {
    op.started = true;
    if (this.journal.length >= JOURNAL_MAX || this.now() - this.writtenAt >= WRITE_EVERY_MS) return this.persist();
    this.journal.push(op.id);
    await this.kv.set(STARTED_KEY, this.journal);
  }

  private unstarted(key: string): Operation | undefined {
    return this.ops.find((o) => o.key === key && !o.started);
  }

  async enqueue(list: NewOperation[]): Promise<void> {
    for (const n of list) this.add(n);
    await this.persist();
  }

  private add(n: NewOperation): void {
    if ("cancel" in n) {
      this.ops = this.ops.filter((o) => !(o.key === n.cancel && !o.started));
      return;
    }
    const key = n.key ?? `${n.kind}:${n.ref}`;
    const create = CREATE_OF[n.kind];
    if (create && this.unstarted(`${create}:${n.ref}`)) return;
    const old = this.unstarted(key);
    if (old) {
      old.data = { ...(old.data ?? {}), ...(n.data ?? {}) };
      if (n.kind === "project.doc" && !n.fields) return;
      if (!old.fields && !n.fields) return;
      const fields = { ...(old.fields ?? {}), ...(n.fields ?? {}) };
      const base = { ...(n.base ?? {}), ...(old.base ?? {}) };
      for (const f of Object.keys(fields)) if (f in base && same(fields[f], base[f])) delete fields[f];
      if (!Object.keys(fields).length) {
        this.ops = this.ops.filter((o) => o !== old);
        return;
      }
      old.fields = fields;
      old.base = Object.fromEntries(Object.keys(fields).filter((f) => f in base).map((f) => [f, base[f]]));
      return;
    }
    const now = this.now();
    const delay = n.kind === "mail.send" ? this.sendDelayMs : n.kind === "plan.delete" ? 60_000 : 0;
    this.counter += 1;
    this.ops.push({
      key,
      kind: n.kind,
      ref: n.ref,
      ...(n.fields ? { fields: n.fields } : {}),
      ...(n.base ? { base: n.base } : {}),
      ...(n.data ? { data: n.data } : {}),
      id: `op-${now.toString(36)}-${this.counter}`,
      createdAt: now,
      attempts: 0,
      waits: 0,
      pauses: 0,
      nextAt: now + delay,
    });
  }

  // The due operation of lowest priority, then the oldest; none deferred in this run.
  next(skip: ReadonlySet<string>): Operation | undefined {
    const now = this.now();
    let best: Operation | undefined;
    for (const o of this.ops) {
      if (o.started || o.nextAt > now || skip.has(o.id)) continue;
      const p = PRIORITY[o.kind] ?? 6;
      const bp = best ? (PRIORITY[best.kind] ?? 6) : Infinity;
      if (!best || p < bp || (p === bp && o.createdAt < best.createdAt)) best = o;
    }
    return best;
  }

  // When the first operation held back only by its own delay (a send's undo time) comes due.
  delayedUntil(): number | undefined {
    let at: number | undefined;
    for (const o of this.ops) if (!o.started && !o.paused && !o.attempts && !o.waits && o.nextAt > this.now() && (at === undefined || o.nextAt < at)) at = o.nextAt;
    return at;
  }

  remove(op: Operation): void {
    this.ops = this.ops.filter((o) => o !== op);
  }
}
