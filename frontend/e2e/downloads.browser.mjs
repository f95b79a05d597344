// The downloads folder in My settings: the built front end in Debian's chromium, the desktop kind
// against the real command layer. The tool has no window, so its folder picker answers what the
// test wrote into a file, as a person would take a folder in the real one. A folder of the app's
// own data is refused with the reason; a chosen folder takes the next download, is still chosen
// after a restart, is shown as gone once removed, and the system's folder can be taken back; a
// system that names none is told in the page's words.
// usage: node e2e/downloads.browser.mjs <tolvenar-invoke> <tolvenar_policy>
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launchChromium, policyHeader, startInvoke, startIpcServer, startStatic } from "./harness.mjs";
import { STEP, check, finish, step, test, until } from "./runner.mjs";
import { workspaceState } from "./workspace-fixture.mjs";

const [invokeExe, policyExe] = process.argv.slice(2);
const site = await startStatic(join(import.meta.dirname, "..", "dist-desktop"), policyHeader(policyExe));

const TEXTS = {
  de: {
    system: "Vom System erkannt",
    chosen: "Selbst gewählt",
    pick: "Ordner wählen …",
    useSystem: "Ordner des Systems verwenden",
    changed: "Download-Ordner geändert",
    reset: "Downloads gehen wieder in den Ordner des Systems",
    own: (p) => `Download-Ordner nicht geändert: Der Ordner „${p}“ gehört zu den eigenen Daten der App.`,
    gone: (p) => `Den Ordner „${p}“ gibt es nicht mehr.`,
    saved: (f) => new RegExp(`in „\u2068?${f}\u2069?“ gespeichert`),
    none: "Nicht gefunden",
  },
  en: {
    system: "Detected from the system",
    chosen: "Chosen by you",
    pick: "Choose folder …",
    useSystem: "Use the system’s folder",
    changed: "Downloads folder changed",
    reset: "Downloads go to the system’s folder again",
    own: (p) => `Downloads folder not changed: The folder “${p}” belongs to the app’s own data.`,
    gone: (p) => `The folder “${p}” no longer exists.`,
    saved: (f) => new RegExp(`saved to “\u2068?${f}\u2069?”`),
    none: "Not found",
  },
};

for (const lang of ["de", "en"]) {
  const T = TEXTS[lang];
  await test(`the downloads folder is chosen through the native picker only, kept, and taken back (${lang})`, async () => {
    const home = mkdtempSync(join(tmpdir(), "tolvenar-downloads-home-"));
    mkdirSync(join(home, ".config"));
    writeFileSync(join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
    const system = join(home, "Downloads");
    const chosen = join(home, "Ablage");
    mkdirSync(chosen);
    const data = join(home, "data");
    mkdirSync(join(data, "state"), { recursive: true });
    const picked = join(home, "picked.txt");
    const env = { HOME: home, XDG_CONFIG_HOME: join(home, ".config"), TOLVENAR_DATA_DIR: data, TOLVENAR_INVOKE_PICK: picked };
    const tool = { inv: startInvoke(invokeExe, env) };
    const ipc = await startIpcServer({ call: (r) => tool.inv.call(r) }, { origin: site.origin });
    const run = await launchChromium({ shell: { label: "main", origin: site.origin, ipc: ipc.url } });
    const page = run.page;
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    const toast = (text) => page.getByTestId("toast").filter({ hasText: text }).first().waitFor({ timeout: STEP });
    const start = async (hash) => {
      await page.goto("about:blank"); // a new document each time, as a new start of the app has
      await page.goto(`${site.origin}/?lang=${lang}&e2e=1#${hash}`);
      await page.waitForFunction(() => window.__tolvenarTest?.state, null, { timeout: STEP });
      await page.evaluate((st) => window.__tolvenarTest.state.store.startReal(st), workspaceState({ lang }));
      await page.getByTestId("workspace").waitFor({ timeout: STEP });
    };
    const settings = async () => {
      await page.evaluate(() => window.__tolvenarTest.ui.openDialog({ type: "personal-setup" }));
      const section = page.getByTestId("ws-downloads");
      await section.scrollIntoViewIfNeeded({ timeout: STEP });
      return section;
    };
    // closed as a person would, and gone before the next look
    const close = async (section) => {
      await page.keyboard.press("Escape");
      await section.waitFor({ state: "detached", timeout: STEP });
    };
    const shows = async (section, folder, kind) => {
      const row = async () => [await section.getByTestId("ws-downloads-folder").innerText(), await section.getByTestId("ws-downloads-choice").innerText()];
      await until(async () => {
        const [f, k] = await row();
        return f === folder && k.includes(kind);
      }, `the row shows ${folder} (${kind})`).catch(async (e) => {
        throw new Error(`${e.message}; it shows ${JSON.stringify(await row())}`);
      });
    };
    try {
      await start("/personal/contacts");
      let section = await settings();
      await step("the system's folder is shown", () => shows(section, system, T.system));

      // the picker's answer in the app's own data is refused with the reason; nothing changes
      writeFileSync(picked, join(data, "state"));
      await section.getByRole("button", { name: T.pick, exact: true }).click();
      await step("a folder of the app's own data is refused", () => toast(T.own(join(data, "state"))));
      await shows(section, system, T.system);

      writeFileSync(picked, chosen);
      await section.getByRole("button", { name: T.pick, exact: true }).click();
      await toast(T.changed);
      await step("the chosen folder is shown", () => shows(section, chosen, T.chosen));
      await close(section);

      // the next download goes there, through the real downloads_save
      await page.getByTestId("contact-row").filter({ hasText: "Eva Ärztin" }).click();
      await page.getByTestId("ct-download").click();
      await toast(T.saved("Ablage"));
      await step("the download lies in the chosen folder", () => until(() => readdirSync(chosen).some((n) => n.endsWith(".vcf")), "a .vcf in the chosen folder"));
      check(!existsSync(system), `the system's folder was made: ${existsSync(system) && readdirSync(system)}`);

      // a restart: the choice is the native side's, not the page's
      await tool.inv.stop();
      tool.inv = startInvoke(invokeExe, env);
      await start("/personal/contacts");
      section = await settings();
      await step("still chosen after a restart", () => shows(section, chosen, T.chosen));
      await close(section);

      // removed by another program: shown as gone, never made again
      rmSync(chosen, { recursive: true });
      section = await settings();
      await step("a removed folder is shown as gone", () => shows(section, T.gone(chosen), T.chosen));
      await section.getByRole("button", { name: T.useSystem, exact: true }).click();
      await toast(T.reset);
      await step("the system's folder again", () => shows(section, system, T.system));
      check(!existsSync(chosen), "the removed folder came back");
      check((await section.getByRole("button", { name: T.useSystem, exact: true }).count()) === 0, "the way back is offered only while a folder is chosen");
      await close(section);

      // the system names none: said in the page's words, and a folder can still be chosen
      rmSync(join(home, ".config", "user-dirs.dirs"));
      section = await settings();
      await step("no system folder is told in the page's words", () => shows(section, T.none, T.pick));
      check(!(await section.getByTestId("ws-downloads-choice").innerText()).includes(T.system), "a folder not found is no folder detected");
      check(errors.length === 0, `page errors: ${errors.join(" | ")}`);
    } finally {
      await run.close();
      await ipc.close();
      await tool.inv.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
}

await site.close();
await finish();
