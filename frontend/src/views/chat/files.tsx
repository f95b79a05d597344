// The composer's attachments: files from the computer go up to OneDrive at once (progress, a
// failure with its reason and another try), files from project storage are references already;
// the list of an unsent message is kept on this device, 250 ms after its last change.
import { Paperclip, RotateCcw, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { appLog } from "../../frame/log";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { getMode, uid } from "../../state/store";
import { graphTransport } from "../../sync/graph/boot";
import { DRAFT_FILES_DELAY, type Attachment } from "../../model/chat/records";
import { draftFiles, keepDraftFiles, uploadChatFile } from "../../model/chat/uploads";
import { useTrailingWrite } from "./trailing";

type Upload = { done: number; total: number } | { error: string };

export interface ComposerFiles {
  files: Attachment[];
  uploads: Record<string, Upload>;
  add(list: Attachment[]): void;
  addLocal(list: File[]): void;
  remove(id: string): void;
  retry(id: string): void;
  clear(): void;
  // what keeps the message from being sent, as a text
  blocker(): string | null;
}

// The test mode's screen tour shows a composer in the midst of its uploads.
let staged: { channelId: string; files: Attachment[]; uploads: Record<string, Upload> } | null = null;
export const stageComposerFiles = (s: typeof staged) => void (staged = s);

export function useComposerFiles(channelId: string): ComposerFiles {
  const stage = staged?.channelId === channelId ? staged : null;
  const [files, setFiles] = useState<Attachment[]>(() => stage?.files ?? draftFiles(localStorage, channelId));
  const [uploads, setUploads] = useState<Record<string, Upload>>(() => stage?.uploads ?? {});
  const sources = useRef(new Map<string, File>());
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  // only what went up (or needs no upload) outlives the composer
  const kept = files.filter((f) => !uploads[f.id]);
  const keptText = JSON.stringify(kept);
  useTrailingWrite(() => keepDraftFiles(localStorage, channelId, JSON.parse(keptText)), DRAFT_FILES_DELAY, [channelId, keptText]);

  const setUpload = (id: string, u: Upload | null) =>
    live.current &&
    setUploads((all) => {
      const next = { ...all };
      if (u) next[id] = u;
      else delete next[id];
      return next;
    });

  const start = (id: string, file: File) => {
    const graph = graphTransport();
    if (!graph) return;
    setUpload(id, { done: 0, total: file.size });
    void (async () => {
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const a = await uploadChatFile(graph, { name: file.name, type: file.type, bytes }, id, (done, total) => setUpload(id, { done, total }));
        sources.current.delete(id);
        if (!live.current) return;
        setFiles((list) => list.map((f) => (f.id === id ? a : f)));
        setUpload(id, null);
      } catch (e) {
        const error = e instanceof Error ? e.message : String(e);
        appLog("warn", "chat", `Datei nicht hochgeladen: ${file.name}: ${error}`);
        setUpload(id, { error });
        toast(t("chat.uploadFailed", { name: file.name, error }));
      }
    })();
  };

  return {
    files,
    uploads,
    add: (list) => setFiles((cur) => [...cur, ...list]),
    addLocal(list) {
      // without Microsoft 365 (demo, local) the message keeps the names alone
      const upload = getMode() === "real" && !!graphTransport();
      const made = list.map((f) => ({ id: uid("att"), name: f.name, size: f.size, ...(f.type ? { mime: f.type } : {}) }));
      setFiles((cur) => [...cur, ...made]);
      if (!upload) return;
      made.forEach((a, i) => {
        sources.current.set(a.id, list[i]);
        start(a.id, list[i]);
      });
    },
    remove(id) {
      sources.current.delete(id);
      setUpload(id, null);
      setFiles((cur) => cur.filter((f) => f.id !== id));
    },
    retry(id) {
      const file = sources.current.get(id);
      if (file) start(id, file);
    },
    clear() {
      sources.current.clear();
      setUploads({});
      setFiles([]);
      keepDraftFiles(localStorage, channelId, []);
    },
    blocker() {
      const states = Object.values(uploads);
      if (states.some((u) => "error" in u)) return t("chat.removeFailedUpload");
      if (states.length) return t("chat.stillUploading");
      return null;
    },
  };
}

export function FileChips({ c }: { c: ComposerFiles }) {
  if (!c.files.length) return null;
  return (
    <div className="chat-atts" data-testid="chat-composer-files">
      {c.files.map((f) => {
        const u = c.uploads[f.id];
        const failed = u && "error" in u;
        const share = u && !failed ? (u.total ? Math.round((100 * u.done) / u.total) : 0) : 100;
        return (
          <span key={f.id} className={`chat-att${u ? (failed ? " failed" : " uploading") : ""}`} data-testid="chat-file" data-state={u ? (failed ? "error" : "uploading") : "ready"} title={failed ? t("chat.uploadFailed", { name: f.name, error: u.error }) : undefined}>
            <Paperclip size={12} /> {f.name}
            {u && !failed && (
              <>
                <span className="chat-upload-bar" role="progressbar" aria-valuenow={share} aria-valuemin={0} aria-valuemax={100} aria-label={t("chat.uploading", { percent: share })}>
                  <span style={{ width: `${share}%` }} />
                </span>
                <span className="hint">{t("chat.uploading", { percent: share })}</span>
              </>
            )}
            {failed && (
              <>
                <span className="chat-upload-error">{t("chat.notUploaded")}</span>
                <button className="chat-act" aria-label={t("chat.uploadAgain")} title={t("chat.uploadAgain")} onClick={() => c.retry(f.id)}>
                  <RotateCcw size={11} />
                </button>
              </>
            )}
            <button className="chat-act" aria-label={t("chat.removeFile")} onClick={() => c.remove(f.id)}>
              <X size={11} />
            </button>
          </span>
        );
      })}
    </div>
  );
}
