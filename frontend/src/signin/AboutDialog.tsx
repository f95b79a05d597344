// The about dialog: version and updates, and the licences of every package the app contains.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useMemo, useState } from "react";

import { Dialog } from "../frame/primitives/primitives";
import { platform } from "../frame/platform";
import { translate as t } from "../frame/texts/texte";
import { closeDialog } from "../frame/ui";
import { filterLicences, loadLicences, webAddress, type LicenceList, type LicencePackage } from "./licences";
import { reportShown } from "./e2e";
import { UpdateSection } from "./UpdateSection";
import type { DialogRequest } from "../frame/ui";
import "./signin.css";
import "./about.css";

function Link({ href, label }: { href?: string; label: string }) {
  const url = webAddress(href);
  if (!url) return null;
  return (
    <button className="signin-link" onClick={() => void platform.openUrl(url).catch(() => undefined)}>
      {label}
    </button>
  );
}

function Row({ p, texts }: { p: LicencePackage; texts: string[] }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="licence" data-testid="licence-row">
      <button className="licence-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        <span className="truncate">{p.n}</span>
        <span className="licence-v">{p.v}</span>
        <span className="licence-l truncate">{p.l}</span>
      </button>
      {open && (
        <div className="licence-body">
          <div className="signin-row">
            <Link href={p.r} label={t("about.project")} />
            <Link href={p.src} label={t("about.source")} />
          </div>
          {p.t.map((i) => (texts[i] !== undefined ? <pre key={i}>{texts[i]}</pre> : null))}
        </div>
      )}
    </li>
  );
}

function Licences({ back }: { back: () => void }) {
  const [list, setList] = useState<LicenceList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setError(null);
    loadLicences().then(
      (l) => live && setList(l),
      (e) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => void (live = false);
  }, [attempt]);
  const hits = useMemo(() => (list ? filterLicences(list.packages, query) : []), [list, query]);
  useEffect(() => void (list && reportShown("licences")), [list]);
  return (
    <Dialog
      title={t("about.licenses")}
      width={640}
      onClose={closeDialog}
      closeLabel={t("common.close")}
      footer={
        <button className="btn ghost" onClick={back}>
          {t("common.back")}
        </button>
      }
    >
      {error ? (
        <div className="signin-row">
          <p className="signin-error" role="alert">
            {t("about.licensesFailed", { error })}
          </p>
          <button className="btn" onClick={() => setAttempt((n) => n + 1)}>
            {t("about.retry")}
          </button>
        </div>
      ) : !list ? (
        <div className="loading" aria-busy="true" />
      ) : (
        <>
          <div className="signin-row licence-search">
            <input type="search" aria-label={t("about.searchPackages")} placeholder={t("about.searchPackages")} value={query} onChange={(e) => setQuery(e.target.value)} />
            <span data-testid="licence-count">{t("about.licensesCount", { count: hits.length })}</span>
          </div>
          {hits.length === 0 ? (
            <p>{t("about.noMatch")}</p>
          ) : (
            <ul className="licences">
              {hits.map((p) => (
                <Row key={`${p.s}:${p.n}@${p.v}`} p={p} texts={list.texts} />
              ))}
            </ul>
          )}
        </>
      )}
    </Dialog>
  );
}

export default function AboutDialog({ request }: { request: DialogRequest }) {
  const [view, setView] = useState<"about" | "licences">(request.view === "licences" ? "licences" : "about");
  useEffect(() => void (view === "about" && reportShown("about")), [view]);
  if (view === "licences") return <Licences back={() => setView("about")} />;
  return (
    <Dialog title={t("about.menu")} width={520} onClose={closeDialog} closeLabel={t("common.close")}>
      <div className="about">
        <div className="signin-brand">
          <img src="/doraduza-mark.svg" alt="" width={28} height={28} />
          <b>Tolvenar</b> <span>Doraduza</span>
        </div>
        <UpdateSection />
        <section className="about-section">
          <h3>{t("about.licenses")}</h3>
          <div className="signin-row">
            <p>{t("about.licensesLead")}</p>
            <button className="btn" onClick={() => setView("licences")}>
              {t("about.show")}
            </button>
          </div>
        </section>
      </div>
    </Dialog>
  );
}
