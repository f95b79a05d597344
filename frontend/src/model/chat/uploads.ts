// Files from the computer attached in the composer: uploaded into the sender's OneDrive folder
// for chat files and sent as references; the attachments of unsent messages per channel, kept on
// this device.
import type { GraphHttp } from "../../sync/graph/http";
import { uploadToMyDrive } from "../../sync/graph/storage";
import { DRAFT_FILES_KEY, type Attachment } from "./records";

// where Teams itself keeps the files sent in chats
export const CHAT_FILES_FOLDER = "Microsoft Teams Chat Files";

export async function uploadChatFile(graph: GraphHttp, file: { name: string; type?: string; bytes: Uint8Array }, id: string, onProgress?: (done: number, total: number) => void): Promise<Attachment> {
  const item = await uploadToMyDrive(graph, CHAT_FILES_FOLDER, file.name, file.bytes, onProgress);
  const url = typeof item?.webUrl === "string" && /^https?:\/\//i.test(item.webUrl) ? item.webUrl : "";
  if (!item?.id || !url) throw new Error(`PUT /upload: ${JSON.stringify(item?.id ?? null)}`);
  return {
    id,
    name: String(item.name ?? file.name),
    size: file.bytes.length,
    ...(file.type ? { mime: file.type } : {}),
    driveId: String(item.parentReference?.driveId ?? ""),
    itemId: String(item.id),
    url,
    ...(item.eTag ? { etag: String(item.eTag) } : {}),
  };
}

type Kept = Record<string, Attachment[]>;

function readAll(storage: Pick<Storage, "getItem">): Kept {
  try {
    const v = JSON.parse(storage.getItem(DRAFT_FILES_KEY) ?? "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function draftFiles(storage: Pick<Storage, "getItem">, channelId: string): Attachment[] {
  const list = readAll(storage)[channelId];
  return Array.isArray(list) ? list.filter((a) => a && typeof a.id === "string" && typeof a.name === "string") : [];
}

export function keepDraftFiles(storage: Pick<Storage, "getItem" | "setItem">, channelId: string, files: Attachment[]): void {
  const all = readAll(storage);
  if (files.length) all[channelId] = files;
  else delete all[channelId];
  try {
    storage.setItem(DRAFT_FILES_KEY, JSON.stringify(all));
  } catch {
    // a full storage keeps the files only while the composer is open
  }
}
