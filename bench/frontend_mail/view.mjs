// The mail view of the built front end with 30,000 mails in Debian's chromium (browser kind): a
// search keystroke until its rows are painted, a conversation opened until its mails are
// painted, a folder switch until its rows are painted; each against a plain page doing the same
// (a filter with `includes` over the same mails and the rows written as HTML) in the same run.
// Prints medians, ratios and the longest task of each case. Then the reading pane itself with large
// and crafted mail bodies (kept as a pull leaves them) and a mail's plain text of a megabyte:
// until its first screen and until the whole body is in, with the longest task meanwhile, against
// a plain page writing the same body whole into a frame (a text into the page). The longest task is
// the processor time a trace of the page's thread gives, which a busy machine does not stretch,
// with its length and its collections beside it. ONLY=<part of a case's name> runs those cases.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const fe = join(here, "..", "..", "frontend");
const { chromium } = await import(join(fe, "node_modules", "playwright-core/index.mjs"));
const { keepMailView, startStatic } = await import(join(fe, "e2e", "harness.mjs"));
const { workspaceState } = await import(join(fe, "e2e", "workspace-fixture.mjs"));

const N = Number(process.env.MAILS ?? 30000);
const RUNS = Number(process.env.RUNS ?? 7);
const site = await startStatic(process.env.DIST ?? join(fe, "dist-desktop"), "");
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
page.setDefaultTimeout(600_000);
await page.route(/^https?:\/\/(?!127\.0\.0\.1)/, (r) => r.abort());
const state = workspaceState();
await page.addInitScript((text) => localStorage.getItem("tolvenar-projects:v3") ?? localStorage.setItem("tolvenar-projects:v3", text), JSON.stringify({ format: 1, mode: "real", state }));
await page.goto(`${site.origin}/?lang=de&e2e=1#/personal/mail`);
await page.getByTestId("view-mail").waitFor();
// The page's thread as a trace sees it, from `clock.start()` to `longestTask()`: the task of the most
// processor time as [processor time, length, of it the engine's collections]. A collection's pause
// lands in whichever task runs when it is due, so it is named apart from the task's own work.
const clock = await (async () => {
  const cdp = await page.context().newCDPSession(page);
  let events = [];
  cdp.on("Tracing.dataCollected", (d) => events.push(...d.value));
  const MARK = "bench-thread";
  return {
    async start() {
      events = [];
      await cdp.send("Tracing.start", { traceConfig: { includedCategories: ["toplevel", "blink.user_timing", "devtools.timeline"], excludedCategories: ["*"] }, transferMode: "ReportEvents" });
      await page.evaluate((m) => performance.mark(m), MARK);
    },
    async stop() {
      const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
      await cdp.send("Tracing.end");
      await done;
      const mark = events.findLast((e) => e.name === MARK);
      if (!mark) throw new Error("the trace did not see the page's thread");
      const mine = events.filter((e) => e.ph === "X" && e.pid === mark.pid && e.tid === mark.tid);
      const gcs = mine.filter((e) => e.name === "MajorGC" || e.name === "MinorGC");
      let top = [0, 0, 0];
      let end = -Infinity;
      for (const t of mine.filter((e) => e.name === "ThreadControllerImpl::RunTask").sort((a, b) => a.ts - b.ts)) {
        if (t.ts < end) continue; // run inside another task's nested loop
        end = t.ts + t.dur;
        // a thread clock can run a little ahead of the wall clock; the task took no more than its length
        const cpu = Math.min(t.tdur ?? t.dur, t.dur) / 1000;
        if (cpu <= top[0]) continue;
        const gc = gcs.filter((g) => g.ts >= t.ts && g.ts + g.dur <= end).reduce((n, g) => n + (g.tdur ?? g.dur), 0);
        top = [cpu, t.dur / 1000, gc / 1000];
      }
      events = [];
      return top;
    },
  };
})();
const longestTask = () => clock.stop();
const taskText = ([cpu, ms, gc]) => `${cpu.toFixed(0)} ms of processor time (${ms.toFixed(0)} ms long${gc >= 1 ? `, ${gc.toFixed(0)} ms of it collecting garbage` : ""})`;
const only = (label) => !process.env.ONLY || label.includes(process.env.ONLY);

