// Browser tests of templates and time records: the built front end in Debian's chromium, the
// desktop kind against the real command layer; Word files made and read back by python3-docx.
// usage: node e2e/templates.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium, policyHeader, saveState, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, heartbeat, machineBound, test, waitFor } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const site = await startStatic(join(import.meta.dirname, "..", "dist-desktop"), policyHeader(policyExe));
const PY = "/usr/bin/python3";

// A Word template made by python-docx, the placeholder split over two runs as editors write it.
function makeTemplate(path) {
  execFileSync(PY, ["-c", `import docx,sys
d=docx.Document()
p=d.add_paragraph(); p.add_run("Angebot f{projekt."); p.add_run("nummer}")
d.add_paragraph("Ort: f{variablen.ort}")
d.add_paragraph("An f{rollen.statik.name}")
d.save(sys.argv[1])`, path]);
}
// A template of a few megabytes by python-docx: a picture of noise and 20,000 paragraphs, every
// 40th with placeholders split over runs.
function makeLargeTemplate(path) {
  execFileSync(PY, ["-c", `import copy,docx,io,os,struct,sys,zlib
def chunk(t,b): return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b))
w=h=1200
png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,2,0,0,0))+chunk(b'IDAT',zlib.compress(b''.join(b'\\0'+os.urandom(w*3) for _ in range(h)),1))+chunk(b'IEND',b'')
d=docx.Document()
d.add_paragraph("Angebot f{projekt.nummer} in f{variablen.ort}")
d.add_picture(io.BytesIO(png))
plain=d.add_paragraph(); plain.add_run("Leistung und Termin der Abnahme mit Planung für den Bauabschnitt, "); plain.add_run("Prüfung der Fläche.").bold=True
ph=d.add_paragraph(); ph.add_run("Nachtrag f{projekt."); ph.add_run("nummer} in f{variablen.ort}.")
body=ph._p.getparent(); at=list(body).index(ph._p)+1
for i in range(20000): body.insert(at+i, copy.deepcopy((ph if i%40==0 else plain)._p))
d.save(sys.argv[1])`, path]);
}
const docText = (path) => execFileSync(PY, ["-c", "import docx,sys\nprint('\\n'.join(p.text for p in docx.Document(sys.argv[1]).paragraphs))", path], { encoding: "utf8" }).trim();

async function withDisk(fn, prep = () => undefined, files = () => undefined) {
  const home = mkdtempSync(join(tmpdir(), "tolvenar-templates-home-"));
  const company = join(home, "OneDrive", "Firma");
  const projectDir = join(company, "26-001 Projekt");
  mkdirSync(join(company, "Vorlagen", "Briefe"), { recursive: true });
  mkdirSync(projectDir, { recursive: true });
  makeTemplate(join(company, "Vorlagen", "Briefe", "Angebot f{projekt.nummer}.docx"));
  files(company);
  const inv = startInvoke(invokeExe, { HOME: home, OneDrive: join(home, "OneDrive") });
  const ipc = await startIpcServer(inv, { origin: site.origin });
  const info = JSON.parse((await inv.call({ name: "app_info", body: {} })).slice(3));
  const s = workspaceState({ projects: 2, tasksPer: 2, year: 26 });
  s.people[0].msRoles = ["team-owner"];
  s.setup = { ...s.setup, docTemplatesFolder: "Vorlagen" };
  s.fileRoots = [
    { id: "company", kind: "company", label: "Firma", localPaths: { [info.deviceId]: company } },
    { id: "root:p1", kind: "project", projectId: "p1", label: s.doraduza[0].name, localPaths: { [info.deviceId]: projectDir } },
  ];
  s.files = [];
  s.doraduza[0].variables.push({ key: "ort", label: "Ort", type: "text", value: "Pfaffenhofen" });
  s.doraduza[0].roles = [{ key: "statik", label: "Statik", contactIds: [], personIds: [] }];
  prep(s);
  await saveState(inv, s);
  const run = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
  const errors = [];
  run.page.on("pageerror", (e) => errors.push(e.message));
  try {
    await run.page.goto(`${site.origin}/?lang=de&e2e=1#/company/projects`);
    await run.page.getByTestId("workspace").waitFor({ timeout: STEP });
    await fn(run.page, { company, projectDir });
    check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
  } finally {
    await run.close();
    await ipc.close();
    await inv.stop();
    rmSync(home, { recursive: true, force: true });
  }
}
const toast = (page, text) => page.getByTestId("toast").filter({ hasText: text }).first().waitFor({ timeout: STEP });
const state = (page, fn) => page.evaluate(`(${fn})(window.__tolvenarTest.state.store.getState())`);
const rowMenu = async (page, name, item) => {
  await page.getByTestId("project-row").filter({ hasText: name }).first().click({ button: "right" });
  await page.getByRole("menuitem", { name: item }).click();
};

