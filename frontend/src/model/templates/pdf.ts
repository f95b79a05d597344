// A PDF copy of a Word document through OneDrive: upload to a temporary item, download it in PDF
// form, and always remove the temporary item.
import type { GraphHttp } from "../../sync/graph";

const b64 = (bytes: Uint8Array) => {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
};
const unb64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
const rnd = () => Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");

export async function docxToPdf(graph: GraphHttp, bytes: Uint8Array, now = Date.now()): Promise<Uint8Array> {
  const up = await graph.request({
    method: "PUT",
    path: `/me/drive/root:/.tolvenar/tmp/${now.toString(36)}-${rnd()}.docx:/content`,
    bodyBase64: b64(bytes),
    contentType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  });
  if (up.status >= 300) throw new Error(`upload ${up.status}`);
  const id = String(up.body?.id ?? "");
  try {
    const got = await graph.request({ path: `/me/drive/items/${encodeURIComponent(id)}/content?format=pdf`, responseType: "base64" });
    if (got.status >= 300) throw new Error(`convert ${got.status}`);
    return unb64(String(got.body ?? ""));
  } finally {
    await graph.request({ method: "DELETE", path: `/me/drive/items/${encodeURIComponent(id)}` }).catch(() => undefined);
  }
}
