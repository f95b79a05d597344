// Office documents the page cannot lay out itself (OpenDocument, presentations, the older compound
// formats): the picture of the first page the file carries, read in the decode worker; without
// one, the text the content index reads from it (slides and sheets under their headings); without
// that, the plain properties and the way to the file's program as for any file without a preview.
import { platform } from "../frame/platform";
import { translate as t } from "../frame/texts/texte";
import { NothingToShow, TIME_BUDGET, decode } from "./budget";
import { refuseOverfull } from "./declared";
import { CAPS } from "./kinds";
import type { MarkdownSlices } from "./markdown";
import type { Section } from "./sections";
import { readAll, type PreviewFile } from "./source";
import { SlicesView } from "./TextView";
import { useLoaded, useObjectUrl } from "./useLoaded";
import type { KindProps } from "./kind";

const SLIDES = new Set(["pptx", "pptm", "ppsx", "potx", "odp", "otp"]);
const SHEETS = new Set(["ods", "ots"]);

export default function EmbeddedView(props: KindProps) {
  const { file, head, fail } = props;
  const picture = useLoaded(
    async (signal) => (await refuseOverfull(file, head, "pv.docEntries"), await decode<{ type: string; bytes: Uint8Array } | null>("embedded", await readAll(file, CAPS.embedded, signal), {}, TIME_BUDGET, undefined, signal)) ?? false,
    fail,
    [file.key],
  );
  const url = useObjectUrl(picture ? picture.bytes : null, picture ? picture.type : "image/png");
  if (picture === false) return <OfficeText {...props} />;
  if (!url) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <div className="pv-embedded" data-testid="pv-embedded">
      <img src={url} alt={file.name} onError={() => fail(new NothingToShow())} />
      <p className="pv-muted">{t("pv.embeddedPicture")}</p>
    </div>
  );
}

// The native side reads the file where it lies; bytes held here go there as a preview copy first.
async function localPath(file: PreviewFile): Promise<string | null> {
  if (file.path) return file.path;
  const copy = platform.files?.preview?.tempFile;
  if (!copy) return null;
  return (await copy(file.name, await readAll(file, CAPS.embedded))) as string;
}

function OfficeText({ file, ext, fail }: KindProps) {
  const heading = (n: number | undefined) => (n === undefined ? null : SLIDES.has(ext) ? t("pv.slide", { n }) : SHEETS.has(ext) ? t("pv.sheetNumber", { n }) : t("pv.page", { n }));
  const load = async (signal: AbortSignal) => {
    const read = platform.files?.preview?.officeText;
    const path = read ? await localPath(file) : null;
    if (!read || !path) throw new NothingToShow();
    const pages = (await read(path)) as { page?: number; text: string }[];
    if (!pages.some((p) => p.text.trim())) throw new NothingToShow();
    const sections: Section[] = pages.map((p) => ({ heading: heading(p.page), text: p.text }));
    return decode<MarkdownSlices>("sections", new Uint8Array(), { sections }, TIME_BUDGET, undefined, signal);
  };
  return <SlicesView file={file} fail={fail} load={load} css="h3{margin:16px 0 6px;font-size:15px;border-bottom:1px solid #d8d6ce}p{margin:0 0 4px;white-space:pre-wrap}" />;
}
