// A minimal PDF 1.4 around page pictures: one JPEG per page, link annotations and an invisible
// Courier text layer over the drawn code lines, so that they can be selected and copied.
export const PAGE_W = 1240;
export const PAGE_H = 1754;
const PT_W = 595.28;
const PT_H = 842.03;
const SCALE = PT_W / PAGE_W;
export const CODE_SIZE = 17;

export interface LinkArea {
  x: number;
  y: number;
  w: number;
  h: number;
  url: string;
}
export interface CodeLine {
  x: number;
  y: number;
  size: number;
  width: number;
  text: string;
}
export interface PdfPage {
  jpeg: Uint8Array;
  links: LinkArea[];
  codes: CodeLine[];
}

const num = (v: number) => v.toFixed(2);

// A PDF string: the standard font carries printable ASCII only, the rest becomes "?".
export function pdfString(text: string): string {
  const ascii = Array.from(text, (c) => (c >= " " && c <= "~" ? c : "?")).join("");
  return `(${ascii.replace(/[\\()]/g, (c) => `\\${c}`)})`;
}

// Only web addresses become clickable; their ASCII form is what the annotation carries.
export function linkAddress(url: string): string | null {
  try {
    const u = new URL(url);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

function textLayer(codes: CodeLine[]): string {
  let out = "";
  for (const c of codes) {
    const chars = Array.from(c.text).length;
    // an empty or unmeasured line has nothing to cover
    if (chars === 0 || !(c.width > 0) || !Number.isFinite(c.x) || !Number.isFinite(c.y)) continue;
    const size = c.size * SCALE;
    const stretch = ((c.width * SCALE) / (chars * 0.6 * size)) * 100;
    out += `BT 3 Tr /F1 ${num(size)} Tf ${stretch.toFixed(1)} Tz 1 0 0 1 ${num(c.x * SCALE)} ${num((PAGE_H - c.y - 0.8 * c.size) * SCALE)} Tm ${pdfString(c.text)} Tj ET\n`;
  }
  return out;
}

const latin1 = (s: string) => {
  const b = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) b[i] = s.charCodeAt(i) & 0xff;
  return b;
};

export function writePdf(pages: PdfPage[]): Blob {
  const chunks: Uint8Array[] = [];
  let size = 0;
  const put = (part: string | Uint8Array) => {
    const b = typeof part === "string" ? latin1(part) : part;
    chunks.push(b);
    size += b.length;
  };
  const offsets: number[] = [];
  const object = (n: number, ...body: (string | Uint8Array)[]) => {
    offsets[n] = size;
    put(`${n} 0 obj\n`);
    for (const b of body) put(b);
    put("\nendobj\n");
  };
  const stream = (dict: string, data: Uint8Array): (string | Uint8Array)[] => [`<< ${dict}/Length ${data.length} >>\nstream\n`, data, "\nendstream"];

  const links = pages.flatMap((p, page) => p.links.flatMap((l) => {
    const url = linkAddress(l.url);
    return url ? [{ ...l, url, page }] : [];
  }));
  const firstLink = 3 + 3 * pages.length;
  const font = firstLink + links.length;

  put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, `<< /Type /Pages /Kids [${pages.map((_, s) => `${3 + 3 * s} 0 R`).join(" ")}] /Count ${pages.length} >>`);
  pages.forEach((p, s) => {
    const annots = links.flatMap((l, i) => (l.page === s ? [`${firstLink + i} 0 R`] : []));
    object(
      3 + 3 * s,
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${num(PT_W)} ${num(PT_H)}] /Resources << /XObject << /Im0 ${4 + 3 * s} 0 R >> /Font << /F1 ${font} 0 R >> >> /Contents ${5 + 3 * s} 0 R${annots.length ? ` /Annots [${annots.join(" ")}]` : ""} >>`,
    );
    object(4 + 3 * s, ...stream(`/Type /XObject /Subtype /Image /Width ${PAGE_W} /Height ${PAGE_H} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode `, p.jpeg));
    object(5 + 3 * s, ...stream("", latin1(`q ${num(PT_W)} 0 0 ${num(PT_H)} 0 0 cm /Im0 Do Q\n${textLayer(p.codes)}`)));
  });
  links.forEach((l, i) => {
    const rect = [l.x, PAGE_H - (l.y + l.h), l.x + l.w, PAGE_H - l.y].map((v) => num(v * SCALE)).join(" ");
    object(firstLink + i, `<< /Type /Annot /Subtype /Link /Rect [${rect}] /Border [0 0 0] /A << /S /URI /URI ${pdfString(l.url)} >> >>`);
  });
  object(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");

  const xref = size;
  const count = font + 1;
  let table = `xref\n0 ${count}\n0000000000 65535 f \n`;
  for (let n = 1; n < count; n++) table += `${String(offsets[n]).padStart(10, "0")} 00000 n \n`;
  put(`${table}trailer\n<< /Size ${count} /Root 1 0 R /Info << /Title (Tolvenar) >> >>\nstartxref\n${xref}\n%%EOF\n`);

  return new Blob(chunks as BlobPart[], { type: "application/pdf" });
}
