// Office documents the page cannot lay out itself (OpenDocument, presentations, the older compound
// formats): the picture of the first page the file carries, read in the decode worker; without
// one, the plain properties and the way to the file's program as for any file without a preview.
import { translate as t } from "../frame/texts/texte";
import { NothingToShow, decode } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded, useObjectUrl } from "./useLoaded";
import type { KindProps } from "./kind";

export default function EmbeddedView({ file, fail }: KindProps) {
  const picture = useLoaded(
    async () => {
      const p = await decode<{ type: string; bytes: Uint8Array } | null>("embedded", await readAll(file, CAPS.embedded));
      if (!p) throw new NothingToShow();
      return p;
    },
    fail,
    [file.key],
  );
  const url = useObjectUrl(picture?.bytes ?? null, picture?.type ?? "image/png");
  if (!url) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <div className="pv-embedded" data-testid="pv-embedded">
      <img src={url} alt={file.name} onError={() => fail(new NothingToShow())} />
      <p className="pv-muted">{t("pv.embeddedPicture")}</p>
    </div>
  );
}
