// The bench page: the mail search over generated mails against a plain filter with `includes`,
// and a newsletter sanitised and shown in the mail frame against DOMPurify with its defaults.
import DOMPurify from "dompurify";

import { sanitizeMail } from "../../frontend/src/frame/sanitize";
import { matchesMailSearch, parseMailSearch } from "../../frontend/src/model/mail/search";
import type { Mail } from "../../frontend/src/model/mail/records";
import { frameSource, writeFrame, writeFrameInPieces } from "../../frontend/src/views/mail/MailFrame";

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

// Bodies made to stall a sanitiser: open tags without end, style addresses left open, deep
// nesting, and sheer size.
const CRAFTED: Record<string, () => string> = {
  "300 KB of open <a ": () => "<a ".repeat(100_000),
  "300 KB style of background:url(": () => `<p style="${"background:url(".repeat(20_000)}">x</p>`,
  "100,000 nested divs": () => "<div>".repeat(100_000) + "x",
  "20 MB newsletter": () => newsletter(0, 20 * 1024),
};

// The longest task the page ran while `fn` ran, from the browser's long-task entries.
async function longestTask(fn: () => Promise<void>): Promise<number> {
  let longest = 0;
  const seen = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
  });
  seen.observe({ type: "longtask", buffered: false });
  await fn();
  await new Promise((r) => setTimeout(r, 50));
  for (const e of seen.takeRecords()) longest = Math.max(longest, e.duration);
  seen.disconnect();
  return longest;
}

const state = { mails: [] as Mail[], letters: [] as string[] };
let kept: string | null = null;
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
    for (const l of state.letters) await shown(frameSource(sanitizeMail(l).html, false));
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
  // a kept 1 MB mail shown again as the reading pane does it: its sanitised form is kept, so
  // only the frame is written; the peer sanitises it again each time
  async kept1mb(peer: boolean) {
    kept ??= sanitizeMail(newsletter(1, 1024)).html;
    const raw = peer ? newsletter(1, 1024) : "";
    const t0 = performance.now();
    await shown(frameSource(peer ? sanitizeMail(raw).html : kept, false));
    return performance.now() - t0;
  },
  // the same, as the reading pane writes it: a piece at a time; until the first screen is laid
  // out, until the whole mail is, and the longest task meanwhile
  async kept1mbPieces() {
    kept ??= sanitizeMail(newsletter(1, 1024)).html;
    let first = 0;
    let all = 0;
    const long = await longestTask(async () => {
      frame?.remove();
      frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-same-origin allow-popups");
      document.getElementById("root")!.append(frame);
      const t0 = performance.now();
      await new Promise<void>((resolve) =>
        writeFrameInPieces(frame!, frameSource(kept!, false), (doc, done, n) => {
          if (n % 4 === 0 || done) doc.documentElement.scrollHeight;
          first ||= performance.now() - t0;
          if (done) (all = performance.now() - t0), resolve();
        }),
      );
    });
    return [first, all, long];
  },
  craftedNames: () => Object.keys(CRAFTED),
  // a crafted body shown (or refused) as the reading pane does; the longest task on the page
  async crafted(name: string, peer: boolean) {
    const html = CRAFTED[name]();
    const t0 = performance.now();
    const long = await longestTask(async () => shown(frameSource(peer ? String(DOMPurify.sanitize(html)) : sanitizeMail(html).html, false)));
    return [performance.now() - t0, long];
  },
  // a mail shown again: its kept body sanitised and framed once more; the sanitiser's share too
  async cached() {
    const t0 = performance.now();
    const html = sanitizeMail(state.letters[state.letters.length - 1]).html;
    const t1 = performance.now();
    await shown(frameSource(html, false));
    return [performance.now() - t0, t1 - t0];
  },
};
document.title = "ready";
