// The mail screens of the test mode's screen tour: a conversation with an HTML mail whose
// remote picture is held back, the composer (also empty, for typing), and search results.
import { timerBeat } from "../../frame/beat";
import { navigate } from "../../frame/route";
import { currentLanguage } from "../../frame/texts/texte";
import type { Screen } from "../../frame/screens";
import { closeMenu } from "../../frame/shared";
import { keepMailView } from "../../model/mail/htmlcache";
import { getState } from "../../state/store";
import { parseMailSearch, writeMailSearch } from "../../model/mail/search";
import { requestMail } from "./requests";

const HTML = `<table width="100%" cellpadding="8" style="border-collapse:collapse;font-family:Arial,sans-serif"><tr><td style="background:#1f4e79;color:#fff"><b>Stadt Beispiel · Hochbauamt</b></td></tr><tr><td><p>Danke! Die <strong>Fluchtwegbreiten</strong> sind jetzt eingetragen, siehe Seite 2.</p><p><img src="https://bilder.stadt-beispiel.example/logo.png" width="120" height="40" alt="Logo"></p><p style="color:#555">Petra Vogt<br>Hochbauamt</p></td></tr></table>`;

// once the element is shown (at most 10 s)
function whenThere(selector: string, then: (el: HTMLElement) => void): void {
  const at = Date.now();
  const tick = setInterval(() => {
    const el = document.querySelector<HTMLElement>(selector);
    if (el || Date.now() - at > 10_000) clearInterval(tick);
    if (el) then(el);
  }, 100);
}

const open = (item: string | null) => navigate({ scope: "personal", projectId: null, tab: "mail", item });
let bodies = 0;

export const SCREENS: Record<string, Screen> = {
  "mail-list": { open: () => void keepMailView("gm-r3", { html: HTML, type: "html", hasAttachments: false, inline: {} }).then(() => open("c-rathaus")), wait: "[data-testid=mail-frame][data-filled]", also: "[data-testid=mail-blocked]" },
  // the conversation's menu, opened from its button once the reading pane is there
  "mail-actions": {
    open: () => {
      open("c-rathaus");
      whenThere("[data-testid=mail-more]", (more) => more.click());
    },
    wait: "[role=menu]",
    close: closeMenu,
  },
  "mail-composer": {
    open: () => (open(null), requestMail({ compose: { mailboxId: "mb-anna", to: [{ name: "Petra Vogt", email: "p.vogt@stadt-beispiel.de" }], cc: [], subject: "Umbau Rathaus: Termin Begehung", body: "Hallo Frau Vogt,\n\nwie besprochen schlage ich Dienstag, 10 Uhr für die Begehung vor.\n\nViele Grüße\nAnna Berg" } })),
    wait: "[data-testid=mail-composer]",
  },
  // an empty composer with the cursor in its text, for keys typed by the window test
  "mail-draft": {
    open: () => {
      open(null);
      requestMail({ compose: { mailboxId: "mb-anna", to: [], cc: [], subject: "", body: "" } });
      whenThere("[data-testid=composer-body]", (body) => body.focus());
    },
    wait: "[data-testid=composer-body]",
  },
  // a mail whose HTML the test's state brings (`e2eMailHtml`), for hostile bodies in the real window
  "mail-hostile": {
    open: () => void keepMailView("gm-h1", { html: String(getState().e2eMailHtml ?? ""), type: "html", hasAttachments: false, inline: {} }).then(() => open("c-hostile")),
    wait: "[data-testid=mail-frame][data-filled]",
  },
  // the test state's mail bodies (`e2eMailBodies`) in turn, one a screen, in the reading pane of
  // the conversation "c-b<k>"; each reports the frame's blocks, whether it was refused and the
  // longest gap of a 10 ms timer from the opening until the body was in
  "mail-body": {
    open: () => {
      const k = bodies++;
      // an empty body: a text mail, its text in the reading pane itself
      const html = String((getState().e2eMailBodies as string[] | undefined)?.[k] ?? "");
      const beat = timerBeat();
      const t0 = performance.now();
      let first = 0;
      void (html ? keepMailView(`gm-b${k}`, { html, type: "html", hasAttachments: false, inline: {} }) : Promise.resolve()).then(() => open(`c-b${k}`));
      const tick = setInterval(() => {
        const box = document.querySelector<HTMLElement>(html ? `[data-testid=mail-frame][data-mail="m-b${k}"]` : `[data-testid=mail-text][data-mail="m-b${k}"]`);
        if (box && (html ? box.dataset.shown : box.firstChild)) first ||= performance.now() - t0;
        if (!box?.dataset.filled || performance.now() - t0 > 60_000) return;
        clearInterval(tick);
        beat.stop();
        const d = html ? (box as HTMLIFrameElement).contentDocument! : document;
        const body = html ? d.body : box;
        const count = (sel: string) => body.querySelectorAll(sel).length;
        // the tables held at their columns' widths, and the rows of the longest table that came out
        // taller than its lowest by half (a cell that wraps where the mail has it on one line)
        const tables = Array.from(body.querySelectorAll("table"));
        const held = tables.filter((t) => getComputedStyle(t).tableLayout === "fixed").length;
        const rows = tables.reduce<HTMLTableRowElement[]>((most, t) => (t.rows.length > most.length ? Array.from(t.rows) : most), []).map((r) => r.getBoundingClientRect().height);
        const tall = rows.filter((h) => h > 1.5 * Math.min(...rows)).length;
        const text = body.textContent ?? "";
        const cut = document.querySelector("[data-testid=mail-cut]")?.textContent ?? "";
        const shape = { p: count("body > p"), li: count("li"), td: count("td"), tr: count("tr"), held, tall, refused: /Diese Mail ist zu groß|This email is too large/.test(text), chars: text.length, last: text.trimEnd().slice(-40), cut, first: Math.round(first), gap: beat.gap(), gaps: beat.gaps() };
        console.info(`[e2e] mail-body ${k} ${JSON.stringify(shape)}`);
        document.body.dataset.e2eBody = String(k);
      }, 20);
    },
    get wait() {
      return `body[data-e2e-body="${bodies - 1}"]`;
    },
  },
  // the company's mail tab as it first shows, whatever the workspace holds
  "mail-company": { open: () => navigate({ scope: "company", projectId: null, tab: "mail", item: null }), wait: "[data-testid=mail-row]" },
  "mail-search": { open: () => (open(null), requestMail({ compose: null, search: writeMailSearch(parseMailSearch('von:"Petra Vogt" hat:anhang'), currentLanguage()) })), wait: "[data-testid=mail-window]", also: "[data-testid=mail-row]" },
};
