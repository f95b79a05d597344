// The account dialogs: switching to another account, signing out (keep or wipe), and restoring
// an earlier account's data. Each answers its caller's question through `resolve`.
import { Dialog } from "../../frame/primitives/primitives";
import { currentLanguage, translate as t } from "../../frame/texts/texte";
import { closeDialog, type DialogRequest } from "../../frame/ui";

function answer<T>(request: DialogRequest, value: T): void {
  closeDialog();
  (request.resolve as ((v: T) => void) | undefined)?.(value);
}

export function SwitchDialog({ request }: { request: DialogRequest }) {
  const from = String(request.from ?? "");
  const to = String(request.to ?? "");
  const pending = Number(request.pending ?? 0);
  const footer = (
    <>
      <button className="btn ghost" onClick={() => answer(request, false)} data-testid="switch-stay">
        {t("einr.switch.stay", { from })}
      </button>
      <button className="btn danger" onClick={() => answer(request, true)} data-testid="switch-go">
        {t("einr.switch.go", { to })}
      </button>
    </>
  );
  return (
    <Dialog title={t("einr.switch.title")} width={480} onClose={() => answer(request, false)} closeLabel={t("common.close")} footer={footer}>
      <p>{t("einr.switch.body", { from, to })}</p>
      {pending > 0 && <p className="signin-error">{t("einr.switch.pending", { count: pending, from })}</p>}
    </Dialog>
  );
}

export function SignOutDialog({ request }: { request: DialogRequest }) {
  const pending = Number(request.pending ?? 0);
  const footer = (
    <>
      <button className="btn ghost" onClick={() => answer(request, null)}>
        {t("common.cancel")}
      </button>
      <button className="btn danger" onClick={() => answer(request, "wipe")} data-testid="signout-wipe">
        {t("anm.signout.wipe")}
      </button>
      <button className="btn primary" onClick={() => answer(request, "keep")} data-testid="signout-keep">
        {t("anm.signout.keep")}
      </button>
    </>
  );
  return (
    <Dialog title={t("anm.signout.title")} width={480} onClose={() => answer(request, null)} closeLabel={t("common.close")} footer={footer}>
      <p>{t("anm.signout.body", { email: String(request.email ?? "") })}</p>
      {pending > 0 && <p className="signin-error">{t("anm.signout.pending", { count: pending })}</p>}
    </Dialog>
  );
}

export function RestoreDialog({ request }: { request: DialogRequest }) {
  const at = new Date(String(request.at ?? "")).toLocaleString(currentLanguage(), { dateStyle: "medium", timeStyle: "short" });
  const footer = (
    <>
      <button className="btn ghost" onClick={() => answer(request, false)} data-testid="restore-fresh">
        {t("anm.restore.fresh")}
      </button>
      <button className="btn primary" onClick={() => answer(request, true)} data-testid="restore-yes">
        {t("anm.restore.restore")}
      </button>
    </>
  );
  return (
    <Dialog title={t("anm.restore.title")} width={480} onClose={() => answer(request, false)} closeLabel={t("common.close")} footer={footer}>
      <p>{t("anm.restore.body", { email: String(request.email ?? ""), at })}</p>
      {Number(request.pending ?? 0) > 0 && <p>{t("anm.restore.pending", { count: Number(request.pending) })}</p>}
    </Dialog>
  );
}
