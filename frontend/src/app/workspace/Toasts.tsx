// The toast area and the toasts of loud notices.
import { X } from "lucide-react";
import { useEffect } from "react";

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
  return (
    <div
      className="toasts"
      aria-live="polite"
      onPointerEnter={() => holdToasts(true)}
      onPointerLeave={() => holdToasts(false)}
      onFocus={() => holdToasts(true)}
      onBlur={() => holdToasts(false)}
    >
      {toasts.map((x) => (
        <div key={x.id} className="toast" data-testid="toast">
          <span className="toast-text">{x.text}</span>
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
