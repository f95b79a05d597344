// Typed date and time fields in the page's language. The browser's own date and time inputs
// follow the browser's locale, not the page's, so a German page would show American dates.
// The text is read on leaving the field or on Enter; refused input is restored with a note.
// `live`: the text is also read as it is typed, a text that is no day yet giving "", so what the
// field feeds (a button) follows the typing.
import { useEffect, useRef, useState, type InputHTMLAttributes } from "react";

import { dateFormat } from "../dates/format";
import { dayStart, datePlaceholder, readDate, readTime } from "../dates";
import { currentLocaleTag, translate as t } from "../texts/texte";
import { toast } from "../ui";

type Rest = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue" | "onChange" | "type">;

// A stored day ("YYYY-MM-DD") as the page's language writes it; "" stays "".
export const shownDay = (day: string) => (day ? dateFormat(currentLocaleTag(), { day: "2-digit", month: "2-digit", year: "numeric" }).format(dayStart(day)) : "");

type Typed = { value: string; onChange: (v: string) => void; optional?: boolean; live?: boolean };

function TypedInput(p: Typed & { shown: string; read: (text: string) => string | null; refused: string } & Rest) {
  const { value, shown, read, refused, optional, live, onChange, onBlur, onKeyDown, ...rest } = p;
  const [text, setText] = useState(shown);
  const field = useRef<HTMLInputElement>(null);
  // only typed text is read: a field left as shown writes nothing, whatever its text reads as now
  const typed = useRef(false);
  // what is being typed is not rewritten by its own live value
  useEffect(() => {
    if (!live || document.activeElement !== field.current) setText(shown);
  }, [shown]);
  const commit = () => {
    if (!typed.current) return void setText(shown);
    typed.current = false;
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
      ref={field}
      value={text}
      onChange={(e) => {
        typed.current = true;
        setText(e.target.value);
        if (!live) return;
        const v = e.target.value.trim() === "" ? "" : read(e.target.value) ?? "";
        if (v !== value) onChange(v);
      }}
      onBlur={(e) => (commit(), onBlur?.(e))}
      onKeyDown={(e) => (e.key === "Enter" && commit(), onKeyDown?.(e))}
    />
  );
}

// `optional`: an emptied field gives "" (no date) instead of a refusal.
export function DayInput(p: Typed & Rest) {
  const tag = currentLocaleTag();
  return <TypedInput {...p} shown={shownDay(p.value)} read={(s) => readDate(s, new Date(), tag)} refused="dt.invalidDate" placeholder={p.placeholder ?? datePlaceholder(tag)} />;
}

export function TimeInput(p: Typed & Rest) {
  return <TypedInput {...p} shown={p.value} read={readTime} refused="dt.invalidTime" placeholder={p.placeholder ?? t("dt.timePlaceholder")} />;
}
