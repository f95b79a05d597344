// Fonts: sample lines in a face made from the file's bytes (never installed, gone with the page).
import { useEffect } from "react";
import { translate as t } from "../frame/texts/texte";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

let count = 0;

export default function FontView({ file, fail }: KindProps) {
  const face = useLoaded(
    async (signal) => {
      const bytes = await readAll(file, CAPS.font, signal);
      const f = new FontFace(`pv-font-${++count}`, bytes.slice().buffer);
      await f.load();
      document.fonts.add(f);
      return f;
    },
    fail,
    [file.key],
  );
  useEffect(() => () => void (face && document.fonts.delete(face)), [face]);
  if (!face) return <div className="pv-status">{t("pv.loading")}</div>;
  const family = `"${face.family}"`;
  return (
    <div className="pv-font" style={{ fontFamily: family }} data-testid="pv-font">
      <p style={{ fontSize: 40 }}>{t("pv.fontShort")}</p>
      {[14, 20, 28, 36].map((s) => (
        <p key={s} style={{ fontSize: s }}>{t("pv.fontSample")}</p>
      ))}
      <p style={{ fontSize: 18 }}>{t("pv.fontAlphabet")}</p>
    </div>
  );
}
