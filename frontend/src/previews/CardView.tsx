// vCards as cards.
import { translate as t } from "../frame/texts/texte";
import { decode } from "./budget";
import { CAPS } from "./kinds";
import { readAll } from "./source";
import { useLoaded } from "./useLoaded";
import { parseVcards } from "./vcard";
import type { KindProps } from "./kind";

export default function CardView({ file, fail }: KindProps) {
  const cards = useLoaded(async (signal) => parseVcards((await decode<{ text: string }>("text", await readAll(file, CAPS.vcard, signal))).text), fail, [file.key]);
  if (!cards) return <div className="pv-status">{t("pv.loading")}</div>;
  const row = (label: string, values: string[]) =>
    values.length > 0 && (
      <>
        <dt>{label}</dt>
        <dd>{values.join(" · ")}</dd>
      </>
    );
  return (
    <div className="pv-cards" data-testid="pv-cards">
      {cards.map((c, i) => (
        <div className="pv-card" key={i}>
          <h4>{c.name}</h4>
          <dl className="pv-facts" style={{ border: 0, padding: 0 }}>
            {row(t("pv.org"), c.org ? [c.org] : [])}
            {row(t("pv.phone"), c.phones)}
            {row(t("pv.email"), c.emails)}
            {row(t("pv.address"), c.addresses)}
          </dl>
        </div>
      ))}
    </div>
  );
}
