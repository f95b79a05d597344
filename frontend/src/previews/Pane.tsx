// The preview pane beside a file list; a file inside the shown one (archive member, attachment)
// opens in the pane with a way back.
import { ArrowLeft } from "lucide-react";
import { useEffect, useState } from "react";
import { translate as t, useLanguage } from "../frame/texts/texte";
import { PreviewBody } from "./Body";
import type { PreviewFile, Spot } from "./source";
import { Name, visibleControls } from "../frame/bidi";

export function useInnerStack(file: PreviewFile | null) {
  const [stack, setStack] = useState<PreviewFile[]>([]);
  useEffect(() => setStack([]), [file?.key]);
  const shown = stack.length ? stack[stack.length - 1] : file;
  return {
    shown,
    push: (f: PreviewFile) => setStack((s) => [...s, f]),
    back: stack.length ? () => setStack((s) => s.slice(0, -1)) : null,
  };
}

export function PreviewPane({ file, spot }: { file: PreviewFile | null; spot?: Spot }) {
  useLanguage();
  const { shown, push, back } = useInnerStack(file);
  return (
    <section className="pv-pane" aria-label={shown?.name ?? t("pv.select")} data-testid="pv-pane">
      {!shown ? (
        <p className="pv-status">{t("pv.select")}</p>
      ) : (
        <>
          <header className="pv-head">
            {back && (
              <button className="icon-btn" aria-label={t("pv.back")} data-tip={t("pv.back")} onClick={back}>
                <ArrowLeft size={16} aria-hidden />
              </button>
            )}
            <h3 title={visibleControls(shown.name)}><Name name={shown.name} /></h3>
          </header>
          <PreviewBody key={shown.key} file={shown} spot={shown === file ? spot : undefined} openInner={push} />
        </>
      )}
    </section>
  );
}
