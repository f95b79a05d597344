// The document and file-content entries: Word templates listed and filled as the Word dialog
// does, a file's content read, and a new file written into a project's folder.
import { translate as t } from "../frame/texts/texte";
import { readNodeBytes } from "../model/files";
import { putBlob } from "../model/files/blobs";
import { addStoredNode, badNodeName, createTextFile } from "../model/files/ops";
import { mimeOf, type FileNode } from "../model/files/records";
import { projectRootId } from "../model/projects/records";
import { fillContextOf } from "../model/templates/placeholders";
import { fillWordTemplate, wordFileName, wordTemplates } from "../model/templates/word";
import type { AppState } from "../state/store";
import { type ApiContext, applyFiles, notFound, ownFolder, projectRef, tx, type Wiring } from "./common";
import { CHAT } from "./chat";
import { ApiError } from "./errors";
import { MAIL } from "./mail";
import { bool, id, obj, str } from "./schema";

// Larger contents are read in the app, not through the interface.
const MAX_READ = 10 * 1024 * 1024;
const TEXTUAL = /^(text\/|application\/(json|xml|csv|x-yaml|yaml))|\+xml$|\+json$/;

const asTarget = (c: ApiContext) => ({ getState: c.state, mutate: (l: string, recipe: (d: AppState) => void, o?: { undoable?: boolean }) => c.mutate(l, recipe, o) });
const refused = (reason: string) => new ApiError(409, t("api.e.refused", { reason }));
const fileNode = (s: AppState, ref: string): FileNode => {
  const f = (s.files as FileNode[]).find((x) => x.id === ref && !x.trashedAt);
  if (!f) throw notFound("file", ref);
  return f;
};
// A folder of the project, or its top level.
function target(s: AppState, projectRefText: string, folderId?: string | null) {
  const rootId = projectRootId(projectRef(s, projectRefText).id);
  return { rootId, folderId: ownFolder(s, rootId, folderId) };
}

export const DOCUMENTS: Record<string, Wiring> = {
  document_templates_list: {
    in: { projectId: id(tx("api.f.projectId")) },
    run: (c, i) => {
      const s = c.state();
      const p = i.projectId ? projectRef(s, i.projectId) : null;
      const tpl = s.templates.find((x) => x.id === p?.templateId);
      return { templates: wordTemplates(s, tpl).map((w) => ({ id: w.node.id, name: w.node.name, group: w.group })) };
    },
  },
  document_from_template: {
    in: {
      projectId: id(tx("api.f.projectId")),
      templateId: id(tx("api.f.wordTemplate")),
      name: str({ maxLength: 200 }),
      folderId: str({ description: tx("api.f.folderId") }),
      values: obj({}, [], true),
      pdf: bool(tx("api.f.pdf")),
    },
    req: ["projectId", "templateId"],
    run: async (c, i, title) => {
      if (c.dry) throw refused(t("api.e.dryFiles"));
      const s = c.state();
      const p = projectRef(s, i.projectId);
      const node = fileNode(s, i.templateId);
      const values = Object.fromEntries(Object.entries((i.values ?? {}) as Record<string, unknown>).map(([k, v]) => [k, String(v ?? "")]));
      const ctx = fillContextOf(s, { ...p, variables: p.variables.map((v) => (values[v.key] !== undefined ? { ...v, value: values[v.key] } : v)) });
      const where = target(s, p.id, i.folderId);
      const graph = i.pdf ? (await import("../sync/graph/boot")).graphTransport() : null;
      if (i.pdf && !graph) throw refused(t("api.e.noGraph"));
      const { docxToPdf } = await import("../model/templates/pdf");
      const r = await fillWordTemplate(
        s,
        { projectId: p.id, templateNodeId: node.id, name: wordFileName(String(i.name ?? "").trim() || node.name, ctx), ...where, values },
        { read: readNodeBytes, put: (k, b) => putBlob(k, "application/octet-stream", b), target: asTarget(c), ...(graph ? { pdf: (b: Uint8Array) => docxToPdf(graph, b) } : {}) },
      );
      if (!r.ok) throw refused(r.reason ?? title);
      c.changed(title);
      return { name: r.name, unfilled: r.unfilled ?? [], ...(r.pdfError ? { pdfError: r.pdfError } : {}) };
    },
  },
  // Text comes back as text, anything else as base64.
  file_read: {
    run: async (c, i) => {
      const f = fileNode(c.state(), i.fileId);
      if (f.kind !== "file") throw new ApiError(400, t("api.e.notAFile", { name: f.name }));
      if ((f.size ?? 0) > MAX_READ) throw refused(t("api.e.tooLarge", { name: f.name }));
      const bytes = await readNodeBytes(f).catch(() => {
        throw refused(t("api.e.unreadable", { name: f.name }));
      });
      const mime = f.mime || mimeOf(f.name);
      const meta = { id: f.id, name: f.name, mime, size: bytes.length };
      if (TEXTUAL.test(mime)) {
        try {
          return { ...meta, text: new TextDecoder("utf-8", { fatal: true }).decode(bytes) };
        } catch {
          // not UTF-8 after all: as bytes
        }
      }
      let bin = "";
      for (let k = 0; k < bytes.length; k += 0x8000) bin += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
      return { ...meta, base64: btoa(bin) };
    },
  },
  // A new file in the project's folder (a free name when taken), from text or base64.
  file_write: {
    in: { projectId: id(tx("api.f.projectId")), folderId: str({ description: tx("api.f.folderId") }), name: id(), text: str({ maxLength: MAX_READ }), base64: str({ maxLength: Math.ceil(MAX_READ / 3) * 4 }) },
    req: ["projectId", "name"],
    describe: (_s, i) => String(i.name ?? ""),
    run: async (c, i, title) => {
      if ((i.text === undefined) === (i.base64 === undefined)) throw new ApiError(400, t("api.v.missing", { value: "", key: "text" }));
      if (badNodeName(i.name.trim())) throw new ApiError(400, t("api.e.badName", { name: i.name }));
      const where = target(c.state(), i.projectId, i.folderId);
      if (i.text !== undefined) return { id: applyFiles(c, title, () => createTextFile(where, i.name.trim(), i.text)) };
      let bytes: Uint8Array;
      try {
        bytes = Uint8Array.from(atob(i.base64), (ch) => ch.charCodeAt(0));
      } catch {
        throw new ApiError(400, t("api.e.base64"));
      }
      if (c.dry) throw refused(t("api.e.dryFiles"));
      const key = `api:${Date.now().toString(36)}:${Math.random().toString(36).slice(2, 8)}`;
      await putBlob(key, mimeOf(i.name), bytes);
      return { id: applyFiles(c, title, () => addStoredNode(where, { name: i.name.trim(), key, size: bytes.length, type: mimeOf(i.name) })).id };
    },
  },
  // A mail as a message file, or a chat message's attachment, saved into the project's storage.
  save_as_file: {
    in: { projectId: id(tx("api.f.projectId")), mailId: str({ description: tx("api.f.mailId") }), messageId: str({ description: tx("api.f.messageId") }), attachmentId: str({ description: tx("api.f.attachmentIds") }), folderId: str({ description: tx("api.f.folderId") }) },
    req: ["projectId"],
    run: (c, i, title) => {
      if (i.mailId && !i.messageId) return MAIL.mail_file_eml.run(c, { mailId: i.mailId, projectId: i.projectId }, title);
      if (i.messageId && i.attachmentId && !i.mailId) return CHAT.chat_attachment_save.run(c, i, title);
      throw new ApiError(400, t("api.v.missing", { value: "", key: i.messageId ? "attachmentId" : "mailId" }));
    },
  },
};
