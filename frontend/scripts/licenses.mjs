// The licence list of the build: the npm packages of the page (from package-lock.json, without
// development packages) and the Debian packages whose libraries the native build links (found
// through the pkg-config modules and packages its CMake files ask for), each with its licence
// texts. Written into the build output as licenses.json.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, realpathSync, statSync } from "node:fs";
import { join } from "node:path";

const LICENCE_FILES = /^(licen[cs]e|copying|notice)(\.(md|txt|markdown))?$/i;

// A repository or home address as a web address, or nothing.
export function webUrl(u) {
  if (!u) return undefined;
  let s = typeof u === "string" ? u : u.url;
  if (typeof s !== "string") return undefined;
  s = s.replace(/^git\+/, "").replace(/^git:\/\//, "https://").replace(/\.git$/, "");
  const gh = /^(github|gitlab|bitbucket):(.+)$/.exec(s) ?? (/^[\w.-]+\/[\w.-]+$/.test(s) ? [s, "github", s] : null);
  if (gh) s = `https://${gh[1]}.${gh[1] === "bitbucket" ? "org" : "com"}/${gh[2]}`;
  const ssh = /^git@([^:]+):(.+)$/.exec(s);
  if (ssh) s = `https://${ssh[1]}/${ssh[2]}`;
  return /^https?:\/\/[^\s]+$/i.test(s) ? s : undefined;
}

export function npmPackages(frontendDir) {
  const lock = JSON.parse(readFileSync(join(frontendDir, "package-lock.json"), "utf8"));
  const out = [];
  for (const [key, p] of Object.entries(lock.packages ?? {})) {
    // optional packages here are the node-only side of libraries (native canvas builds, stream
    // shims, type files): nothing of them reaches the page
    if (!key || p.dev || p.devOptional || p.optional || p.link) continue;
    const name = p.name ?? key.slice(key.lastIndexOf("node_modules/") + "node_modules/".length);
    const dir = join(frontendDir, key);
    let meta = {};
    try {
      meta = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    } catch {
      // not installed: the lock file's facts alone
    }
    const texts = [];
    if (existsSync(dir))
      for (const f of readdirSync(dir)) if (LICENCE_FILES.test(f) && statSync(join(dir, f)).isFile()) texts.push(readFileSync(join(dir, f), "utf8"));
    const licence = p.license ?? (typeof meta.license === "string" ? meta.license : meta.license?.type) ?? "?";
    // the registry's tarball when the lock file names none
    const tarball = p.version ? `https://registry.npmjs.org/${name}/-/${name.split("/").pop()}-${p.version}.tgz` : undefined;
    out.push({ n: name, v: p.version ?? "", l: licence, s: "npm", texts, r: webUrl(meta.homepage) ?? webUrl(meta.repository), src: webUrl(p.resolved) ?? tarball });
  }
  return out;
}

// The licence names of a machine-readable copyright file (the "Files: *" paragraph first).
export function copyrightLicence(text) {
  const paras = text.split(/\n\s*\n/);
  const licenceOf = (p) => /^License:[ \t]*(.+)$/im.exec(p)?.[1].trim();
  const star = paras.find((p) => /^Files:[ \t]*\*[ \t]*$/im.test(p));
  return (star && licenceOf(star)) ?? paras.map(licenceOf).find(Boolean) ?? "Copyright";
}

// The pkg-config modules the native build links, from its CMake files.
export function cmakeModules(repoDir) {
  const FIND = { ZLIB: ["zlib"], CURL: ["libcurl"], OpenSSL: ["libcrypto"], ICU: ["icu-uc", "icu-i18n"], pugixml: ["pugixml"] };
  const mods = new Set();
  const walk = (d) => {
    for (const n of readdirSync(d)) {
      const p = join(d, n);
      if (statSync(p).isDirectory()) {
        if (!n.startsWith(".") && n !== "node_modules" && n !== "build") walk(p);
      } else if (n === "CMakeLists.txt") {
        const text = readFileSync(p, "utf8");
        for (const m of text.matchAll(/pkg_check_modules\(\s*\w+\s+([^)]*)\)/g))
          for (const w of m[1].split(/\s+/)) if (w && !/^(REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL)$/.test(w)) mods.add(w);
        for (const m of text.matchAll(/find_package\(\s*(\w+)/g)) for (const x of FIND[m[1]] ?? []) mods.add(x);
      }
    }
  };
  for (const top of ["src", "skarnel"]) if (existsSync(join(repoDir, top))) walk(join(repoDir, top));
  return [...mods].sort();
}

const run = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return null;
  }
};

export function debianPackages(repoDir) {
  const dirs = ["/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib", "/lib"];
  const pkgs = new Set();
  for (const mod of cmakeModules(repoDir)) {
    const libs = run("pkg-config", ["--libs", mod]);
    if (!libs) continue;
    const own = libs.split(/\s+/).filter((w) => w.startsWith("-L")).map((w) => w.slice(2));
    for (const w of libs.split(/\s+/)) {
      if (!w.startsWith("-l")) continue;
      const file = [...own, ...dirs].map((d) => join(d, `lib${w.slice(2)}.so`)).find((f) => existsSync(f));
      if (!file) continue;
      // with merged /usr a library may be recorded under /lib
      const real = realpathSync(file);
      const owner = run("dpkg", ["-S", real]) ?? run("dpkg", ["-S", real.replace(/^\/usr\/lib\//, "/lib/")]);
      const name = owner?.split(":")[0].trim();
      if (name) pkgs.add(name);
    }
  }
  const out = [];
  for (const name of [...pkgs].sort()) {
    const q = run("dpkg-query", ["-W", "-f", "${Version}\t${Homepage}\t${source:Package}", name]);
    if (!q) continue;
    const [version, homepage, source] = q.split("\t");
    const file = `/usr/share/doc/${name}/copyright`;
    const text = existsSync(file) ? readFileSync(file, "utf8") : "";
    out.push({
      n: name,
      v: version,
      l: text ? copyrightLicence(text) : "?",
      s: "debian",
      texts: text ? [text] : [],
      r: webUrl(homepage),
      src: source ? `https://sources.debian.org/src/${source}/${version.replace(/^\d+:/, "")}/` : undefined,
    });
  }
  return out;
}

// The asset: packages with indexes into one list of distinct texts.
export function licenceAsset(entries) {
  const texts = [];
  const at = new Map();
  const packages = entries
    .map(({ texts: own, ...p }) => {
      const t = own.map((x) => {
        if (!at.has(x)) {
          at.set(x, texts.length);
          texts.push(x);
        }
        return at.get(x);
      });
      const out = { n: p.n, v: p.v, l: p.l, s: p.s, t };
      if (p.r) out.r = p.r;
      if (p.src) out.src = p.src;
      return out;
    })
    .sort((a, b) => a.n.localeCompare(b.n) || a.s.localeCompare(b.s));
  const fingerprint = createHash("sha256").update(JSON.stringify({ packages, texts })).digest("hex").slice(0, 16);
  return { fingerprint, packages, texts };
}

export function licenceList(frontendDir, repoDir) {
  return licenceAsset([...npmPackages(frontendDir), ...debianPackages(repoDir)]);
}
