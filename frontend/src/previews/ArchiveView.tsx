// Archives (zip, tar, tar.gz, tar.zst): the listing from the decode worker within the zip-bomb
// budgets, shown as a virtual list; a member opens in its own preview, unpacked with its own cap.
// A zip that declares more entries than a listing holds is refused before it is read.
import { useVirtualizer } from "@tanstack/react-virtual";
import { File as FileIcon, Folder } from "lucide-react";
import { useRef } from "react";
import { translate as t } from "../frame/texts/texte";
import { laidOutRect } from "../frame/virtual";
import { decode } from "./budget";
import { refuseOverfull } from "./declared";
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

const ROW = 24;
const LIST_RECT = { width: 600, height: 600 };

export default function ArchiveView({ file, head, fail, openInner }: KindProps) {
  const got = useLoaded(
    async (signal) => {
      await refuseOverfull(file, head);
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
