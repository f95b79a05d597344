// The kind registry: a file's preview kind by its extension and, where the name says nothing or
// lies, by its first bytes; the byte cap of each kind.
export type Kind =
  | "pdf"
  | "docx"
  | "embedded"
  | "sheet"
  | "csv"
  | "text"
  | "markdown"
  | "image"
  | "tiff"
  | "mail"
  | "msg"
  | "archive"
  | "font"
  | "media"
  | "rtf"
  | "vcard"
  | "points"
  | "drawing"
  | "track"
  | "survey";

const MB = 1024 * 1024;

export const CAPS: Record<Kind, number> = {
  pdf: 200 * MB,
  docx: 50 * MB,
  embedded: 100 * MB,
  sheet: 30 * MB,
  csv: Number.MAX_SAFE_INTEGER, // its first CSV_HEAD bytes shown
  text: Number.MAX_SAFE_INTEGER, // read in windows
  markdown: 4 * MB,
  image: 60 * MB,
  tiff: 200 * MB,
  mail: 50 * MB,
  msg: 50 * MB,
  archive: 1024 * MB,
  font: 30 * MB,
  media: 1024 * MB,
  rtf: 20 * MB,
  vcard: 4 * MB,
  points: Number.MAX_SAFE_INTEGER, // the native side samples
  drawing: 60 * MB,
  track: 40 * MB,
  survey: 20 * MB,
};

// The bytes of a CSV read for its table: of a longer file its head is shown.
export const CSV_HEAD = 200 * MB;

// Decoded pixels the page accepts for one picture.
export const MAX_PIXELS = 80_000_000;

export const CODE_LANGUAGES: Record<string, string> = {
  sh: "bash", bash: "bash", zsh: "bash",
  c: "c", h: "c",
  cpp: "cpp", cc: "cpp", cxx: "cpp", hpp: "cpp", hh: "cpp",
  cs: "csharp",
  css: "css",
  dockerfile: "dockerfile",
  bat: "dos", cmd: "dos",
  go: "go",
  ini: "ini", cfg: "ini", conf: "ini", toml: "ini",
  java: "java",
  js: "javascript", mjs: "javascript", cjs: "javascript", jsx: "javascript",
  json: "json", geojson: "json",
  kt: "kotlin", kts: "kotlin",
  tex: "latex", sty: "latex",
  less: "less",
  lisp: "lisp", lsp: "lisp", el: "lisp",
  lua: "lua",
  mk: "makefile", makefile: "makefile",
  pl: "perl", pm: "perl",
  php: "php",
  ps1: "powershell", psm1: "powershell",
  properties: "properties",
  py: "python",
  r: "r",
  rb: "ruby",
  rs: "rust",
  scss: "scss",
  sql: "sql",
  swift: "swift",
  ts: "typescript", tsx: "typescript",
  vb: "vbnet",
  vbs: "vbscript",
  xml: "xml", html: "xml", htm: "xml", xhtml: "xml", xsd: "xml", xsl: "xml", svg: "xml", gml: "xml", landxml: "xml",
  yaml: "yaml", yml: "yaml",
};

const BY_EXT: Record<string, Kind> = {
  pdf: "pdf",
  docx: "docx", dotx: "docx", docm: "docx",
  xlsx: "sheet", xlsm: "sheet",
  // office documents shown by the picture of their first page they carry
  odt: "embedded", ods: "embedded", odp: "embedded", odg: "embedded", ott: "embedded", ots: "embedded", otp: "embedded",
  pptx: "embedded", ppsx: "embedded", potx: "embedded", pptm: "embedded",
  doc: "embedded", xls: "embedded", ppt: "embedded", dot: "embedded", xlt: "embedded", pot: "embedded",
  csv: "csv", tsv: "csv",
  md: "markdown", markdown: "markdown",
  png: "image", jpg: "image", jpeg: "image", gif: "image", webp: "image", bmp: "image", avif: "image", ico: "image", svg: "image",
  tif: "tiff", tiff: "tiff",
  eml: "mail",
  msg: "msg",
  zip: "archive", tar: "archive", "tar.gz": "archive", tgz: "archive", "tar.zst": "archive", "tar.zstd": "archive",
  ttf: "font", otf: "font", woff: "font", woff2: "font",
  mp3: "media", wav: "media", ogg: "media", oga: "media", opus: "media", flac: "media", m4a: "media", aac: "media",
  mp4: "media", m4v: "media", webm: "media", ogv: "media", mov: "media",
  rtf: "rtf",
  vcf: "vcard", vcard: "vcard",
  las: "points", laz: "points", e57: "points", ply: "points", xyz: "points", pts: "points", ptx: "points",
  dxf: "drawing", dwg: "drawing",
  gpx: "track", kml: "track",
  gsi: "survey",
  txt: "text", log: "text", text: "text", nfo: "text",
};
for (const ext of Object.keys(CODE_LANGUAGES)) if (!(ext in BY_EXT)) BY_EXT[ext] = "text";

const starts = (b: Uint8Array, sig: number[], at = 0) => sig.every((v, i) => b[at + i] === v);
const ascii = (b: Uint8Array, text: string, at = 0) => starts(b, [...text].map((c) => c.charCodeAt(0)), at);

