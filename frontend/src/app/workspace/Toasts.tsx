// The toast area and the toasts of loud notices.
import { X } from "lucide-react";
import { useEffect, useRef } from "react";

import { shownLine } from "../../frame/bidi";
import { IconButton } from "../../frame/primitives/primitives";
import { translate as t } from "../../frame/texts/texte";
import { dismissToast, holdToasts, runToastAction, useUIValue } from "../../frame/ui";
import { onLaut } from "../../frame/notices/hinweise";

export function Toasts() {
  const toasts = useUIValue("toasts");
  useEffect(
    () =>
      onLaut((h) => {
        void import("../../frame/notices/Hinweis").then((m) => m.hinweisToast(h));
      }),
    [],
  );
  // Expiry waits while the pointer or the focus is inside. A toast removed under the pointer or
  // with the focus in it sends neither a leave nor a blur: the hold is worked out again from what
  // is still there, else every later toast would stay.
  const area = useRef<HTMLDivElement>(null);
  const pointer = useRef(false);
  const holdIf = (focusInside: boolean) => holdToasts(toasts.length > 0 && (pointer.current || focusInside));
  useEffect(() => {
    if (!toasts.length) pointer.current = false;
    holdIf(!!area.current?.contains(document.activeElement));
  }, [toasts]);
  return (
    <div
      ref={area}
      className="toasts"
      aria-live="polite"
      onPointerEnter={() => ((pointer.current = true), holdIf(true))}
      onPointerLeave={() => ((pointer.current = false), holdIf(!!area.current?.contains(document.activeElement)))}
      onFocus={() => holdIf(true)}
      onBlur={(e) => holdIf(!!area.current?.contains(e.relatedTarget as Node | null))}
    >
      {toasts.map((x) => (
        <div key={x.id} className="toast" data-testid="toast">
          <span className="toast-text">{shownLine(x.text)}</span>
          {x.action && (
            <button className="btn ghost" onClick={() => runToastAction(x.id, x.action!)}>
              {x.action.label}
            </button>
          )}
          {x.second && (
            <button className="btn ghost" onClick={() => runToastAction(x.id, x.second!)}>
              {x.second.label}
            </button>
          )}
          <IconButton label={t("common.close")} onClick={() => dismissToast(x.id)}>
            <X size={16} aria-hidden />
          </IconButton>
        </div>
      ))}
    </div>
  );
}
