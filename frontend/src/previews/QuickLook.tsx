// Quick look: one file of the shown ones, full window; Left and Right go through the files,
// Escape or Space closes; Enter asks for the full view.
import { ArrowLeft, ChevronLeft, ChevronRight, X } from "lucide-react";
import { useEffect, useRef } from "react";
import { translate as t, useLanguage } from "../frame/texts/texte";
import { PreviewBody, OpenWith } from "./Body";
import { useInnerStack } from "./Pane";
import type { PreviewFile, Spot } from "./source";
import { Name, visibleControls } from "../frame/bidi";
import { useFocusTrap } from "../frame/primitives/primitives";

export interface QuickLookProps {
  files: PreviewFile[];
  index: number;
  onIndex: (i: number) => void;
  onClose: () => void;
  onFullView?: (f: PreviewFile) => void;
  /** A content-search hit to show in the file at `index`. */
  spot?: Spot;
}

export function QuickLook({ files, index, onIndex, onClose, onFullView, spot }: QuickLookProps) {
  useLanguage();
  const file = files[index] ?? null;
  const { shown, push, back } = useInnerStack(file);
  const box = useRef<HTMLDivElement>(null);
  const opener = useRef<Element | null>(null);
  useEffect(() => {
    opener.current = document.activeElement;
    box.current?.focus();
    return () => (opener.current as HTMLElement | null)?.focus?.();
  }, []);
  const go = (d: number) => files.length && onIndex((index + d + files.length) % files.length);
  const trapTab = useFocusTrap(box);
  const onKey = (e: React.KeyboardEvent) => {
    trapTab(e);
    const inField = (e.target as HTMLElement).closest("input, textarea, select");
    if (e.key === "Escape" || (e.key === " " && !inField)) (e.preventDefault(), onClose());
    else if (inField) return;
    else if (e.key === "ArrowRight" || e.key === "ArrowDown") (e.preventDefault(), go(1));
    else if (e.key === "ArrowLeft" || e.key === "ArrowUp") (e.preventDefault(), go(-1));
    else if (e.key === "Enter" && onFullView && shown) (e.preventDefault(), onFullView(shown));
  };
  if (!file || !shown) return null;
  return (
    <div className="pv-quick" role="dialog" aria-modal="true" aria-label={t("pv.quickLook")} tabIndex={-1} ref={box} onKeyDown={onKey} data-testid="pv-quick">
      <header className="pv-head">
        {back && (
          <button className="icon-btn" aria-label={t("pv.back")} data-tip={t("pv.back")} onClick={back}>
            <ArrowLeft size={16} aria-hidden />
          </button>
        )}
        <button className="icon-btn" aria-label={t("pv.previous")} data-tip={t("pv.previous")} onClick={() => go(-1)} disabled={files.length < 2}>
          <ChevronLeft size={18} aria-hidden />
        </button>
        <span className="pv-pos">{t("pv.position", { n: index + 1, count: files.length })}</span>
        <button className="icon-btn" aria-label={t("pv.next")} data-tip={t("pv.next")} onClick={() => go(1)} disabled={files.length < 2}>
          <ChevronRight size={18} aria-hidden />
        </button>
        <h3 title={visibleControls(shown.name)}><Name name={shown.name} /></h3>
        <OpenWith file={shown} />
        <button className="icon-btn" aria-label={t("pv.close")} data-tip={t("pv.close")} onClick={onClose}>
          <X size={18} aria-hidden />
        </button>
      </header>
      <PreviewBody key={shown.key} file={shown} spot={shown === file ? spot : undefined} openInner={push} openWith={false} />
    </div>
  );
}
