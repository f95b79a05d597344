// The value field of a project property by its type, one for every place a property is edited (the
// new-project dialog, the settings dialog, the properties panel). A date is typed in the page's
// language: the browser's own date field follows the browser's locale instead.
import type { InputHTMLAttributes } from "react";

import { DayInput } from "../../frame/primitives/dayFields";
import type { VariableType } from "../../model/projects/records";

type Rest = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "defaultValue" | "onChange" | "type">;

// `live`: every keystroke is handed on (a dialog that reads the values on its own button);
// otherwise the value is handed on when the field is left.
export function VariableInput(p: { type: VariableType; value: string; onChange: (value: string) => void; live?: boolean } & Rest) {
  const { type, value, onChange, live, ...rest } = p;
  if (type === "date") return <DayInput {...rest} optional live={live} value={value} onChange={onChange} />;
  const kind = type === "number" || type === "money" ? "number" : "text";
  if (live) return <input {...rest} type={kind} value={value} onChange={(e) => onChange(e.target.value)} />;
  return <input {...rest} type={kind} key={value} defaultValue={value} onBlur={(e) => e.target.value !== value && onChange(e.target.value)} />;
}