await test("the Word dialog fills a template from the company folder into the project folder through files_write", () =>
  withDisk(async (page, { projectDir }) => {
    await rowMenu(page, "26-001", "Dokument aus Word-Vorlage");
    const dialog = page.getByTestId("word-dialog");
    await dialog.waitFor({ timeout: STEP });
    const pick = page.getByTestId("word-pick");
    await pick.locator("option", { hasText: "Angebot" }).waitFor({ state: "attached", timeout: STEP });
    await pick.selectOption({ label: "Angebot f{projekt.nummer}.docx" });
    await page.getByTestId("word-ph").first().waitFor({ timeout: STEP });
    check((await page.getByTestId("word-ph").count()) === 3, "three placeholders listed");
    check((await page.getByTestId("word-name").inputValue()) === "Angebot 26-001.docx", "the file name is filled");
    await page.getByTestId("word-create").click();
    await toast(page, "Angelegt – 1 Platzhalter ohne Wert");
    const file = join(projectDir, "Angebot 26-001.docx");
    await waitFor(() => existsSync(file), "the filled document on disk");
    const text = docText(file);
    check(text === "Angebot 26-001\nOrt: Pfaffenhofen\nAn f{rollen.statik.name}", `python-docx reads ${JSON.stringify(text)}`);
    check(readdirSync(projectDir).length === 1, "one new file, nothing else");
  }),
);

await test("a template of megabytes is filled while the page keeps beating", () =>
  withDisk(
    async (page, { projectDir }) => {
      const beat = await heartbeat(page);
      await rowMenu(page, "26-001", "Dokument aus Word-Vorlage");
      await page.getByTestId("word-dialog").waitFor({ timeout: STEP });
      const pick = page.getByTestId("word-pick");
      await pick.locator("option", { hasText: "Groß" }).waitFor({ state: "attached", timeout: STEP });
      await beat.reset();
      await pick.selectOption({ label: "Groß.docx" });
      await page.getByTestId("word-ph").first().waitFor({ timeout: STEP });
      check((await page.getByTestId("word-ph").count()) === 2, "two placeholders listed");
      const listing = await beat.gap();
      await beat.reset();
      await page.getByTestId("word-create").click();
      await toast(page, "Angelegt");
      const filling = await beat.gap();
      const file = join(projectDir, "Groß.docx");
      await waitFor(() => existsSync(file), "the filled document on disk");
      const read = JSON.parse(execFileSync(PY, ["-c", "import docx,json,sys\nd=docx.Document(sys.argv[1])\nt=[p.text for p in d.paragraphs]\nprint(json.dumps([t[0],t[3],len(t),sum('f{' in x for x in t),len(d.inline_shapes)]))", file], { encoding: "utf8" }));
      check(JSON.stringify(read) === JSON.stringify(["Angebot 26-001 in Pfaffenhofen", "Nachtrag 26-001 in Pfaffenhofen.", 20004, 0, 1]), `python-docx reads ${JSON.stringify(read)}`);
      const bound = machineBound(50);
      console.log(`  longest heartbeat gap: listing ${listing} ms, filling ${filling} ms (bound ${bound} ms)`);
      check(listing < bound && filling < bound, `the page stood still: listing ${listing} ms, filling ${filling} ms (${bound} ms on this machine now)`);
    },
    undefined,
    (company) => makeLargeTemplate(join(company, "Vorlagen", "Groß.docx")),
  ),
);

