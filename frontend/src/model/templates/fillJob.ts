// Filling a Word template, and reading the placeholders it uses, run in a worker: unpacking,
// filling, checking and packing a template of megabytes holds a thread for most of a second. The
// page hands over the bytes and the values a fill reads; without workers (tests, tools) the work
// runs on this thread.
import { currentLanguage, translate } from "../../frame/texts/texte";
import type { Rec } from "../../state/store";
import { docxPlaceholders, fillDocx, type DocxFill, type FromFill, type ToFill } from "./docx";
import type { FillContext } from "./placeholders";

export const fillDocxOffPage = (bytes: Uint8Array, ctx: FillContext): Promise<DocxFill> => offPage({ task: "fill", bytes, ctx: portable(ctx) }, () => fillDocx(bytes, ctx));

export const docxPlaceholdersOffPage = (bytes: Uint8Array): Promise<string[]> => offPage({ task: "placeholders", bytes }, () => docxPlaceholders(bytes));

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

async function offPage<T>(ask: ToFill, here: () => T): Promise<T> {
  if (typeof Worker === "undefined") return here();
  let worker: Worker;
  try {
    worker = new Worker(new URL("./fill.worker.ts", import.meta.url), { type: "module", name: "word-fill" });
  } catch {
    return here();
  }
  // the caller keeps its bytes; the worker gets a copy of them alone, moved, not of a larger buffer
  const bytes = ask.bytes.slice();
  try {
    return await new Promise<T>((resolve, reject) => {
      worker.onmessage = (ev: MessageEvent<FromFill>) => (ev.data.ok ? resolve(ev.data.value as T) : reject(new Error(ev.data.error)));
      worker.onerror = (e) => reject(new Error(e.message || "fill failed"));
      worker.postMessage({ ...ask, bytes }, [bytes.buffer]);
    });
  } finally {
    worker.terminate();
  }
}
