// Archives (zip, tar, tar.gz, tar.zst): the listing from the decode worker within the zip-bomb
// budgets; a member opens in its own preview, unpacked with its own cap.
import { File as FileIcon, Folder } from "lucide-react";
import { translate as t } from "../frame/texts/texte";
import { decode } from "./budget";
import { formatBytes, type KindProps } from "./kind";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import { Name } from "../frame/bidi";

interface Entry {
  name: string;
  size: number;
  dir: boolean;
}

export default function ArchiveView({ file, fail, openInner }: KindProps) {
  const got = useLoaded(
    async (signal) => {
      const bytes = await readAll(file, CAPS.archive, signal);
      return { bytes, entries: await decode<Entry[]>("archive", bytes) };
    },
    fail,
    [file.key],
  );
  if (!got) return <div className="pv-status">{t("pv.loading")}</div>;
  const files = got.entries.filter((e) => !e.dir);
  const open = (e: Entry) =>
    void decode<Uint8Array>("member", got.bytes, { name: e.name }).then(
      (bytes) => openInner?.({ key: `${file.key}!${e.name}`, name: e.name.split("/").pop() || e.name, bytes, size: bytes.length }),
      fail,
    );
  return (
    <>
      <div className="pv-bar">
        <span className="pv-muted">{t("pv.entries", { count: got.entries.length })}</span>
      </div>
      <div className="pv-scroll">
        <ul className="pv-list" data-testid="pv-archive">
          {got.entries.slice(0, 5000).map((e) => (
            <li key={e.name}>
              {e.dir ? <Folder size={14} aria-hidden /> : <FileIcon size={14} aria-hidden />}
              {e.dir ? <span><Name name={e.name} /></span> : <button onClick={() => open(e)}><Name name={e.name} /></button>}
              {!e.dir && <span className="size">{formatBytes(e.size)}</span>}
            </li>
          ))}
        </ul>
        {files.length === 0 && <p className="pv-status">{t("pv.entries", { count: 0 })}</p>}
      </div>
    </>
  );
}
