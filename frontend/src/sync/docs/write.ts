// Writing a shared document: read it, lay mine over the stored one (its unknown keys kept) when it
// is unchanged since this device last wrote or read it, else merge three ways with the version last
// written here as base; put with if-match, at most 4 rounds. One that does not parse or is of a
// newer format is neither applied nor written over.
import { translate } from "../../frame/texts/texte";
import { newerDoc } from "../apply/projects";
import type { Outcome } from "../engine/run";
import { outcomeOf } from "../engine/run";
import { readDoc, type DocRead } from "../graph/docs";
import type { GraphHttp } from "../graph/http";
import type { Kv } from "../graph/mailbox";
import { isGraphError } from "../graph/requests";
import { merge3, overlay } from "./merge";

const ROUNDS = 4;
const ok = (s: number) => s >= 200 && s <= 299;

export interface SharedWrite {
  // the item path, without ":/content"
  path: string;
  file: string;
  // where the version last written here is kept
  key: string;
  // mine, or mine built against the stored document (a domain merge that loses nothing of it)
  mine: Record<string, unknown> | ((theirs: Record<string, unknown> | null) => Record<string, unknown>);
  // the eTag the state knows from its last read
  knownEtag?: string | null;
}

export type Written = Outcome | { result: "written"; etag: string | null; id: string | null };

export async function writeSharedDoc(graph: GraphHttp, kv: Kv | undefined, appVersion: string | undefined, w: SharedWrite): Promise<Written> {
  const kept = ((await kv?.get(w.key)) ?? null) as { etag: string; doc: Record<string, unknown> } | null;
  for (let round = 0; round < ROUNDS; round++) {
    let read: DocRead;
    try {
      read = await readDoc(graph, w.path);
    } catch (e) {
      if (!isGraphError(e)) throw e;
      return outcomeOf("GET", w.path, { status: e.status, headers: {}, body: { error: { code: e.code, message: e.message } } });
    }
    if (read.state === "damaged" || (read.doc && newerDoc(w.file, read.doc, appVersion ?? ""))) return { result: "failed", text: translate("sync.docUnreadable", { file: w.file }) };
    const mine = typeof w.mine === "function" ? w.mine(read.doc) : w.mine;
    let body: unknown = mine;
    if (read.doc) {
      const seen = read.etag === kept?.etag || read.etag === w.knownEtag;
      if (seen || !kept) body = overlay(mine, read.doc, kept?.doc);
      else {
        const m = merge3(kept.doc, mine, read.doc);
        if (!m.ok) return { result: "conflict", text: `PUT ${w.path}: 412 – ${translate("sync.docClash", { file: w.file })}` };
        body = m.value;
      }
    }
    const headers: Record<string, string> = read.etag ? { "if-match": read.etag } : {};
    const put = `${w.path}:/content${read.state === "absent" ? "?@microsoft.graph.conflictBehavior=fail" : ""}`;
    const res = await graph.request({ method: "PUT", path: put, headers, bodyText: JSON.stringify(body, null, 2), contentType: "application/json" });
    if (ok(res.status)) {
      const etag = res.body?.eTag ?? res.headers.etag ?? null;
      await kv?.set(w.key, { etag, doc: body });
      return { result: "written", etag, id: res.body?.id ?? null };
    }
    if (res.status !== 412 && res.status !== 409) return outcomeOf("PUT", w.path, res);
  }
  return { result: "retry", error: `PUT ${w.path}: 412` };
}
