// Survey records (GSI) as a table.
import { translate as t } from "../frame/texts/texte";
import { decode } from "./budget";
import { CAPS } from "./kinds";
import { Grid } from "./SheetView";
import { readAll } from "./source";
import { readGsi } from "./survey";
import { useLoaded } from "./useLoaded";
import type { KindProps } from "./kind";

const WORDS = new Set(["11", "21", "22", "31", "32", "33", "41", "71", "81", "82", "83", "87", "88"]);

export default function SurveyView({ file, fail }: KindProps) {
  const rows = useLoaded(async (signal) => readGsi((await decode<{ text: string }>("text", await readAll(file, CAPS.survey, signal))).text), fail, [file.key]);
  if (!rows) return <div className="pv-status">{t("pv.loading")}</div>;
  return (
    <>
      <div className="pv-bar">
        <span className="pv-muted">{t("pv.rows", { count: rows.length - 1 })}</span>
      </div>
      <Grid rows={[rows[0].map((wi) => (WORDS.has(wi) ? t(`pv.gsi.${wi}`) : `WI ${wi}`)), ...rows.slice(1)]} />
    </>
  );
}
