// Audio and video in the web view's own player, for the formats it says it plays.
import { translate as t } from "../frame/texts/texte";
import { NoPreview } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded, useObjectUrl } from "./useLoaded";
import type { KindProps } from "./kind";

const TYPES: Record<string, string> = {
  mp3: "audio/mpeg", wav: "audio/wav", ogg: "audio/ogg", oga: "audio/ogg", opus: "audio/ogg; codecs=opus", flac: "audio/flac",
  m4a: "audio/mp4", aac: "audio/aac", mp4: "video/mp4", m4v: "video/mp4", webm: "video/webm", ogv: "video/ogg", mov: "video/quicktime",
};

export default function MediaView({ file, ext, fail }: KindProps) {
  const type = TYPES[ext] ?? "";
  const video = type.startsWith("video/");
  const bytes = useLoaded(
    async (signal) => {
      if (!document.createElement(video ? "video" : "audio").canPlayType(type)) throw new NoPreview(`cannot play ${type}`);
      return readAll(file, CAPS.media, signal);
    },
    fail,
    [file.key],
  );
  const url = useObjectUrl(bytes, type.split(";")[0]);
  if (!url) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <div className="pv-media">
      {video ? <video src={url} controls data-testid="pv-media" onError={() => fail(new NoPreview("media error"))} /> : <audio src={url} controls data-testid="pv-media" onError={() => fail(new NoPreview("media error"))} />}
    </div>
  );
}
