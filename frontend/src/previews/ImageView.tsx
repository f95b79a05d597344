// Pictures the web view decodes itself (SVG included, always as an image: scripts in it never run),
// refused before decoding when the header states more pixels than the page should hold.
import { translate as t } from "../frame/texts/texte";
import { CAPS, MAX_PIXELS, pictureSize } from "./kinds";
import { readAll, TooLarge } from "./source";
import { useLoaded, useObjectUrl } from "./useLoaded";
import type { KindProps } from "./kind";

const TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp",
  bmp: "image/bmp", avif: "image/avif", ico: "image/x-icon", svg: "image/svg+xml",
};

export default function ImageView({ file, head, ext, fail }: KindProps) {
  const size = pictureSize(head);
  const bytes = useLoaded(
    async (signal) => {
      if (size && size[0] * size[1] > MAX_PIXELS) throw new TooLarge();
      return readAll(file, CAPS.image, signal);
    },
    fail,
    [file.key],
  );
  const url = useObjectUrl(bytes, TYPES[ext] ?? "image/png");
  if (!url) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <div className="pv-image">
      <img src={url} alt={file.name} data-testid="pv-image" onError={() => fail(new Error("image did not decode"))} />
    </div>
  );
}
