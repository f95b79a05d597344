// The keyboard shortcut help: the groups of the shortcut table as key caps and texts.
import { Fragment } from "react";

import { Dialog } from "../frame/primitives/primitives";
import { platform } from "../frame/platform";
import { windowBinding, windowsSupported } from "../frame/route";
import { translate as t } from "../frame/texts/texte";
import { closeDialog } from "../frame/ui";
import { isSeparator, keyLabel, shortcutGroups } from "./shortcuts";
import "./texts";

const apple = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);

export default function ShortcutsDialog() {
  const windows = !windowBinding() && windowsSupported(platform.kind, platform.caps.mobile);
  return (
    <Dialog title={t("shell.keyboardShortcuts")} width={760} onClose={closeDialog} closeLabel={t("common.close")}>
      <div className="shortcut-groups" data-testid="shortcuts">
        {shortcutGroups(windows).map((g) => (
          <section key={g.title} className="shortcut-group">
            <h3>{t(g.title)}</h3>
            <dl>
              {g.items.map((s, i) => (
                <Fragment key={i}>
                  <dt>
                    {s.keys.map((alt, j) => (
                      <Fragment key={j}>
                        {j > 0 && <span className="shortcut-or">·</span>}
                        {alt.map((tok, n) => (isSeparator(tok) ? <span key={n}>{tok}</span> : <kbd key={n}>{keyLabel(tok, apple)}</kbd>))}
                      </Fragment>
                    ))}
                  </dt>
                  <dd>{t(s.text)}</dd>
                </Fragment>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </Dialog>
  );
}
