// The bench page: the mail search over generated mails against a plain filter with `includes`,
// and a newsletter cleaned (the decode worker's cleaner, run here) and written into the mail frame
// through the page's guard, against DOMPurify with its defaults.
import DOMPurify from "dompurify";

import type { MailBody } from "../../frontend/src/frame/mailparts";
import { guardMailPiece, sanitizeMail } from "../../frontend/src/frame/sanitize";
import { cleanMailBody } from "../../frontend/src/previews/mailbody";
import { matchesMailSearch, parseMailSearch } from "../../frontend/src/model/mail/search";
import type { Mail } from "../../frontend/src/model/mail/records";
import { frameSource, writeFrame } from "../../frontend/src/views/mail/MailFrame";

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

// as the reading pane does: a fresh sandboxed frame per shown mail, the document written into
// it, its height read (which lays it out)
let frame: HTMLIFrameElement | null = null;
const shown = async (doc: string) => {
  frame?.remove();
  frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin allow-popups");
  document.getElementById("root")!.append(frame);
  writeFrame(frame, doc)!.documentElement.scrollHeight;
};
// a cleaned body's pieces written at once through the guard, as the reading pane does in tasks
const shownBody = async (body: MailBody) => {
  frame?.remove();
  frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-same-origin allow-popups");
  document.getElementById("root")!.append(frame);
  const doc = writeFrame(frame, frameSource("", false))!;
  const into = new Map<number, Element>([[0, doc.body]]);
  for (const p of body.pieces)
    for (const n of guardMailPiece(into.get(p.into)!, p.html, false)) {
      into.get(p.into)!.appendChild(n);
      const k = n.nodeType === 1 ? (n as Element).getAttribute("data-pv-part") : null;
      if (k) into.set(Number(k), n as Element);
    }
  doc.documentElement.scrollHeight;
};

const state = { mails: [] as Mail[], letters: [] as string[] };
let kept: MailBody | null = null;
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
  async sanitize() {
    const t0 = performance.now();
    for (const l of state.letters) await shownBody(cleanMailBody(l, {}));
    return performance.now() - t0;
  },
  async plainSanitize() {
    const t0 = performance.now();
    for (const l of state.letters) await shown(frameSource(String(DOMPurify.sanitize(l)), false));
    return performance.now() - t0;
  },
  // the same, the frame navigated to the document as a srcdoc (the way before)
  async cachedSrcdoc() {
    const t0 = performance.now();
    const html = sanitizeMail(state.letters[state.letters.length - 1]).html;
    frame?.remove();
    frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-same-origin allow-popups");
    await new Promise<void>((resolve) => {
      frame!.onload = () => resolve();
      frame!.srcdoc = frameSource(html, false);
      document.getElementById("root")!.append(frame!);
    });
    frame.contentDocument!.documentElement.scrollHeight;
    return performance.now() - t0;
  },
  lastSize: () => state.letters[state.letters.length - 1].length,
  // a kept 1 MB mail shown again as the reading pane does it: its cleaned pieces are kept, so
  // only the frame is written; the peer cleans it again each time
  async kept1mb(peer: boolean) {
    kept ??= cleanMailBody(newsletter(1, 1024), {});
    const raw = peer ? newsletter(1, 1024) : "";
    const t0 = performance.now();
    await shownBody(peer ? cleanMailBody(raw, {}) : kept);
    return performance.now() - t0;
  },
  // a mail shown again: its kept body sanitised and framed once more; the sanitiser's share too
  async cached() {
    const t0 = performance.now();
    const body = cleanMailBody(state.letters[state.letters.length - 1], {});
    const t1 = performance.now();
    await shownBody(body);
    return [performance.now() - t0, t1 - t0];
  },
};
document.title = "ready";
