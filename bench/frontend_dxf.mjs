// Drawings benchmark: a 300,000-line plan and a 58 MB plan (just under the drawings' 60 MB cap), both
// as ezdxf writes them. Our DXF reader (run in node, fed 4 MB pieces as the preview's worker is)
// against ezdxf's own reading of the same file, in the same run: the median of three reads each,
// the file read from disk in both, and the ratio. With a build's command layer also, in Debian's chromium, each plan's first content (its
// layer list, the drawing following in the worker), the longest task on the page meanwhile and
// through three zoom clicks and a drag, and the renderer's memory above the empty page against
// what the previews allow (twice the file and 100 MB).
// usage: node bench/frontend_dxf.mjs [<tolvenar-invoke> <tolvenar_policy>]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, renameSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [invokeExe, policyExe] = process.argv.slice(2);
const frontend = join(import.meta.dirname, "..", "frontend");
const need = createRequire(join(frontend, "package.json"));
const load = (name) => import(pathToFileURL(need.resolve(name)).href);
const work = mkdtempSync(join(tmpdir(), "tolvenar-bench-dxf-"));
const py = "/usr/bin/python3";

// the plans, by the e2e's writer
const plans = [
  ["plan300k.dxf", 300_000],
  ["plan58m.dxf", 337_000],
];
// shown first, unmeasured: the page's first preview loads the previews' code
const warm = ["plan1k.dxf", 1000];
const e2e = join(frontend, "e2e");
for (const [name, lines] of [...plans, warm])
  execFileSync(py, ["-c", `import sys; sys.path.insert(0, sys.argv[1]); from big_files import big_plan; big_plan(sys.argv[2], ${lines})`, e2e, join(work, name)], { stdio: "inherit" });

// our reader as the worker has it, bundled for node
const esbuild = await load("esbuild");
await esbuild.build({ entryPoints: [join(frontend, "src", "previews", "dxf.ts")], bundle: true, format: "esm", platform: "node", outfile: join(work, "dxf.mjs"), logLevel: "error" });
const { DxfReader } = await import(pathToFileURL(join(work, "dxf.mjs")).href);
const PIECE = 4 * 1024 * 1024;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const PEER = `
import sys, time, ezdxf
times = []
for _ in range(3):
    t0 = time.perf_counter()
    doc = ezdxf.readfile(sys.argv[1])
    n = len(doc.modelspace())
    times.append((time.perf_counter() - t0) * 1000)
    del doc
print(n, *times)
`;
for (const [name] of plans) {
  const path = join(work, name);
  const ours = [];
  let shapes = 0;
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    const bytes = readFileSync(path);
    const reader = new DxfReader(bytes.length);
    for (let at = 0; at < bytes.length; at += PIECE) reader.push(bytes.subarray(at, at + PIECE));
    shapes = reader.end().count;
    ours.push(performance.now() - t0);
  }
  const [entities, ...peer] = execFileSync(py, ["-c", PEER, path]).toString().trim().split(" ").map(Number);
  const mb = statSync(path).size / 1e6;
  console.log(
    `read ${name} (${mb.toFixed(1)} MB)   ours ${median(ours).toFixed(0)} ms (${shapes} shapes)   ezdxf readfile ${median(peer).toFixed(0)} ms (${entities} entities)   ratio ${(median(ours) / median(peer)).toFixed(3)}`,
  );
}

if (invokeExe && policyExe) {
  const { previewsPage } = await import(pathToFileURL(join(import.meta.dirname, "previews_page.mjs")).href);
  const { page, stored, watch, close } = await previewsPage(invokeExe, policyExe, work);
  // too large for the command's body: put beside a small preview copy, which the native side accepts
  const { path: small } = await stored(e2e, "big_files.py");
  for (const [name] of [warm, ...plans]) {
    const path = join(small, "..", name);
    renameSync(join(work, name), path);
    const file = { key: path, name, path, size: statSync(path).size };
    const { value: first, long, empty, peak } = await watch(async () => {
      const shown = await page.evaluate(
        (f) =>
          new Promise((res) => {
            const t0 = performance.now();
            window.__show([f], "pane");
            const tick = () => (document.querySelector('[data-testid="pv-layers"]') ? res(performance.now() - t0) : performance.now() - t0 > 60_000 ? res(NaN) : requestAnimationFrame(tick));
            tick();
          }),
        file,
      );
      for (let i = 0; i < 3; i++) await page.getByRole("button", { name: "Vergrößern" }).click(), await page.waitForTimeout(300);
      const box = await page.getByTestId("pv-drawing").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2 + i * 20, box.y + box.height / 2 + i * 10);
      await page.mouse.up();
      return shown;
    });
    const layers = await page.getByTestId("pv-layers").locator("label").count();
    // the plan's frame is its last entity
    const whole = (await page.getByTestId("pv-layers").getByText("Rahmen").count()) === 1;
    rmSync(path, { force: true });
    if (name === warm[0]) continue;
    const cap = (2 * file.size) / 1e6 + 100;
    console.log(
      `show ${name}   first content ${Math.round(first)} ms (${layers} layers listed, read ${whole ? "to its end" : "NOT to its end"})   longest task ${Math.round(long)} ms (target 50 ms)   renderer memory ${(peak - empty).toFixed(0)} MB above the empty page (cap ${cap.toFixed(0)} MB, ratio ${((peak - empty) / cap).toFixed(2)})`,
    );
  }
  await close();
}
rmSync(work, { recursive: true, force: true });
console.log(`load ${readFileSync("/proc/loadavg", "utf8").trim()} (shared machine)`);
