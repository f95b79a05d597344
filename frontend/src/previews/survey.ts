// Survey instrument records as tables: GSI (8 and 16 character words), one row per line, a column
// per word index (the first row holds the indexes), values scaled by the word's unit.
// digits after the point by the unit digit of a distance or angle word
const DECIMALS: Record<string, number> = { "0": 3, "1": 3, "2": 4, "3": 5, "4": 0, "5": 4, "6": 4, "7": 5, "8": 5 };

export function readGsi(text: string): string[][] {
  const order: string[] = [];
  const rows: Record<string, string>[] = [];
  for (const line of text.split(/\r?\n/)) {
    const words = line.replace(/^\*/, "").trim().split(/\s+/).filter(Boolean);
    if (!words.length) continue;
    const row: Record<string, string> = {};
    for (const w of words) {
      const m = /^(\d{2})([\d.]{4})([+-])(\S+)$/.exec(w);
      if (!m) continue;
      const [, wi, info, sign, data] = m;
      let value: string;
      if (wi === "11" || wi === "41" || wi === "71" || wi.startsWith("4")) value = data.replace(/^0+(?=.)/, "");
      else {
        const dec = DECIMALS[info[3]] ?? 3;
        const n = Number(data) / 10 ** dec;
        value = (sign === "-" ? "-" : "") + n.toFixed(dec);
      }
      if (!order.includes(wi)) order.push(wi);
      row[wi] = value;
    }
    if (Object.keys(row).length) rows.push(row);
  }
  const cols = order.sort();
  return [cols, ...rows.map((r) => cols.map((c) => r[c] ?? ""))];
}