// conversations of two incoming mails in the inbox, my answers on their own in the sent folder
await page.evaluate((n) => {
  const senders = ["Petra Vogt", "Jonas Keller", "Mira Stein", "Baustoff Nord", "Stadt Beispiel", "Verband"];
  const words = ["Angebot", "Rathaus", "Brandschutz", "Termin", "Rechnung", "Pläne", "Dach", "Fenster", "Statik", "Begehung"];
  window.__tolvenarTest.state.store.mutate("bench", (d) => {
    const t0 = Date.now() - 3600_000;
    for (let i = 0; i < n; i++) {
      const name = senders[i % senders.length];
      const out = i % 3 === 2;
      const from = out ? { name: "Anna Berg", email: "anna@mein-unternehmen.de" } : { name, email: `${name.split(" ")[0].toLowerCase()}@extern.example` };
      d.mails.push({ id: `m-b${i}`, mailboxId: "mb-anna", folderId: out ? "mb-anna:sent" : "mb-anna:inbox", conversationId: out ? `c-s${i}` : `c-b${Math.floor(i / 3)}`, direction: out ? "out" : "in", from, to: [{ name: "Anna Berg", email: "anna@mein-unternehmen.de" }], subject: `${out ? "AW: " : ""}${words[i % 10]} ${words[(i * 7) % 10]} [${i}]`, body: `Hallo, ${words[(i * 3) % 10]} und ${words[(i * 5) % 10]} bis Freitag. Viele Grüße ${name}${out ? "" : ` Akte A${Math.floor(i / 3)}Z`}`, date: new Date(t0 - i * 60_000).toISOString(), read: i % 4 !== 0, done: false, flagged: false, attachments: i % 5 ? [] : [{ id: `a${i}`, name: "plan.pdf", mime: "application/pdf", size: 1 }] });
    }
  });
}, N);
await page.getByTestId("mail-row").first().waitFor();

