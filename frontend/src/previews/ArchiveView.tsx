// Archives (zip, tar, tar.gz, tar.zst): the listing from the decode worker within the zip-bomb
// budgets, shown as a virtual list; a member opens in its own preview, unpacked with its own cap.
// A zip's declared entries are read from its end before the file is read whole.
import { useVirtualizer } from "@tanstack/react-virtual";
import { File as FileIcon, Folder } from "lucide-react";
import { useRef } from "react";
import { translate as t } from "../frame/texts/texte";
import { laidOutRect } from "../frame/virtual";
import { OverBudget, decode } from "./budget";
import { ARCHIVE, ZIP_TAIL, declaredEntries } from "./decoders";
import { formatBytes, type KindProps } from "./kind";
import { CAPS } from "./kinds";
import { readAll, readRange } from "./source";
import { useLoaded } from "./useLoaded";
import { Name } from "../frame/bidi";

interface Entry {
  name: string;
  size: number;
  dir: boolean;
}

const ROW = 24;
const LIST_RECT = { width: 600, height: 600 };

// A zip that declares more entries than a listing holds is refused from its last bytes.
async function checkDeclared(file: KindProps["file"], head: Uint8Array) {
  const size = file.size ?? 0;
  if (head[0] !== 0x50 || head[1] !== 0x4b || size <= ZIP_TAIL) return;
  const count = declaredEntries(await readRange(file, size - ZIP_TAIL, ZIP_TAIL), size - ZIP_TAIL);
  if (count !== null && count > ARCHIVE.entries) throw new OverBudget({ key: "pv.bombEntries", args: { max: ARCHIVE.entries } });
}

export default function ArchiveView({ file, head, fail, openInner }: KindProps) {
  const got = useLoaded(
    async (signal) => {
      await checkDeclared(file, head);
      const bytes = await readAll(file, CAPS.archive, signal);
      return { bytes, entries: await decode<Entry[]>("archive", bytes) };
    },
    fail,
    [file.key],
  );
  const scroller = useRef<HTMLDivElement>(null);
  const entries = got?.entries ?? [];
  const v = useVirtualizer({ count: entries.length, getScrollElement: () => scroller.current, estimateSize: () => ROW, overscan: 10, initialRect: LIST_RECT, observeElementRect: laidOutRect() });
  if (!got) return <div className="pv-status">{t("pv.loading")}</div>;
  const open = (e: Entry) =>
    void decode<Uint8Array>("member", got.bytes, { name: e.name }).then(
      (bytes) => openInner?.({ key: `${file.key}!${e.name}`, name: e.name.split("/").pop() || e.name, bytes, size: bytes.length }),
      fail,
    );
  return (
    <>
      <div className="pv-bar">
        <span className="pv-muted">{t("pv.entries", { count: entries.length })}</span>
      </div>
      <div className="pv-scroll" ref={scroller}>
        <ul className="pv-list" data-testid="pv-archive" style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((row) => {
            const e = entries[row.index];
            return (
              <li key={row.key} style={{ position: "absolute", top: 0, left: 0, right: 0, height: ROW, transform: `translateY(${row.start}px)` }}>
                {e.dir ? <Folder size={14} aria-hidden /> : <FileIcon size={14} aria-hidden />}
                {e.dir ? <span><Name name={e.name} /></span> : <button onClick={() => open(e)}><Name name={e.name} /></button>}
                {!e.dir && <span className="size">{formatBytes(e.size)}</span>}
              </li>
            );
          })}
        </ul>
      </div>
    </>
  );
}