await test("save a project as template, then a new project from it carries its tasks and folders", () =>
  withDisk(async (page) => {
    await rowMenu(page, "26-001", "Als Vorlage speichern");
    await page.getByTestId("tpl-save-name").fill("Prüfvorlage");
    await page.getByTestId("tpl-save").click();
    await toast(page, "Vorlage Prüfvorlage gespeichert");
    const tplId = await state(page, (s) => s.templates.find((t) => t.name === "Prüfvorlage")?.id);
    check(!!tplId, "template saved");
    await page.evaluate(() => (location.hash = "#/company/templates"));
    const row = page.getByTestId("template-row").filter({ hasText: "Prüfvorlage" });
    await row.waitFor({ timeout: STEP });
    await row.getByTestId("template-menu").click();
    await page.getByRole("menuitem", { name: "Projekt aus Vorlage" }).click();
    await page.getByTestId("np-name").fill("Aus Vorlage");
    await page.getByTestId("np-create").click();
    await toast(page, "Projekt angelegt");
    const made = await state(page, (s) => {
      const p = s.doraduza.find((x) => x.name === "Aus Vorlage");
      const src = s.doraduza.find((x) => x.id === "p1");
      return p && { tpl: p.templateId, tasks: s.tasks.filter((t) => t.projectId === p.id).map((t) => t.title.replace(p.name, "#")).sort(), want: s.tasks.filter((t) => t.projectId === "p1").map((t) => t.title.replace(src.name, "#")).sort() };
    });
    check(made && made.tpl === tplId, "the project names its template");
    check(made.tasks.length === 2 && JSON.stringify(made.tasks) === JSON.stringify(made.want), `tasks ${JSON.stringify(made)}`);
  }),
);

await test("the time bar clocks in, starts an activity, takes a break, resumes and clocks out", () =>
  withDisk(
    async (page) => {
      const bar = page.getByTestId("time-bar");
      await bar.waitFor({ timeout: STEP });
      await page.getByTestId("tb-state").filter({ hasText: "Nicht eingestempelt" }).waitFor({ timeout: STEP });
      await page.getByTestId("tb-in").click();
      await page.getByTestId("tb-state").filter({ hasText: "Arbeitet" }).waitFor({ timeout: STEP });
      await page.getByTestId("tb-choose").click();
      await page.getByRole("menuitem").first().waitFor({ timeout: STEP });
      await page.keyboard.press("ArrowRight");
      await page.getByRole("menuitem", { name: "Ohne Aufgabe" }).click();
      await page.getByTestId("tb-activity").waitFor({ timeout: STEP });
      await page.getByTestId("tb-pause").click();
      await page.getByTestId("tb-state").filter({ hasText: "Pause" }).waitFor({ timeout: STEP });
      await page.getByTestId("tb-again").waitFor({ timeout: STEP });
      await page.getByTestId("tb-resume").click();
      await page.getByTestId("tb-out").click();
      await toast(page, "Ausgestempelt – heute");
      await page.getByTestId("tb-state").filter({ hasText: "Nicht eingestempelt" }).waitFor({ timeout: STEP });
      const s = await state(page, (x) => ({ work: x.work.filter((w) => w.userId === "u1").map((w) => [!!w.end, w.closedBy]), acts: x.activities.filter((a) => a.userId === "u1").length, memory: x.timerMemory, undo: window.__tolvenarTest.state.store.canUndo() }));
      check(JSON.stringify(s.work) === JSON.stringify([[true, "pause"], [true, "out"]]), `intervals ${JSON.stringify(s.work)}`);
      check(s.memory === null, "clocking out clears the remembered activity");
      check(s.undo === false, "the bar's changes keep no undo step");
    },
    (s) => {
      s.work = [];
      s.activities = [];
    },
  ),
);

await site.close();
finish();
