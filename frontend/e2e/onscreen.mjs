// What a person sees wrong at a glance on the shown page, read from its rendered text and boxes:
// a catalogue key instead of its text, a text of the other language, a date not written the way
// of the app's locale, a table whose header cells do not stand over their columns or lie above or
// below it (a wide table may scroll its last columns out on the right).
// Each fault as a short line; none is an empty list.

// `lang` is the page's language; its dates are judged by the app's own locale.
export function screenFaults(page, lang) {
  return page.evaluate(pageFaults, lang);
}

// Runs inside the page (the test key's catalogue access).
function pageFaults(lang) {
  const texte = window.__tolvenarTest.texte;
  const own = new Map(texte.catalogueTexts(lang));
  const ownTexts = new Set(own.values());
  const spaces = new Set([...own.keys()].map((k) => k.split(".")[0]));
  const foreign = new Set();
  for (const [, v] of texte.catalogueTexts(lang === "en" ? "de" : "en")) if (v.length >= 8 && / /.test(v.trim()) && !/[{}]/.test(v) && !ownTexts.has(v)) foreign.add(v);
  const out = [];
  const text = document.body.innerText;
  const FILE = /\.(pdf|docx?|xlsx?|pptx?|txt|csv|md|html?|json|xml|od[tsp]|png|jpe?g|gif|svg|webp|tiff?|dwg|dxf|zip|eml|msg|ics|vcf)$/i;
  for (const m of text.matchAll(/\b[a-z][a-zA-Z0-9]*(?:\.[a-zA-Z0-9]+)+\b/g)) {
    const token = m[0];
    if (own.has(token) || (spaces.has(token.split(".")[0]) && /[A-Z]/.test(token) && !FILE.test(token))) out.push(`raw key: ${token}`);
  }
  for (const line of text.split("\n")) {
    const l = line.trim();
    if (foreign.has(l)) out.push(`other language: ${l}`);
  }
  // The app's locale writes its dates one way (de-DE 26.12.2026, en-GB 26/12/2026, en-US
  // 12/26/2026): a date with the other separator, or the month and day the other way round.
  const parts = new Intl.DateTimeFormat(texte.currentLocaleTag()).formatToParts(new Date(2026, 11, 26));
  const at = (type) => parts.findIndex((p) => p.type === type);
  const dayFirst = at("day") < at("month");
  const sep = parts.find((p) => p.type === "literal")?.value.trim();
  for (const m of text.matchAll(/(?<![\d/.])(\d{1,2})\/(\d{1,2})(?:\/(\d{2,4}))?(?![\d/])/g)) {
    if (sep !== "/") out.push(`date in another language's form: ${m[0]}`);
    else if (+m[dayFirst ? 2 : 1] > 12) out.push(`${dayFirst ? "month before day" : "day before month"}: ${m[0]}`);
  }
  if (sep !== ".") for (const m of text.matchAll(/(?<![\d.])\d{1,2}\.\d{1,2}\.\d{4}(?![\d.])/g)) out.push(`date in another language's form: ${m[0]}`);
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.bottom > 0 && r.top < innerHeight ? r : null;
  };
  for (const table of document.querySelectorAll("[role=table], [role=grid], table")) {
    const box = shown(table);
    if (!box) continue;
    const rows = [...table.querySelectorAll("[role=row], tr")].filter(shown);
    const head = rows.find((r) => r.querySelector("[role=columnheader], th"));
    if (!head) continue;
    const heads = [...head.querySelectorAll("[role=columnheader], th")].map(shown).filter(Boolean);
    const name = table.getAttribute("aria-label") || table.className || table.tagName;
    if (heads.some((h) => h.top < box.top - 1 || h.bottom > box.bottom + 1 || h.left < box.left - 1)) {
      out.push(`table header outside its table: ${name}`);
      continue;
    }
    for (const row of rows) {
      if (row === head) continue;
      const cells = [...row.querySelectorAll("[role=cell], [role=gridcell], td")].map(shown).filter(Boolean);
      if (cells.length !== heads.length) continue;
      if (cells.some((c, i) => Math.abs(c.left - heads[i].left) > 3)) {
        out.push(`table cells not under their headers: ${name}`);
        break;
      }
    }
  }
  return [...new Set(out)];
}
