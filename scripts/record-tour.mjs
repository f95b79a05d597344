// Records the guided tour's clips and stills from the built front end over the standard sample
// company: Debian's chromium (playwright-core from frontend/) on the real command layer, each
// chapter's gestures played with a drawn pointer, the frames taken from the page's screencast and
// encoded with ffmpeg (libvpx-vp9, in scripts/install-deps). What each clip shows is checked while it
// is recorded (e2e/onscreen.mjs: no raw key, no other language, the language's dates, tables whole);
// a clip with a fault is not kept and the run fails. Not part of the build or the tests.
// usage: scripts/record-tour [build dir, default build/rel] [chapter ...]
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ROOT = join(import.meta.dirname, "..");
const FE = join(ROOT, "frontend");
const { chromium } = createRequire(join(FE, "package.json"))("playwright-core");
const h = await import(join(FE, "e2e/harness.mjs"));
const { screenFaults } = await import(join(FE, "e2e/onscreen.mjs"));

const [build = join(ROOT, "build/rel"), ...only] = process.argv.slice(2);
const OUT = join(FE, "public/tour");
// recorded a little larger and scaled down, so the workspace keeps its desktop layout
const VIEW = { width: 1200, height: 750 };
const SIZE = "960:600";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A pointer drawn into the page: the screencast shows no system cursor.
const POINTER = () => {
  const put = () => {
    if (document.getElementById("rec-pointer")) return;
    const p = document.createElement("div");
    p.id = "rec-pointer";
    p.style.cssText = "position:fixed;left:0;top:0;width:22px;height:22px;z-index:2147483647;pointer-events:none;transform:translate(-100px,-100px);";
    p.innerHTML = '<svg viewBox="0 0 24 24" width="22" height="22"><path d="M3 2l7 19 2.6-7.4L20 11z" fill="#fff" stroke="#111" stroke-width="1.6" stroke-linejoin="round"/></svg>';
    document.documentElement.appendChild(p);
    const move = (e) => (p.style.transform = `translate(${e.clientX - 3}px,${e.clientY - 2}px)`);
    window.addEventListener("mousemove", move, true);
    window.addEventListener("pointermove", move, true);
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", put);
  else put();
};

function gestures(page) {
  let at = { x: VIEW.width / 2, y: VIEW.height / 2 };
  // by the clock: a page busy with a drag takes fewer steps, not longer
  const glide = async (x, y, ms = 550) => {
    const from = at;
    const t0 = Date.now();
    for (;;) {
      const k = Math.min(1, (Date.now() - t0) / ms);
      const e = k < 0.5 ? 2 * k * k : 1 - (-2 * k + 2) ** 2 / 2;
      await page.mouse.move(from.x + (x - from.x) * e, from.y + (y - from.y) * e);
      if (k === 1) break;
      await sleep(20);
    }
    at = { x, y };
  };
  const mid = async (loc) => {
    await loc.waitFor({ timeout: h.STEP });
    const b = await loc.boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  return {
    glide,
    centre: mid,
    hover: async (loc, ms) => {
      const p = await mid(loc);
      await glide(p.x, p.y, ms);
    },
    click: async (loc, opts = {}) => {
      const p = await mid(loc);
      await glide(p.x, p.y);
      await sleep(150);
      await page.mouse.click(p.x, p.y, opts);
    },
    drag: async (from, to, { hold = 300, dy = 0 } = {}) => {
      const a = await mid(from);
      await glide(a.x, a.y);
      await sleep(200);
      await page.mouse.down();
      await glide(a.x + 12, a.y + 6, 150);
      const b = await mid(to);
      await glide(b.x, b.y + dy, 1100);
      await sleep(hold);
      await page.mouse.up();
    },
  };
}

const go = (page, hash) => page.evaluate((x) => (location.hash = x), hash);

// Each chapter's gestures, from the state the sample starts in.
// Each chapter starts on its page (shown before the recording starts).
const START = {
  doraduza: "/company/projects",
  intake: "/personal/mail",
  work: "/project/p-sc/tasks",
  drag: "/project/p-sc/files",
  commands: "/company/projects",
  sharedMail: "/project/p-sc/mail",
  time: "/project/p-sc/files",
  templates: "/company/templates",
};
const CHAPTERS = {
  async doraduza(page, g) {
    await sleep(500);
    await g.click(page.getByTestId("sidebar-project").nth(2));
    await sleep(1100);
    await g.click(page.getByTestId("tab-tasks"));
    await sleep(1100);
    await g.click(page.getByTestId("tab-mail"));
    await sleep(1100);
    await g.click(page.getByTestId("area-company"));
    await sleep(1000);
  },
  async intake(page, g) {
    await sleep(500);
    await g.hover(page.getByTestId("area-personal"), 600);
    await sleep(800);
    await g.click(page.getByTestId("mail-row").first());
    await sleep(1400);
    await g.click(page.getByTestId("mail-row").first(), { button: "right" });
    await sleep(1800);
    await page.keyboard.press("Escape");
    await sleep(600);
  },
  async work(page, g) {
    await sleep(500);
    const columns = page.getByTestId("task-board").locator("[data-testid^=column-bucket]");
    await g.drag(columns.nth(0).getByTestId("task-card").first(), columns.nth(1), { hold: 400, dy: 40 });
    await sleep(1300);
    await g.drag(columns.nth(1).getByTestId("task-card").first(), columns.nth(2), { hold: 400, dy: 40 });
    await sleep(1500);
  },
  async drag(page, g) {
    await sleep(500);
    await g.hover(page.locator(".file-row[data-kind=folder]").filter({ hasText: /^07_/ }).first(), 600);
    await page.mouse.dblclick(...Object.values(await g.centre(page.locator(".file-row[data-kind=folder]").filter({ hasText: /^07_/ }).first())));
    await sleep(1100);
    await g.drag(page.locator(".file-row[data-kind=file]").first(), page.getByTestId("tab-mail"), { hold: 900 });
    await sleep(2200);
  },
  async commands(page, g) {
    await sleep(500);
    await g.click(page.getByTestId("project-row").nth(1), { button: "right" });
    await sleep(1300);
    await page.keyboard.press("Escape");
    await sleep(500);
    await page.keyboard.press("Control+k");
    await sleep(700);
    await page.keyboard.type("sonn", { delay: 220 });
    await sleep(1300);
    await page.keyboard.press("ArrowDown");
    await sleep(600);
    await page.keyboard.press("ArrowDown");
    await sleep(1200);
    await page.keyboard.press("Escape");
    await sleep(300);
  },
  async sharedMail(page, g) {
    await sleep(500);
    await g.click(page.getByTestId("mail-row").first());
    await sleep(1800);
    await g.click(page.getByTestId("mail-row").nth(1));
    await sleep(1800);
  },
  async time(page, g) {
    await sleep(500);
    await g.hover(page.getByTestId("tb-state"), 700);
    await sleep(700);
    await g.click(page.getByTestId("tb-choose"));
    await sleep(1500);
    await page.keyboard.press("Escape");
    await sleep(400);
    await g.click(page.getByTestId("tab-calendar"));
    await sleep(2000);
  },
  async templates(page, g) {
    await sleep(500);
    await g.hover(page.getByTestId("template-row").first(), 700);
    await sleep(800);
    await g.click(page.getByTestId("template-open").first());
    await sleep(2600);
    await page.keyboard.press("Escape");
    await sleep(600);
    await g.click(page.locator(".sidebar").getByRole("button", { name: /^(Neues Projekt|New project)$/ }).first());
    await sleep(2400);
    await page.keyboard.press("Escape");
    await sleep(900);
  },
};

// The screencast's frames with their times, then a constant-rate VP9 clip and its still.
async function record(page, name, dir, lang, fn) {
  await page.evaluate(() => {
    const ui = window.__tolvenarTest.ui;
    ui.closeDialog();
    ui.uiStore.set({ ...ui.uiStore.get(), toasts: [] });
    // the last chapter's keys would leave a ring on what it clicked
    document.activeElement?.blur();
  });
  await go(page, START[name]);
  await sleep(1200);
  const cdp = await page.context().newCDPSession(page);
  const frames = [];
  cdp.on("Page.screencastFrame", (f) => {
    frames.push({ t: f.metadata.timestamp, data: Buffer.from(f.data, "base64") });
    void cdp.send("Page.screencastFrameAck", { sessionId: f.sessionId }).catch(() => undefined);
  });
  await cdp.send("Page.startScreencast", { format: "jpeg", quality: 92, maxWidth: VIEW.width, maxHeight: VIEW.height, everyNthFrame: 1 });
  const t0 = Date.now() / 1000;
  // what the clip shows is looked at while it is recorded: a clip with a fault is not kept
  const faults = new Set();
  let recording = true;
  const look = (async () => {
    while (recording) {
      for (const f of await screenFaults(page, lang).catch(() => [])) faults.add(f);
      await sleep(400);
    }
  })();
  await fn(page, gestures(page));
  recording = false;
  await look;
  const t1 = Date.now() / 1000;
  await cdp.send("Page.stopScreencast");
  await cdp.detach();
  if (!frames.length) throw new Error(`${name}: no frames`);
  if (faults.size) {
    failed.push(`${lang}/${name}: ${[...faults].join("; ")}`);
    return;
  }
  const list = [];
  frames.forEach((f, i) => {
    const file = join(dir, `${name}-${String(i).padStart(5, "0")}.jpg`);
    writeFileSync(file, f.data);
    const next = i + 1 < frames.length ? frames[i + 1].t : Math.max(t1, f.t + 0.05);
    list.push(`file '${file}'`, `duration ${Math.max(0.001, next - Math.max(f.t, i === 0 ? t0 : f.t)).toFixed(4)}`);
  });
  list.push(`file '${join(dir, `${name}-${String(frames.length - 1).padStart(5, "0")}.jpg`)}'`);
  writeFileSync(join(dir, `${name}.txt`), list.join("\n"));
  const out = join(OUT, lang);
  mkdirSync(out, { recursive: true });
  const scale = `scale=${SIZE}:flags=lanczos,fps=20,format=yuv420p`;
  const still = frames[Math.floor((frames.length * 2) / 3)];
  writeFileSync(join(dir, `${name}-still.jpg`), still.data);
  encodes.push(encode(name, lang, out, ["-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i", join(dir, `${name}.txt`), "-vf", scale, "-an", "-c:v", "libvpx-vp9", "-b:v", "140k", "-crf", "40", "-deadline", "good", "-cpu-used", "2", "-row-mt", "1", join(out, `${name}.webm`)], [
    "-loglevel", "error", "-y", "-i", join(dir, `${name}-still.jpg`), "-vf", `scale=${SIZE}:flags=lanczos`, "-q:v", "4", join(out, `${name}.jpg`)], `${(t1 - t0).toFixed(2)} s, ${frames.length} frames`));
}

const failed = [];

// Two encodes at a time beside the recording; the frames stay until the last one is done.
const encodes = [];
let running = 0;
const waiting = [];
async function encode(name, lang, out, clip, still, what) {
  if (running >= 2) await new Promise((r) => waiting.push(r));
  running++;
  try {
    await run("ffmpeg", clip);
    await run("ffmpeg", still);
    console.log(`${lang}/${name}: ${what}, ${statSync(join(out, `${name}.webm`)).size} bytes, still ${statSync(join(out, `${name}.jpg`)).size} bytes`);
  } finally {
    running--;
    waiting.shift()?.();
  }
}
const run = (cmd, args) => new Promise((ok, fail) => execFile(cmd, args, (e) => (e ? fail(e) : ok())));

// The access dialog's picture for the IT guide.
async function guideAccess(page, dir, lang) {
  // the dialog as a signed-in account sees it, not the sample's local notice
  await page.evaluate(() => {
    const st = window.__tolvenarTest.state.store;
    st.startReal(structuredClone(st.getState()));
    document.getElementById("rec-pointer")?.remove();
    window.__tolvenarTest.ui.openDialog({ type: "full-access" });
  });
  const dialog = page.getByRole("dialog").first();
  await dialog.waitFor({ timeout: h.STEP });
  // the picture shows the dialog as it opens for a click, without a keyboard ring
  await page.evaluate(() => document.activeElement?.blur());
  await sleep(800);
  const raw = join(dir, "guide-access.png");
  await dialog.screenshot({ path: raw });
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-i", raw, "-vf", "scale=720:578:force_original_aspect_ratio=decrease:flags=lanczos,pad=720:578:(ow-iw)/2:(oh-ih)/2:color=0x1b1b1b", "-q:v", "4", join(OUT, lang, "guide-access.jpg")]);
  await page.evaluate(() => window.__tolvenarTest.ui.closeDialog());
}

async function recordLanguage(lang) {
  const site = await h.startStatic(join(FE, "dist-desktop"), h.policyHeader(join(build, "src/context/tolvenar_policy")));
  const inv = h.startInvoke(join(build, "src/lib/tolvenar-invoke"));
  const ipc = await h.startIpcServer(inv, { origin: site.origin });
  const profile = mkdtempSync(join(tmpdir(), "tour-profile-"));
  const frames = mkdtempSync(join(tmpdir(), "tour-frames-"));
  // the page's dates follow the browser's locale: British English shows 17/12
  const locale = lang === "en" ? "en-GB" : "de-DE";
  const ctx = await chromium.launchPersistentContext(profile, { executablePath: "/usr/bin/chromium", args: [...h.ARGS, `--lang=${locale}`], headless: true, viewport: VIEW, locale });
  try {
    const page = ctx.pages()[0] ?? (await ctx.newPage());
    await page.addInitScript(({ ipc, origin }) => void (window.__TOLVENAR_SHELL__ = Object.freeze({ label: "main", origin, ipc })), { ipc: ipc.url, origin: site.origin });
    await page.addInitScript(POINTER);
    await page.goto(`${site.origin}/?lang=${lang}&e2e=1#/company/projects`);
    await page.getByTestId("signin").waitFor({ timeout: h.STEP });
    await page.locator(".signin-card .btn.primary").click();
    await page.getByTestId("welcome-demo").click();
    await page.getByTestId("workspace").waitFor({ timeout: h.STEP });
    // the clips show the workspace itself, without the tour's own offer
    await page.evaluate(() => {
      const st = window.__tolvenarTest.state.store;
      st.mutate("rec", (d) => void (d.personalSetup[d.me].firstRun.tour = { seen: [], doneAt: new Date().toISOString() }), { undoable: false, quiet: true });
    });
    // the clips show the app's own dates for the language, whatever the machine's locale
    const tag = await page.evaluate(() => window.__tolvenarTest.texte.currentLocaleTag());
    if (tag !== locale) throw new Error(`${lang}: the page writes its dates as ${tag}, not ${locale}`);
    await sleep(1500);
    // the start's own toasts (an automation taken over, the background mode) come before the first
    // clip, not in it: until none came for 3 s (at most 20 s)
    for (let last = "", quiet = 0, i = 0; quiet < 6 && i < 40; i++) {
      const ids = await page.evaluate(() => window.__tolvenarTest.ui.getUI().toasts.map((x) => x.id).join());
      quiet = ids === last ? quiet + 1 : 0;
      last = ids;
      await sleep(500);
    }
    for (const [name, fn] of Object.entries(CHAPTERS)) {
      if (only.length && !only.includes(name)) continue;
      await record(page, name, frames, lang, fn);
      await page.evaluate(() => window.__tolvenarTest.ui.closeDialog());
    }
    if (!only.length || only.includes("guide-access")) await guideAccess(page, frames, lang);
    await Promise.all(encodes.splice(0));
  } finally {
    await ctx.close();
    await ipc.close();
    await inv.stop();
    await site.close();
    rmSync(profile, { recursive: true, force: true });
    rmSync(frames, { recursive: true, force: true });
  }
}

for (const lang of ["de", "en"]) await recordLanguage(lang);
if (failed.length) {
  console.error(`not kept, the recording shows faults:\n${failed.join("\n")}`);
  process.exit(1);
}
