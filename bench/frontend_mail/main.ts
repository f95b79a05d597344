// The bench page: the mail search over generated mails against a plain filter with `includes`,
// and newsletters cleaned by the decode worker's cleaner (run here) against DOMPurify with its
// defaults.
import DOMPurify from "dompurify";

import { cleanMailBody } from "../../frontend/src/previews/mailbody";
import { matchesMailSearch, parseMailSearch } from "../../frontend/src/model/mail/search";
import type { Mail } from "../../frontend/src/model/mail/records";

const NAMES = ["Anna Berg", "Petra Vogt", "Jonas Keller", "Mira Stein", "Baustoff Nord", "Stadt Beispiel"];
const WORDS = ["Angebot", "Rathaus", "Brandschutz", "Termin", "Rechnung", "Pläne", "Dach", "Fenster", "Statik", "Begehung"];

function mails(n: number): Mail[] {
  const out: Mail[] = [];
  for (let i = 0; i < n; i++) {
    const name = NAMES[i % NAMES.length];
    out.push({
      id: `m${i}`,
      mailboxId: "mb",
      folderId: "mb:inbox",
      conversationId: `c${i % 3000}`,
      direction: i % 5 ? "in" : "out",
      from: { name, email: `${name.split(" ")[0].toLowerCase()}@example.de` },
      to: [{ name: "Anna Berg", email: "anna@example.de" }],
      subject: `${WORDS[i % 10]} ${WORDS[(i * 7) % 10]} ${i}`,
      body: `Hallo, ${WORDS[(i * 3) % 10]} und ${WORDS[(i * 5) % 10]} bis Freitag. Viele Grüße ${name}`.repeat(3),
      date: new Date(Date.UTC(2026, 0, 1) + (i % 365) * 86400_000).toISOString(),
      read: i % 3 === 0,
      done: false,
      flagged: false,
      attachments: i % 4 ? [] : [{ id: `a${i}`, name: "plan.pdf", mime: "application/pdf", size: 1 }],
    });
  }
  return out;
}

function newsletter(i: number, kb: number): string {
  const row = (j: number) =>
    `<tr><td style="padding:8px;background:#f4f4f4;font-family:Arial"><img src="https://news.example/img/${i}-${j}.png" width="120" height="80" alt="Bild"><h2 style="color:#1f4e79">${WORDS[j % 10]} ${j}</h2><p style="font-size:14px;line-height:1.4">${"Neuigkeiten aus der Baustoffwelt. ".repeat(6)}</p><a href="https://news.example/a/${j}" style="color:#e8a33d">Mehr lesen</a></td></tr>`;
  let html = `<table width="600" cellpadding="0" cellspacing="0" border="0" style="margin:auto">`;
  for (let j = 0; html.length < kb * 1024; j++) html += row(j);
  return html + "</table>";
}

const state = { mails: [] as Mail[], letters: [] as string[] };
(window as any).__bench = {
  setup(n: number, letters: number) {
    state.mails = mails(n);
    state.letters = Array.from({ length: letters }, (_, i) => newsletter(i, 20 + ((i * 37) % 381)));
    return state.letters.reduce((a, l) => a + l.length, 0);
  },
  search() {
    const t0 = performance.now();
    const q = parseMailSearch('von:jonas betreff:angebot hat:anhang', new Date(2026, 5, 1));
    const hits = state.mails.filter((m) => matchesMailSearch(m, q)).length;
    return [performance.now() - t0, hits];
  },
  plainSearch() {
    const t0 = performance.now();
    const hits = state.mails.filter((m) => `${m.from.name} ${m.from.email}`.toLowerCase().includes("jonas") && m.subject.toLowerCase().includes("angebot") && m.attachments.length > 0).length;
    return [performance.now() - t0, hits];
  },
  clean() {
    const t0 = performance.now();
    for (const l of state.letters) cleanMailBody(l, {});
    return performance.now() - t0;
  },
  plainClean() {
    const t0 = performance.now();
    for (const l of state.letters) String(DOMPurify.sanitize(l));
    return performance.now() - t0;
  },
};
document.title = "ready";
