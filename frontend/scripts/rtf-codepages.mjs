// A build plugin: the RTF renderer's bundle carries every code page table there is, megabytes
// built while it loads. Its table module is replaced by the one the decode worker hands it
// (`previews/codepages.ts`, put on `globalThis.__tolvenarCodepages` before the renderer loads),
// which holds the Windows code pages and loads the rest when a file names one.
const BUNDLE = /[\\/]node_modules[\\/]rtf\.js[\\/]dist[\\/]RTFJS\.bundle\.js$/;
const FROM = '/***/ "./node_modules/codepage/cptable.js":';
const UTILS = '/***/ "./node_modules/codepage/cputils.js":';
const TO = '/***/ "./src/rtfjs/Document.ts":';

export function withoutTables(code) {
  const from = code.indexOf(FROM);
  const to = code.indexOf(TO);
  // another version of the renderer: the build stops rather than ship the tables unseen
  if (from < 0 || to < from || code.indexOf(UTILS) < from || code.indexOf(UTILS) > to) throw new Error("rtf.js: its code page modules are not where this build expects them");
  return `${code.slice(0, from)}${UTILS}\n/***/ ((module) => { module.exports = globalThis.__tolvenarCodepages; }),\n\n${code.slice(to)}`;
}

export const rtfCodepages = () => ({
  name: "tolvenar-rtf-codepages",
  enforce: "pre",
  transform(code, id) {
    // the file itself, not the wrappers the CommonJS step names after it
    return BUNDLE.test(id) ? { code: withoutTables(code), map: null } : null;
  },
});
