// Word templates of a project: the files below the template's and the company's template folders,
// the new file's name, and filling one into a project folder as a new file (the file layer writes
// it to disk as a new file, never over one).
import { translate } from "../../frame/texts/texte";
import { defineOp, runOp, type OpResult, type OpTarget } from "../../state/op";
import type { AppState, Rec } from "../../state/store";
import type { ByteSource } from "../files";
import { relPaths } from "../files/merge";
import { mimeOf, type FileNode } from "../files/records";
import { freeName, childrenOf } from "../files/ops";
import { mainStorage } from "../projects/ops";
import { setupOf, type Project } from "../projects/records";
import { fillDocxOffPage } from "./fillJob";
import { fillContextOf, fillPlaceholders, type FillContext } from "./placeholders";
import "./texts";

export interface WordTemplate {
  node: FileNode;
  group: string;
}

const WORD = /\.(docx|dotx)$/i;
const trim = (p: string) => p.replace(/^[/\\]+|[/\\]+$/g, "").replace(/\\/g, "/");

// The company's template folder as a path in the company root. It is stored as a path; a state
// saved when it was kept as {rootId, folderId} is read as that folder's path.
export function companyTemplatesFolder(s: AppState): string {
  const v = setupOf(s).docTemplatesFolder as unknown;
  if (typeof v === "string") return v;
  if (!v || typeof v !== "object") return "";
  const { rootId, folderId } = v as { rootId?: unknown; folderId?: unknown };
  return (typeof rootId === "string" && typeof folderId === "string" && relPaths(s.files as FileNode[], rootId).get(folderId)) || "";
}

// Template folder paths as given; each is also tried below the main storage's path.
export function templateFolders(s: AppState, template: Rec | undefined): { path: string; company: boolean }[] {
  const out: { path: string; company: boolean }[] = [];
  const add = (p: unknown, company: boolean) => {
    const path = trim(String(p ?? ""));
    if (path && !out.some((x) => x.path.toLowerCase() === path.toLowerCase())) out.push({ path, company });
  };
  add(template?.docFolder, false);
  add(companyTemplatesFolder(s), true);
  return out;
}

// The ".docx" and ".dotx" files below the folders, each once, grouped.
export function wordTemplates(s: AppState, template: Rec | undefined): WordTemplate[] {
  const folders = templateFolders(s, template);
  const roots = s.fileRoots.filter((r) => r.kind === "company");
  const main = trim(mainStorage(s).path ?? "");
  const seen = new Set<string>();
  const out: WordTemplate[] = [];
  for (const root of roots) {
    const files = (s.files as FileNode[]).filter((f) => f.rootId === root.id);
    const rel = relPaths(files, String(root.id));
    for (const f of folders) {
      const tries = [f.path, main ? `${main}/${f.path}` : ""].filter(Boolean).map((x) => x.toLowerCase());
      for (const n of files) {
        if (n.kind !== "file" || n.trashedAt || !WORD.test(n.name) || seen.has(n.id)) continue;
        const p = rel.get(n.id);
        if (!p) continue;
        const base = tries.find((b) => p.toLowerCase().startsWith(`${b}/`));
        if (base === undefined) continue;
        seen.add(n.id);
        const sub = p.slice(base.length + 1).split("/").slice(0, -1).join("/");
        const group = f.company ? translate("tp.word.company") : [String(template?.name ?? ""), sub].filter(Boolean).join(" › ");
        out.push({ node: n, group });
      }
    }
  }
  return out;
}

// The new file's name: the template's name with its placeholders filled, cleaned, plus ".docx".
export function wordFileName(templateFile: string, ctx: FillContext): string {
  const plain = templateFile.replace(WORD, "");
  const filled = fillPlaceholders(plain, ctx).text;
  const clean = (x: string) => x.replace(/[\\/:*?"<>|]/g, " ").replace(/\s+/g, " ").trim();
  return `${clean(filled) || clean(plain) || "Dokument"}.docx`;
}

export interface AddWordDocument {
  rootId: string;
  folderId: string | null;
  name: string;
  key: string;
  size: number;
}

// The filled document as a new file node in the target folder.
export const addWordDocumentOp = defineOp<AddWordDocument, OpResult & { id?: string; name?: string }>({
  name: "template.word.add",
  label: (i) => translate("tp.label.wordAdded", { name: i.name }),
  perform(d, i, ctx) {
    if (!d.fileRoots.some((r) => r.id === i.rootId)) return { ok: false, reason: translate("tp.err.noTarget") };
    const name = freeName(childrenOf(d, i.rootId, i.folderId).map((x) => x.name), i.name);
    const at = ctx.now.getTime();
    const id = ctx.uid("f");
    d.files.push({ id, rootId: i.rootId, parentId: i.folderId, name, kind: "file", mime: mimeOf(name), size: i.size, createdAt: at, modifiedAt: at, modifiedBy: ctx.me, trashedAt: null, content: { type: "blob", key: i.key } });
    return { ok: true, id, name };
  },
});

export interface FillWord {
  projectId: string;
  templateNodeId: string;
  name: string;
  rootId: string;
  folderId: string | null;
  // values entered in the dialog for missing properties, by key
  values?: Record<string, string>;
}

export interface WordDeps {
  read(node: FileNode): Promise<ByteSource>;
  put(key: string, bytes: Uint8Array): Promise<void>;
  target?: OpTarget;
  // the PDF copy, when asked for
  pdf?: (bytes: Uint8Array) => Promise<Uint8Array>;
}

export interface WordFilled extends OpResult {
  name?: string;
  unfilled?: string[];
  pdfError?: string;
}

// The toast after a fill.
export const wordToast = (r: WordFilled) => (r.unfilled?.length ? translate("tp.word.doneMissing", { count: r.unfilled.length }) : translate("tp.word.done", { name: r.name }));

export async function fillWordTemplate(s: AppState, i: FillWord, deps: WordDeps): Promise<WordFilled> {
  const node = (s.files as FileNode[]).find((n) => n.id === i.templateNodeId);
  if (!node || node.kind !== "file" || node.trashedAt) return { ok: false, reason: translate("tp.word.notFound") };
  const p = s.doraduza.find((x) => x.id === i.projectId) as Project | undefined;
  if (!p) return { ok: false, reason: translate("tp.err.noProject") };
  const project = { ...p, variables: p.variables.map((v) => (i.values?.[v.key] !== undefined ? { ...v, value: i.values[v.key] } : v)) };
  let filled;
  try {
    filled = await fillDocxOffPage(await deps.read(node), fillContextOf(s, project));
  } catch {
    return { ok: false, reason: translate("tp.word.failed") };
  }
  const key = `word:${Date.now().toString(36)}:${Math.random().toString(36).slice(2, 8)}`;
  await deps.put(key, filled.bytes);
  const r = runOp(addWordDocumentOp, { rootId: i.rootId, folderId: i.folderId, name: i.name, key, size: filled.bytes.length }, deps.target);
  if (!r.ok) return r;
  const out: WordFilled = { ok: true, name: r.name, unfilled: filled.unfilled };
  if (deps.pdf) {
    try {
      const pdf = await deps.pdf(filled.bytes);
      const pkey = `${key}:pdf`;
      await deps.put(pkey, pdf);
      runOp(addWordDocumentOp, { rootId: i.rootId, folderId: i.folderId, name: r.name!.replace(/\.docx$/i, ".pdf"), key: pkey, size: pdf.length }, deps.target);
    } catch (e) {
      out.pdfError = e instanceof Error ? e.message : String(e);
    }
  }
  return out;
}