// The kind the first bytes show, for names that say nothing; `directory`, the bytes at a compound
// file's directory when it lies beyond the head.
export function sniff(head: Uint8Array, directory?: Uint8Array): Kind | null {
  if (ascii(head, "%PDF-")) return "pdf";
  if (starts(head, [0x89, 0x50, 0x4e, 0x47]) || starts(head, [0xff, 0xd8, 0xff]) || ascii(head, "GIF8")) return "image";
  if (ascii(head, "RIFF") && ascii(head, "WEBP", 8)) return "image";
  if (ascii(head, "II*\0") || ascii(head, "MM\0*")) return "tiff";
  if (ascii(head, "PK\x03\x04")) {
    // an OpenDocument package begins with its stored "mimetype" entry
    if (ascii(head, "mimetype", 30) && ascii(head, "application/vnd.oasis.opendocument.", 30 + 8 + (head[28] | (head[29] << 8)))) return "embedded";
    const text = new TextDecoder("latin1").decode(head.subarray(0, 4096));
    if (text.includes("word/")) return "docx";
    if (text.includes("xl/")) return "sheet";
    if (text.includes("ppt/")) return "embedded";
    return "archive";
  }
  if (starts(head, [0x1f, 0x8b]) || starts(head, [0x28, 0xb5, 0x2f, 0xfd]) || ascii(head, "ustar", 257)) return "archive";
  if (starts(head, [0xd0, 0xcf, 0x11, 0xe0])) return compoundKind(head) ?? (directory ? compoundKind(directory) : null);
  if (ascii(head, "wOFF") || ascii(head, "wOF2") || ascii(head, "OTTO") || starts(head, [0, 1, 0, 0])) return "font";
  if (ascii(head, "{\\rtf")) return "rtf";
  if (ascii(head, "LASF")) return "points";
  if (ascii(head, "BEGIN:VCARD")) return "vcard";
  if (looksLikeText(head)) return "text";
  return null;
}

// A compound file by the names of its streams (UTF-16 in its directory): a mail's "__substg1.0_"
// properties, or an office document's own stream; null when the directory lies beyond the head.
const utf16 = (text: string) => new TextDecoder("latin1").decode(new Uint8Array([...text].flatMap((c) => [c.charCodeAt(0), 0])));
const COMPOUND: [string, Kind][] = [["__substg1.0_", "msg"], ["WordDocument", "embedded"], ["Workbook", "embedded"], ["PowerPoint Document", "embedded"]];
function compoundKind(head: Uint8Array): Kind | null {
  const text = new TextDecoder("latin1").decode(head);
  for (const [name, kind] of COMPOUND) if (text.includes(utf16(name))) return kind;
  return null;
}

// Where a compound file's directory begins when the head does not hold it (writers often put it
// last): its first sector, by the header's sector size.
export function compoundDirectory(head: Uint8Array): number | null {
  if (head.length < 52 || !starts(head, [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1])) return null;
  const dv = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const shift = dv.getUint16(30, true);
  if (shift !== 9 && shift !== 12) return null;
  const at = (dv.getUint32(48, true) + 1) * 2 ** shift;
  return at + 128 > head.length ? at : null;
}

// Text when there are no NUL bytes (UTF-16 announces itself by its byte order mark).
export function looksLikeText(head: Uint8Array): boolean {
  if (head.length === 0) return false;
  if (starts(head, [0xff, 0xfe]) || starts(head, [0xfe, 0xff])) return true;
  const n = Math.min(head.length, 8192);
  for (let i = 0; i < n; i++) if (head[i] === 0) return false;
  return true;
}

export function kindOfName(name: string, ext: string): Kind | null {
  const lower = name.toLowerCase();
  if (lower === "dockerfile" || lower === "makefile") return "text";
  return BY_EXT[ext] ?? null;
}

// Containers by what they hold: an OpenDocument, a compound file's mail or office streams and a
// zip's Word or Excel parts win over the name; a name that promises a binary container over
// plain text gives text. Otherwise by name first; the bytes decide for unknown names.
const CONTAINERS = new Set<Kind>(["docx", "sheet", "archive", "embedded", "msg"]);
export function kindOf(name: string, ext: string, head: Uint8Array | null, directory?: Uint8Array): Kind | null {
  const byName = kindOfName(name, ext);
  if (!head || head.length === 0) return byName;
  const byBytes = sniff(head, directory);
  if (byName === null) return byBytes;
  if (byBytes === "embedded" || byBytes === "msg") return byBytes;
  if (CONTAINERS.has(byName) && (byBytes === "docx" || byBytes === "sheet" || byBytes === "text")) return byBytes;
  if (byName === "text" || byName === "markdown" || byName === "csv") return looksLikeText(head) ? byName : byBytes;
  return byName;
}

// Width and height a picture's header states (PNG, GIF, JPEG), before any decoding.
export function pictureSize(head: Uint8Array): [number, number] | null {
  const dv = new DataView(head.buffer, head.byteOffset, head.byteLength);
  if (head.length >= 24 && starts(head, [0x89, 0x50, 0x4e, 0x47])) return [dv.getUint32(16), dv.getUint32(20)];
  if (head.length >= 10 && ascii(head, "GIF8")) return [dv.getUint16(6, true), dv.getUint16(8, true)];
  if (starts(head, [0xff, 0xd8])) {
    let i = 2;
    while (i + 9 < head.length) {
      if (head[i] !== 0xff) return null;
      const m = head[i + 1];
      const len = dv.getUint16(i + 2);
      if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) return [dv.getUint16(i + 7), dv.getUint16(i + 5)];
      i += 2 + len;
    }
  }
  return null;
}
