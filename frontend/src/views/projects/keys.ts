// Keys of new properties and roles: derived from the label, made unique with "_2", "_3", ….
export function keyOf(label: string): string {
  return label
    .toLowerCase()
    .replace(/ä/g, "ae")
    .replace(/ö/g, "oe")
    .replace(/ü/g, "ue")
    .replace(/ß/g, "ss")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
}

// A fresh key for `label`; with `current` (a rename), the derived key only when it is free,
// else the current one stays.
export function uniqueKey(label: string, taken: readonly string[], current?: string): string {
  const base = keyOf(label) || "eigenschaft";
  if (current !== undefined) return taken.includes(base) ? current : base;
  if (!taken.includes(base)) return base;
  for (let i = 2; ; i++) if (!taken.includes(`${base}_${i}`)) return `${base}_${i}`;
}
