// The mail view of the built front end with 30,000 mails in Debian's chromium (browser kind): a
// search keystroke until its rows are painted, a conversation opened until its mails are
// painted, a folder switch until its rows are painted; each against a plain page doing the same
// (a filter with `includes` over the same mails and the rows written as HTML) in the same run.
// Prints medians, ratios and the longest task of each case.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const fe = join(here, "..", "..", "frontend");
const { chromium } = await import(join(fe, "node_modules", "playwright-core/index.mjs"));
const { startStatic } = await import(join(fe, "e2e", "harness.mjs"));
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
  let longest = 0;
  new PerformanceObserver((l) => l.getEntries().forEach((e) => (longest = Math.max(longest, e.duration)))).observe({ type: "longtask" });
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
    longest: () => ((longest = 0), 0),
    clear: () => void type(""),
    longTask: () => longest,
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
  const a = [];
  const b = [];
  let longest = 0;
  for (let i = 0; i < RUNS + 1; i++) {
    await page.evaluate(() => window.__view.longest());
    const x = await ours(i);
    const long = await page.evaluate(() => window.__view.longTask());
    if (i > 0) longest = Math.max(longest, long);
    const y = await peer(i);
    // the first pair warms up
    if (i > 0) a.push(x), b.push(y);
  }
  const x = median(a);
  const y = median(b);
  console.log(`${label}: ${x.toFixed(1)} ms (at most ${bound}), peer ${y.toFixed(1)} ms, ratio ${(x / y).toFixed(2)}x, longest task ${longest.toFixed(0)} ms`);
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

await browser.close();
await site.close();
