// Filling a Word template, and reading the placeholders it uses, run in a worker: unpacking,
// filling, checking and packing a template of megabytes holds a thread for most of a second. The
// page hands over the bytes, or the request that reads them from disk (so the template is received
// by the worker, not by the page's thread), and the values a fill reads; without workers (tests,
// tools) the work runs on this thread.
import { currentLanguage, translate } from "../../frame/texts/texte";
import type { ByteSource } from "../files";
import type { Rec } from "../../state/store";
import { docxPlaceholders, fillDocx, type DocxFill, type FromFill, type ToFill } from "./docx";
import type { FillContext } from "./placeholders";

export const fillDocxOffPage = (source: ByteSource, ctx: FillContext): Promise<DocxFill> => offPage(source, { task: "fill", ctx: portable(ctx) }, (b) => fillDocx(b, ctx));

export const docxPlaceholdersOffPage = (source: ByteSource): Promise<string[]> => offPage(source, { task: "placeholders" }, docxPlaceholders);

// What a fill reads of the context, settled on the page: the worker has neither the page's
// language nor its catalogues, and the company's people and contacts need not be copied.
function portable(c: FillContext): FillContext {
  const p = c.project;
  const roles = p.roles ?? [];
  const personIds = new Set([p.ownerId, ...roles.flatMap((r) => (r.kind === "person" ? r.personIds : []))]);
  const contactIds = new Set(roles.flatMap((r) => (r.kind === "person" ? [] : r.contactIds)));
  const variables = (p.variables ?? []).map((v) => (v.type === "boolean" && v.value?.trim() ? { ...v, type: "text" as const, value: translate(v.value.trim() === "true" ? "tp.yes" : "tp.no") } : v));
  const me: Rec | null = c.me ? { id: c.me.id, name: c.me.name, email: c.me.email, phone: c.me.phone } : null;
  return {
    project: { name: p.name, number: p.number, ownerId: p.ownerId, variables, roles },
    me,
    companyName: c.companyName,
    currency: c.currency,
    people: (c.people ?? []).filter((x) => personIds.has(x.id)),
    contacts: (c.contacts ?? []).filter((x) => contactIds.has(x.id)),
    today: c.today ?? new Date(),
    lang: c.lang ?? currentLanguage(),
  };
}

// Cleared once a worker could not make a request: from then on the page reads.
let workersRead = true;

type Ask = { task: "fill"; ctx: FillContext } | { task: "placeholders" };

async function offPage<T>(source: ByteSource, ask: Ask, here: (bytes: Uint8Array) => T): Promise<T> {
  const read = () => (source instanceof Uint8Array ? Promise.resolve(source) : source.read());
  if (typeof Worker === "undefined") return here(await read());
  let worker: Worker;
  try {
    worker = new Worker(new URL("./fill.worker.ts", import.meta.url), { type: "module", name: "word-fill" });
  } catch {
    return here(await read());
  }
  const post = (m: ToFill, transfer: Transferable[]) =>
    new Promise<FromFill>((resolve, reject) => {
      worker.onmessage = (ev: MessageEvent<FromFill>) => resolve(ev.data);
      worker.onerror = (e) => reject(new Error(e.message || "fill failed"));
      worker.postMessage(m, transfer);
    });
  // the caller keeps its bytes; the worker gets a copy of them alone, moved, not of a larger buffer
  const withBytes = async () => {
    const bytes = (await read()).slice();
    return post({ ...ask, source: { bytes } }, [bytes.buffer]);
  };
  try {
    let answer = source instanceof Uint8Array || !workersRead ? await withBytes() : await post({ ...ask, source: { request: source.request } }, []);
    // a worker that cannot reach the shell's endpoint: the page reads, the worker works
    if (!answer.ok && answer.unread) {
      workersRead = false;
      answer = await withBytes();
    }
    if (!answer.ok) throw new Error(answer.error);
    return answer.value as T;
  } finally {
    worker.terminate();
  }
}
