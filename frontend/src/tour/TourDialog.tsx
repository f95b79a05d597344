// The tour dialog: the chapter's clip, title, text and where to change it; a numbered side list
// on wide layouts, dots on phones; arrow keys, back and next, skip and done.
import { Check, GraduationCap } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";

import { Dialog } from "../frame/primitives/primitives";
import { translate as t } from "../frame/texts/texte";
import { closeDialog, type DialogRequest } from "../frame/ui";
import { getState, useSelect } from "../state/store";
import { firstRunOf } from "../signin/firstrun";
import TourMedia from "./TourMedia";
import { arrowTarget, chapterContent, ensureRecord, finishTheTour, moveToChapter, shownChapter, skipTheTour, tourChapters } from "./tour";
import "./tour.css";

// The phone form also where the screen tour asks for it inside a phone-sized frame.
export const tourForm: { phone: boolean | null } = { phone: null };
const NARROW = "(max-width: 760px)";
function useNarrow(): boolean {
  const media = typeof matchMedia === "function" ? matchMedia(NARROW) : null;
  const narrow = useSyncExternalStore(
    (cb) => {
      media?.addEventListener("change", cb);
      return () => media?.removeEventListener("change", cb);
    },
    () => media?.matches ?? false,
  );
  return tourForm.phone ?? narrow;
}

export default function TourDialog({ request }: { request: DialogRequest }) {
  const asked = typeof request.chapter === "string" ? request.chapter : null;
  const list = useSelect((s) => tourChapters(s).join(",")).split(",").filter(Boolean);
  const current = useSelect((s) => shownChapter(s, asked));
  const seen = useSelect((s) => firstRunOf(s)?.tour?.seen ?? []);
  const content = useSelect((s) => (current ? chapterContent(s, current) : null));
  const narrow = useNarrow();
  const at = current ? list.indexOf(current) : -1;

  // Opening makes sure a record exists and records the shown chapter.
  useEffect(() => {
    ensureRecord();
    const shown = shownChapter(getState(), asked);
    if (shown && firstRunOf(getState())?.tour?.chapter !== shown) moveToChapter(shown);
  }, []);

  const keysFor = useMemo(() => ({ list, at }), [list.join(","), at]);
  // before paint: a key pressed as soon as the dialog shows must not be lost
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const to = arrowTarget(e.key, e.target, keysFor.list, keysFor.at);
      if (!to) return;
      e.preventDefault();
      moveToChapter(to);
      // the ring goes along with the chapter where it stood on the chapters' list
      const side = (e.target as Element | null)?.closest?.(".tour-side");
      if (side) [...side.querySelectorAll<HTMLElement>("button[data-chapter]")].find((b) => b.dataset.chapter === to)?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [keysFor]);

  if (!current || !content) return null;
  const last = at === list.length - 1;
  const footer = (
    <>
      <button className="btn ghost" onClick={() => (closeDialog(), skipTheTour("firstRun.skip"))} data-testid="tour-skip">
        {t("firstRun.skip")}
      </button>
      <div className="spacer" />
      <span className="tour-of" data-testid="tour-of">
        {t("tour.of", { n: at + 1, count: list.length })}
      </span>
      <button className="btn ghost" disabled={at <= 0} onClick={() => moveToChapter(list[at - 1])}>
        {t("common.back")}
      </button>
      {last ? (
        <button className="btn primary" onClick={() => (finishTheTour(), closeDialog())} data-testid="tour-finish">
          {t("firstRun.finish")}
        </button>
      ) : (
        <button className="btn primary" onClick={() => moveToChapter(list[at + 1])} data-testid="tour-next">
          {t("common.next")}
        </button>
      )}
    </>
  );
  return (
    <Dialog
      title={t("tour.title")}
      icon={<GraduationCap size={18} aria-hidden />}
      width={940}
      className={narrow ? "tour-dialog narrow" : "tour-dialog"}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={footer}
    >
      <div className="tour-layout" data-testid="tour" data-chapter={current}>
        {!narrow && (
          <nav className="tour-side" aria-label={t("tour.chapters")}>
            <ol>
              {list.map((id, i) => {
                const done = id !== current && seen.includes(id);
                return (
                  <li key={id}>
                    <button
                      className={id === current ? "current" : done ? "seen" : undefined}
                      aria-current={id === current ? "step" : undefined}
                      data-chapter={id}
                      onClick={() => moveToChapter(id)}
                    >
                      <span className="tour-num">{done ? <Check size={14} aria-label={t("tour.seen")} /> : i + 1}</span>
                      <span>{chapterContent(getState(), id).title}</span>
                    </button>
                  </li>
                );
              })}
            </ol>
          </nav>
        )}
        <div className="tour-main">
          <TourMedia id={current} label={content.title} />
          {narrow && (
            <div className="tour-dots" aria-hidden>
              {list.map((id) => (
                <i key={id} className={id === current ? "current" : seen.includes(id) ? "seen" : undefined} />
              ))}
            </div>
          )}
          <h3>{content.title}</h3>
          <p>{content.text}</p>
          {content.change && <p className="tour-where">{t("tour.change", { where: content.change })}</p>}
        </div>
      </div>
    </Dialog>
  );
}