// page helpers: a change made in one task, then the time until `done()` holds and a frame is painted
await page.evaluate(() => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const until = async (t0, done) => {
    while (!done()) {
      await new Promise((r) => setTimeout(r, 0));
      if (performance.now() - t0 > 60_000) throw new Error(`never shown: ${rows().slice(0, 3).map((r) => r.textContent).join(" | ")}`);
    }
    await frame();
    return performance.now() - t0;
  };
  const rows = () => [...document.querySelectorAll("[data-testid=mail-row]")];
  const type = (value) => {
    const el = document.querySelector("[data-testid=mail-search]");
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const mails = () => window.__tolvenarTest.state.store.getState().mails;
  // the peer: a plain list written as HTML
  const plain = document.createElement("div");
  plain.style.cssText = "position:fixed;left:0;top:0;width:400px;height:600px;overflow:hidden;background:#fff;z-index:99999";
  const plainRows = (list) => (plain.innerHTML = list.slice(0, 40).map((m) => `<div class="r"><b>${m.from.name}</b> ${m.subject}<span>${m.date.slice(0, 10)}</span></div>`).join(""));
  window.__view = {
    clear: () => void type(""),
    async search(q, count, expect) {
      await frame();
      const t0 = performance.now();
      type(q);
      return until(t0, () => rows().length === count && rows()[0].textContent.includes(expect));
    },
    async plainSearch(q, _count, expect) {
      document.body.append(plain);
      await frame();
      const t0 = performance.now();
      const word = q.toLowerCase();
      plainRows(mails().filter((m) => `${m.subject} ${m.from.name} ${m.body}`.toLowerCase().includes(word)));
      const ms = await until(t0, () => plain.textContent.includes(expect));
      plain.remove();
      return ms;
    },
    async open(subject) {
      await frame();
      const row = rows().find((r) => r.textContent.includes(subject));
      const t0 = performance.now();
      row.click();
      return until(t0, () => document.querySelector("[data-testid=mail-reading] h2, [data-testid=mail-reading] h1")?.textContent.includes(subject) && document.querySelectorAll("[data-testid=mail-card]").length > 0);
    },
    async plainOpen(subject) {
      document.body.append(plain);
      await frame();
      const t0 = performance.now();
      const m = mails().find((x) => x.subject === subject);
      const conv = mails().filter((x) => x.conversationId === m.conversationId);
      plain.innerHTML = `<h2>${subject}</h2>` + conv.map((x) => `<article><b>${x.from.name}</b><p>${x.body}</p></article>`).join("");
      const ms = await until(t0, () => plain.textContent.includes(subject));
      plain.remove();
      return ms;
    },
    async folder(id, expect) {
      await frame();
      const t0 = performance.now();
      document.querySelector(`[data-testid=mail-folder][data-folder="${id}"]`).click();
      return until(t0, () => rows().length > 0 && rows()[0].textContent.includes(expect));
    },
    async plainFolder(id, expect) {
      document.body.append(plain);
      await frame();
      const t0 = performance.now();
      plainRows(mails().filter((m) => m.folderId === id).sort((a, b) => (a.date < b.date ? 1 : -1)));
      const ms = await until(t0, () => plain.textContent.includes(expect));
      plain.remove();
      return ms;
    },
  };
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function pair(label, bound, ours, peer) {
  if (!only(label)) return;
  const a = [];
  const b = [];
  let longest = [0, 0];
  for (let i = 0; i < RUNS + 1; i++) {
    await clock.start();
    const x = await ours(i);
    const long = await longestTask();
    if (i > 0 && long[0] > longest[0]) longest = long;
    const y = await peer(i);
    // the first pair warms up
    if (i > 0) a.push(x), b.push(y);
  }
  const x = median(a);
  const y = median(b);
  console.log(`${label}: ${x.toFixed(1)} ms (at most ${bound}), peer ${y.toFixed(1)} ms, ratio ${(x / y).toFixed(2)}x, longest task ${taskText(longest)}`);
}

const ev = (fn, ...args) => page.evaluate(([f, a]) => window.__view[f](...a), [fn, args]);
if (process.env.PROFILE) {
  // where a case's time goes: the functions with the most own time (a build without minifying)
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const sub = async (n) => page.evaluate((k) => window.__tolvenarTest.state.store.getState().mails.find((m) => m.id === `m-b${k}`).subject, n);
  for (let i = 0; i < 4; i++) {
    if (process.env.PROFILE === "search") await ev("search", i % 2 ? "a299" : "a2999", i % 2 ? 11 : 1, "");
    else if (process.env.PROFILE === "folder") await ev("folder", i % 2 ? "mb-anna:inbox" : "mb-anna:sent", "[");
    else await ev("open", await sub(i % 2 ? 0 : 3));
  }
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples.forEach((id, i) => {
    const n = byId.get(id);
    const k = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`;
    self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${v.toFixed(1)} ms ${k}`);
  process.exit(0);
}
// the last key of a search: eleven conversations narrowed to one, two of them in turn
const queries = [["a2999", 2999], ["a1234", 1234]];
await pair(`search keystroke to painted rows, ${N} mails`, 100,
  async (i) => {
    const [q, k] = queries[i % 2];
    await ev("search", q.slice(0, -1), 11, "");
    return ev("search", q, 1, `[${3 * k}]`);
  },
  (i) => ev("plainSearch", queries[i % 2][0], 1, `[${3 * queries[i % 2][1]}]`));
await ev("clear");
await page.getByTestId("mail-row").nth(3).waitFor();
const subjectOf = async (n) => page.evaluate((k) => window.__tolvenarTest.state.store.getState().mails.find((m) => m.id === `m-b${k}`).subject, n);
const open = [await subjectOf(0), await subjectOf(3)];
await pair(`opening a conversation, ${N} mails`, 200, (i) => ev("open", open[i % 2]), (i) => ev("plainOpen", open[i % 2]));
const sentFirst = await subjectOf(2);
await pair(`switching folders (inbox and sent), ${N} mails`, 200,
  (i) => (i % 2 ? ev("folder", "mb-anna:inbox", open[0]) : ev("folder", "mb-anna:sent", sentFirst)),
  (i) => (i % 2 ? ev("plainFolder", "mb-anna:inbox", open[0]) : ev("plainFolder", "mb-anna:sent", sentFirst)));

// The reading pane with large, crafted and ordinary bodies, each a conversation of its own.
const words = "Neuigkeiten aus der Baustoffwelt, Termine und Angebote der Woche. ";
const table = (kb) => {
  let html = '<table width="600" cellpadding="4" border="1">';
  for (let j = 0; html.length < kb * 1024; j++) html += `<tr><td>P${j}</td><td style="color:#1f4e79">${words}</td><td><a href="https://news.example/a/${j}">Mehr</a> <img src="https://news.example/i/${j}.png" width="40" height="20"></td></tr>`;
  return `${html}</table>`;
};
const times = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join("");
const BODIES = [
  ["1 MB table", table(1024), true],
  ["1.9 MB table", table(1900), true],
  ["450 paragraphs without their end", times(450, (i) => `<p>Absatz ${i} ${words}`), true],
  ["150 rows of open cells", `<table>${times(150, (i) => `<tr><td>${i}<td>${words}`)}</table>`, true],
  ["100,000 blocks with a stray end tag", "<div></b>".repeat(100_000), false],
  ["100,000 nested divs", "<div>".repeat(100_000) + "x", false],
  ["300 KB of open <a ", "<a ".repeat(100_000), false],
  // a mail's plain text of a megabyte (a text mail), and one refused for its HTML shown by its text
  ["1 MB text", null, true, times(24_000, (i) => `Zeile ${i}: ${words}\n`).slice(0, 1_000_000)],
  ["5 MB HTML refused, 1 MB text", table(5 * 1024), false, times(24_000, (i) => `Zeile ${i}: ${words}\n`).slice(0, 1_000_000)],
];
await page.evaluate((bodies) => {
  window.__tolvenarTest.state.store.mutate("bench", (d) => {
    bodies.forEach(([name, html, , text], k) => d.mails.push({ id: `m-big${k}`, mailboxId: "mb-anna", folderId: "mb-anna:inbox", conversationId: `c-big${k}`, direction: "in", from: { name: "Verband", email: "info@verband.example" }, to: [], subject: `Rundbrief ${name}`, body: text ?? `Text des Rundbriefs ${name}`, date: new Date(Date.now() + (k + 1) * 60_000).toISOString(), read: true, done: false, flagged: false, attachments: [], ...(html ? { graph: { id: `g-big${k}` } } : {}) }));
  });
}, BODIES);
for (const [k, [, html]] of BODIES.entries()) if (html) await keepMailView(page, `g-big${k}`, html);
await page.evaluate(() => {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  // the frame of an HTML mail, the text of a text mail
  let shown = "";
  const frameOf = () => document.querySelector(shown);
  const textOf = (el) => (el.tagName === "IFRAME" ? el.contentDocument.body : el).textContent;
  const wait = async (t0, done) => {
    while (!done()) {
      await new Promise((r) => setTimeout(r, 5));
      if (performance.now() - t0 > 120_000) throw new Error("the mail never showed");
    }
    await painted();
    return performance.now() - t0;
  };
  window.__pane = {
    // a conversation opened until its frame's first screen is painted and until all of it is in
    async open(subject, id, html) {
      // an HTML mail shows its text until its HTML is there
      shown = `[data-testid=${html ? "mail-frame" : "mail-text"}][data-mail="${id}"]`;
      await painted();
      const row = [...document.querySelectorAll("[data-testid=mail-row]")].find((r) => r.textContent.includes(subject));
      const t0 = performance.now();
      row.click();
      const first = await wait(t0, () => document.querySelector("[data-testid=mail-reading] h2")?.textContent.includes(subject) && (frameOf()?.dataset.shown || frameOf()?.firstChild));
      const all = await wait(t0, () => frameOf()?.dataset.filled);
      return [first, all, textOf(frameOf()).length];
    },
    // the peer of a text: the same text written whole into the page, its height read
    async plainText(text) {
      const div = document.createElement("div");
      div.style.cssText = "position:fixed;left:0;top:0;width:700px;height:600px;overflow:auto;white-space:pre-wrap;z-index:99999;background:#fff";
      await painted();
      const t0 = performance.now();
      div.textContent = text;
      document.body.append(div);
      void div.scrollHeight;
      await painted();
      const ms = performance.now() - t0;
      div.remove();
      return ms;
    },
    // the peer: the same body written whole into a sandboxed frame, its height read
    async plain(html) {
      const f = document.createElement("iframe");
      f.setAttribute("sandbox", "allow-same-origin");
      f.style.cssText = "position:fixed;left:0;top:0;width:700px;height:600px;z-index:99999;background:#fff";
      document.body.append(f);
      await painted();
      const t0 = performance.now();
      const d = f.contentDocument;
      d.open();
      d.write(`<!doctype html><html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'"></head><body>${html}</body></html>`);
      d.close();
      void d.documentElement.scrollHeight;
      await painted();
      const ms = performance.now() - t0;
      f.remove();
      return ms;
    },
  };
});
await page.locator('[data-testid=mail-folder][data-folder="mb-anna:inbox"]').click();
const fmt = (v) => v.toFixed(0);
for (const [k, [name, html, peerToo, text]] of BODIES.entries()) {
  if (!only(name)) continue;
  const subject = `Rundbrief ${name}`;
  const opened = [];
  let longest = [0, 0];
  // the first opening reads the kept body from the page's database and cleans it; the next ones
  // take the cleaned pieces
  for (let i = 0; i < Math.min(RUNS, 3) + 1; i++) {
    await ev("open", open[i % 2]);
    await clock.start();
    opened.push(await page.evaluate(([s, id, h]) => window.__pane.open(s, id, h), [subject, `m-big${k}`, !!html]));
    const long = await longestTask();
    if (long[0] > longest[0]) longest = long;
  }
  const again = opened.slice(1);
  let peer = "";
  if (peerToo || process.env.PEER === "1") {
    const ms = [];
    for (let i = 0; i < 3; i++) ms.push(await (html ? page.evaluate((h) => window.__pane.plain(h), html) : page.evaluate((t) => window.__pane.plainText(t), text)));
    peer = `; peer written whole ${fmt(median(ms))} ms, ratio of first screens ${(median(again.map((o) => o[0])) / median(ms)).toFixed(2)}x`;
  }
  console.log(`reading pane, ${name} (${((html ?? text).length / 1048576).toFixed(2)} MB): first opening first screen ${fmt(opened[0][0])} ms (at most 1000), all ${fmt(opened[0][1])} ms; shown again first screen ${fmt(median(again.map((o) => o[0])))} ms, all ${fmt(median(again.map((o) => o[1])))} ms; longest task ${taskText(longest)} (at most 50)${peer}`);
}

await browser.close();
await site.close();
