// Date and number formatters, made once per language and options: making one costs as much as
// formatting hundreds of values, and a long list formats one or more per row
// (`toLocaleDateString` makes a new one on every call).
const dates = new Map<string, Intl.DateTimeFormat>();
const numbers = new Map<string, Intl.NumberFormat>();

function once<F>(made: Map<string, F>, locale: string, o: object, make: () => F): F {
  const key = `${locale}\u0000${JSON.stringify(o)}`;
  let f = made.get(key);
  if (!f) made.set(key, (f = make()));
  return f;
}

export const dateFormat = (locale: string, o: Intl.DateTimeFormatOptions = {}): Intl.DateTimeFormat => once(dates, locale, o, () => new Intl.DateTimeFormat(locale, o));
export const numberFormat = (locale: string, o: Intl.NumberFormatOptions = {}): Intl.NumberFormat => once(numbers, locale, o, () => new Intl.NumberFormat(locale, o));
