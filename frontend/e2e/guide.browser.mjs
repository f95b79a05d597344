// Browser test of the IT guide as PDF: written in Debian's chromium (desktop kind, saved by the
// real `downloads_save`), then read back by the PDF tools: qpdf, poppler and pikepdf.
// usage: node e2e/guide.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, test } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const site = await startStatic(join(import.meta.dirname, "..", "dist-desktop"), policyHeader(policyExe));
const work = mkdtempSync(join(tmpdir(), "tolvenar-guide-"));
const home = join(work, "home");
mkdirSync(join(home, ".config"), { recursive: true });
mkdirSync(join(home, "Downloads"));
writeFileSync(join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
const inv = startInvoke(invokeExe, { HOME: home, XDG_CONFIG_HOME: join(home, ".config") });
const ipc = await startIpcServer(inv, { origin: site.origin });
const run = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
const page = run.page;
const errors = [];
page.on("pageerror", (e) => errors.push(e.message));

const tool = (cmd, ...args) => execFileSync(cmd, args, { encoding: "utf8" });
const textOf = (file, ...pages) => tool("pdftotext", ...pages, file, "-").split("\n").map((l) => l.trim()).filter((l) => l && l !== "\f");
// Every page's picture holds ink, and the PDF stays sound and free of broken numbers.
function soundPdf(file, pages) {
  tool("qpdf", "--check", file);
  check(new RegExp(`Pages:\\s+${pages}\\n`).test(tool("pdfinfo", file)), `pdfinfo: not ${pages} pages`);
  check(!readFileSync(file).includes("NaN"), "NaN in the file");
  const out = join(work, "page");
  tool("pdftoppm", "-r", "50", "-gray", file, out);
  const inked = readdirSync(work).filter((f) => f.startsWith("page")).sort().map((f) => dark(readFileSync(join(work, f))));
  check(inked.length === pages && inked.every((n) => n > 200), `blank page: ${inked}`);
  for (const f of readdirSync(work).filter((f) => f.startsWith("page"))) rmSync(join(work, f));
}
// The dark pixels of a binary grey map ("P5", 8 bits), in a box of it when given.
function dark(pgm, box = null) {
  const head = pgm.subarray(0, 64).toString("latin1").match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
  const [w, h] = [Number(head[1]), Number(head[2])];
  const [x0, y0, x1, y1] = box ?? [0, 0, w, h];
  let n = 0;
  for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (pgm[head[0].length + y * w + x] < 128) n++;
  return n;
}
// The grey map of one page at the canvas' own 150 ppi.
function pageAt150(file, n) {
  const out = join(work, "full");
  tool("pdftoppm", "-r", "150", "-gray", "-f", String(n), "-l", String(n), "-singlefile", file, out);
  const pgm = readFileSync(`${out}.pgm`);
  rmSync(`${out}.pgm`);
  return pgm;
}
const annotations = (file) =>
  JSON.parse(tool("/usr/bin/python3", "-c", `import sys,json,pikepdf
pdf = pikepdf.open(sys.argv[1])
print(json.dumps([[i, str(a.A.URI), [float(v) for v in a.Rect]] for i, p in enumerate(pdf.pages) for a in p.get("/Annots", [])]))`, file));

try {
  await page.goto(`${site.origin}/?lang=de&e2e=1`);
  await page.waitForFunction(() => window.__tolvenarTest?.guide, null, { timeout: STEP });

  await test("the IT guide reads back whole: script lines, approval link, pages", async () => {
    const link = "https://login.microsoftonline.com/organizations/adminconsent?client_id=(id)&redirect_uri=http%3A%2F%2Flocalhost";
    const { bytes, script } = await page.evaluate(async (link) => {
      const [, guide] = await window.__tolvenarTest.guide();
      const g = { company: "Firma GmbH", name: "Anna Berg", email: "anna@firma.test", tenant: "firma.test", link, registered: false, lang: "de", date: "17.12.2026" };
      return { bytes: Array.from(await guide.guidePdfBytes(g)), script: guide.registrationScript() };
    }, link);
    const file = join(work, "guide.pdf");
    writeFileSync(file, Buffer.from(bytes));
    soundPdf(file, 2);
    const want = script.split("\n").map((l) => l.trim());
    const got = textOf(file);
    check(JSON.stringify(got) === JSON.stringify(want), `script lines differ:\n${got.join("\n")}`);
    const links = annotations(file);
    check(links.length === 1 && links[0][1] === link, `links: ${JSON.stringify(links)}`);
  });

  await test("the full-access dialog saves the guide into the downloads", async () => {
    await page.evaluate((s) => window.__tolvenarTest.state.store.startReal(s), workspaceState());
    await page.getByTestId("workspace").waitFor({ timeout: STEP });
    await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "full-access" }));
    await page.getByTestId("guide-pdf").click();
    await page.getByText("Die Anleitung liegt als PDF in deinen Downloads.").waitFor({ timeout: STEP });
    const dir = join(home, "Downloads");
    const saved = readdirSync(dir).filter((f) => f.endsWith(".pdf"));
    check(saved.length === 1, `downloads: ${saved}`);
    soundPdf(join(dir, saved[0]), 1);
  });

  await test("links, long and empty code lines, and a section that starts a new page", async () => {
    const long = "Write-Output '" + "abcdefghij".repeat(30) + "'";
    const lines = Array.from({ length: 42 }, (_, i) => `Punkt ${i + 1}`);
    const doc = {
      title: "Probe",
      intro: "Einleitung",
      sections: [
        { title: "Voll", lines },
        { title: "Code", lines: [], code: ["Get-Item (x)", "", long, "Prüfung ✓"] },
        { title: "Link", lines: ["Öffnen"], link: "https://login.example.test/adminconsent?client_id=(a)&x=" + "y".repeat(120) },
        { title: "Kein Link", lines: ["Nein"], link: "javascript:alert(1)" },
      ],
      scopes: [{ scope: "Mail.Send", why: "Mails senden" }],
      register: true,
      footer: "Fuß",
    };
    const bytes = await page.evaluate(async (d) => {
      const [writer] = await window.__tolvenarTest.guide();
      const blob = await writer.guidePdf(d, { product: "Tolvenar Doraduza", scopes: "Berechtigungen", screenshot: "" }, null);
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    }, doc);
    const file = join(work, "probe.pdf");
    writeFileSync(file, Buffer.from(bytes));
    soundPdf(file, 2);
    // the first section ends with less than 120 pixels left: page one holds no code, page two all
    check(textOf(file, "-f", "1", "-l", "1").length === 0, "text on the first page");
    // the second section's number circle: not at the foot of page one, at the head of page two
    check(dark(pageAt150(file, 1), [96, 1560, 132, 1640]) === 0, "the second section began on page one");
    check(dark(pageAt150(file, 2), [96, 96, 132, 132]) > 300, "the second section is not at the head of page two");
    const got = textOf(file, "-f", "2", "-l", "2");
    check(got[0] === "Get-Item (x)" && got.at(-1) === "Pr?fung ?", `code lines: ${got.join(" | ")}`);
    const pieces = got.slice(1, -1);
    check(pieces.length >= 3 && `${pieces[0]} ${pieces.slice(1).join("")}` === long, `the long line: ${pieces.join(" | ")}`);
    const links = annotations(file);
    check(links.length === 1 && links[0][0] === 1 && links[0][1] === doc.sections[2].link, `links: ${JSON.stringify(links)}`);
    const [x1, y1, x2, y2] = links[0][2];
    check(x2 - x1 > 400 && y2 - y1 > 2 * 28 * (595.28 / 1240), `the wrapped link is not one box: ${links[0][2]}`);
  });
  check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
} finally {
  await run.close();
  await ipc.close();
  await inv.stop();
  await site.close();
  rmSync(work, { recursive: true, force: true });
}
finish();
