// Typed date and time fields in the page's language. The browser's own date and time inputs
// follow the browser's locale, not the page's, so a German page would show American dates.
// The text is read on leaving the field or on Enter; refused input is restored with a note.
import { useEffect, useState, type InputHTMLAttributes } from "react";

import { dateFormat } from "../dates/format";
import { dayStart, datePlaceholder, readDate, readTime } from "../dates";
import { currentLocaleTag, translate as t } from "../texts/texte";
import { toast } from "../ui";

type Rest = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue" | "onChange" | "type">;

// A stored day ("YYYY-MM-DD") as the page's language writes it; "" stays "".
export const shownDay = (day: string) => (day ? dateFormat(currentLocaleTag(), { day: "2-digit", month: "2-digit", year: "numeric" }).format(dayStart(day)) : "");

function TypedInput(p: { value: string; shown: string; read: (text: string) => string | null; refused: string; optional?: boolean; onChange: (v: string) => void } & Rest) {
  const { value, shown, read, refused, optional, onChange, onBlur, onKeyDown, ...rest } = p;
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    const v = optional && text.trim() === "" ? "" : read(text);
    if (v === null) {
      toast(t(refused));
      setText(shown);
    } else if (v !== value) onChange(v);
    else setText(shown);
  };
  return (
    <input
      {...rest}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={(e) => (commit(), onBlur?.(e))}
      onKeyDown={(e) => (e.key === "Enter" && commit(), onKeyDown?.(e))}
    />
  );
}

// `optional`: an emptied field gives "" (no date) instead of a refusal.
export function DayInput(p: { value: string; onChange: (day: string) => void; optional?: boolean } & Rest) {
  const tag = currentLocaleTag();
  return <TypedInput {...p} shown={shownDay(p.value)} read={(s) => readDate(s, new Date(), tag)} refused="dt.invalidDate" placeholder={p.placeholder ?? datePlaceholder(tag)} />;
}

export function TimeInput(p: { value: string; onChange: (hhmm: string) => void; optional?: boolean } & Rest) {
  return <TypedInput {...p} shown={p.value} read={readTime} refused="dt.invalidTime" placeholder={p.placeholder ?? t("dt.timePlaceholder")} />;
}
