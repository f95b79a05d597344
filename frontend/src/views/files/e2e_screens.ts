// The files screens of the test mode's screen tour: the preview pane over a PDF (one of a million
// segments among them) and a picture, over
// documents of one overlong paragraph or row,
// quick look over a Word document, the ZIP menu, the copy onto a drive with the machine's drives
// and "This PC"; the files' bytes are made here and stored
// under the blob keys that the fixture's nodes name.
import { strToU8, zipSync } from "fflate";

import { navigate } from "../../frame/route";
import { openDialog } from "../../frame/ui";
import { currentLanguage, translate as t } from "../../frame/texts/texte";
import { fileLayer } from "../../model/files";
import { store } from "../../state/store";
import type { Screen } from "../../frame/screens";
import { putBlob } from "../../model/files/blobs";

const latin1 = (s: string) => Uint8Array.from(s, (c) => c.charCodeAt(0) & 0xff);

// A two-page plan drawn with lines and the standard font.
function planPdf(): Uint8Array {
  const page = (title: string, n: number) =>
    [
      "0.2 0.4 0.7 RG 2 w 60 160 475 520 re S",
      "0.6 g 120 300 180 140 re f 340 360 140 200 re f",
      "0 0 0 RG 1 w 60 680 m 535 160 l S",
      `BT /F1 26 Tf 60 760 Td (${title}) Tj ET`,
      `BT /F1 12 Tf 60 730 Td (Flurst\xfcck 14/3, Gemarkung M\xfchlweg \xb7 Blatt ${n} von 2) Tj ET`,
      "BT /F1 11 Tf 130 370 Td (Bestand) Tj 220 60 Td (Neubau) Tj ET",
      "BT /F1 9 Tf 60 140 Td (Ma\xdfstab 1:500 \xb7 Grenzpunkte nach Vermessung) Tj ET",
    ].join("\n");
  const objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 6 0 R >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  ];
  for (const [i, t] of [page("Lageplan", 1), page("Schnitt A-A", 2)].entries()) objs.push(`<< /Length ${t.length} >>\nstream\n${t}\nendstream`), void i;
  let out = "%PDF-1.4\n";
  const at: number[] = [];
  objs.forEach((o, i) => {
    at.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${at.map((n) => `${String(n).padStart(10, "0")} 00000 n \n`).join("")}`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1(out);
}

async function photoPng(): Promise<Uint8Array> {
  const c = document.createElement("canvas");
  c.width = 960;
  c.height = 640;
  const g = c.getContext("2d")!;
  const sky = g.createLinearGradient(0, 0, 0, 640);
  sky.addColorStop(0, "#9cc3e8");
  sky.addColorStop(0.6, "#e9d6b0");
  sky.addColorStop(1, "#8a7a5a");
  g.fillStyle = sky;
  g.fillRect(0, 0, 960, 640);
  g.fillStyle = "#6d6a64";
  g.fillRect(180, 250, 320, 260);
  g.fillStyle = "#b5522f";
  g.beginPath();
  g.moveTo(160, 250);
  g.lineTo(340, 130);
  g.lineTo(520, 250);
  g.fill();
  g.strokeStyle = "#e8a33d";
  g.lineWidth = 10;
  g.beginPath();
  g.moveTo(640, 560);
  g.lineTo(700, 120);
  g.lineTo(880, 120);
  g.stroke();
  const blob: Blob = await new Promise((r) => c.toBlob((b) => r(b!), "image/png"));
  return new Uint8Array(await blob.arrayBuffer());
}

function letterDocx(): Uint8Array {
  const p = (text: string, bold = false, size = 22) => `<w:p><w:r><w:rPr>${bold ? "<w:b/>" : ""}<w:sz w:val="${size}"/></w:rPr><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;
  const body = [
    p("Mein Unternehmen · Am Markt 3 · 79098 Freiburg", false, 16),
    p(""),
    p("Gemeinde Mühlweg, Bauamt", false),
    p(""),
    p("Angebot 26-014: Vermessung Brücke Mühlweg", true, 28),
    p("Sehr geehrte Damen und Herren,"),
    p("gern bieten wir Ihnen die Bestandsvermessung der Brücke am Mühlweg an. Die Grenzpunkte werden nach dem amtlichen Verfahren aufgenommen und im Lageplan 1:500 dargestellt."),
    p("Das Angebot gilt bis Ende des Monats. Für Rückfragen sind wir gern da."),
    p("Mit freundlichen Grüßen"),
    p("Anna Berg"),
  ].join("");
  return wordPackage(body);
}

// A Word package of the body given: the parts a word processor needs to open it.
function wordPackage(body: string): Uint8Array {
  const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const XML = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';
  return zipSync({
    "[Content_Types].xml": strToU8(`${XML}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>`),
    "_rels/.rels": strToU8(`${XML}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>`),
    "word/document.xml": strToU8(`${XML}<w:document xmlns:w="${W}"><w:body>${body}</w:body></w:document>`),
  });
}

// A saved mail as a mail program writes it.
function questionEml(): Uint8Array {
  return strToU8(
    [
      "From: Jonas Keller <jonas@mein-unternehmen.de>",
      "To: Anna Berg <anna@mein-unternehmen.de>",
      "Subject: =?UTF-8?Q?R=C3=BCckfrage_Statik_Br=C3=BCcke_M=C3=BChlweg?=",
      "Date: Tue, 15 Dec 2026 09:12:00 +0100",
      "MIME-Version: 1.0",
      'Content-Type: text/html; charset="utf-8"',
      "",
      "<p>Hallo Anna,</p><p>die Auflagerpunkte im Lageplan weichen um <b>4 cm</b> vom Statikplan ab. Kannst du die Höhen bis Freitag prüfen?</p><p>Danke und Gruß<br>Jonas</p>",
    ].join("\r\n"),
  );
}

// An uncompressed RGB TIFF of an aerial-looking picture.
function orthoTiff(): Uint8Array {
  const w = 240, h = 160;
  const pixels = new Uint8Array(w * h * 3);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3;
      const road = Math.abs(y - 0.4 * x - 30) < 6;
      const field = (Math.floor(x / 40) + Math.floor(y / 40)) % 2;
      pixels.set(road ? [190, 186, 176] : field ? [96, 128, 70] : [140, 150, 90], i);
    }
  const entries: [number, number, number, number][] = [
    [256, 3, 1, w], [257, 3, 1, h], [258, 3, 3, 0], [259, 3, 1, 1], [262, 3, 1, 2],
    [273, 4, 1, 0], [277, 3, 1, 3], [278, 3, 1, h], [279, 4, 1, pixels.length],
  ];
  const ifd = 8, bits = ifd + 2 + entries.length * 12 + 4, data = bits + 6;
  const out = new Uint8Array(data + pixels.length);
  const v = new DataView(out.buffer);
  out.set([0x49, 0x49, 42, 0]);
  v.setUint32(4, ifd, true);
  v.setUint16(ifd, entries.length, true);
  entries.forEach(([tag, type, count, value], k) => {
    const at = ifd + 2 + k * 12;
    v.setUint16(at, tag, true);
    v.setUint16(at + 2, type, true);
    v.setUint32(at + 4, count, true);
    const val = tag === 258 ? bits : tag === 273 ? data : value;
    if (type === 3 && count === 1) v.setUint16(at + 8, val, true);
    else v.setUint32(at + 8, val, true);
  });
  for (let k = 0; k < 3; k++) v.setUint16(bits + 2 * k, 8, true);
  out.set(pixels, data);
  return out;
}

// A plan of 1,000,000 stroked segments on one 14,400 pt page (12 MB), made in pieces between
// which the page is free: its drawing is what the screen times.
async function linesPdf(): Promise<Uint8Array> {
  const enc = new TextEncoder();
  const parts = [enc.encode("BT /F1 400 Tf 400 13600 Td (Linien) Tj ET\n0 0 m\n")];
  let x = 7;
  let y = 13;
  for (let i = 0; i < 50; i++) {
    let piece = "";
    for (let j = 0; j < 20_000; j++) {
      x = (x * 31 + 17) % 14400;
      y = (y * 57 + 5) % 14400;
      piece += `${x} ${y} l\n`;
    }
    parts.push(enc.encode(piece));
    await sleep(0);
  }
  parts.push(enc.encode("S\n"));
  const length = parts.reduce((n, p) => n + p.length, 0);
  const objs = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    null,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  const out: Uint8Array[] = [enc.encode("%PDF-1.4\n")];
  let at = out[0].length;
  const offsets: number[] = [];
  objs.forEach((o, i) => {
    offsets.push(at);
    const pieces = o === null ? [enc.encode(`${i + 1} 0 obj\n<< /Length ${length} >>\nstream\n`), ...parts, enc.encode("\nendstream\nendobj\n")] : [enc.encode(`${i + 1} 0 obj\n${o}\nendobj\n`)];
    for (const p of pieces) (out.push(p), (at += p.length));
  });
  out.push(enc.encode(`xref\n0 ${objs.length + 1}\n0000000000 65535 f \n${offsets.map((n) => `${String(n).padStart(10, "0")} 00000 n \n`).join("")}trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${at}\n%%EOF\n`));
  const bytes = new Uint8Array(out.reduce((n, p) => n + p.length, 0));
  out.reduce((n, p) => (bytes.set(p, n), n + p.length), 0);
  return bytes;
}

// Documents whose one unit is far past what a page lays out at once: one paragraph of 200,000 runs,
// a table row of 30,000 empty cells, an RTF paragraph of 15 MB.
const endNote = '<w:p><w:r><w:t>Ende des Dokuments</w:t></w:r></w:p>';
const runsDocx = () =>
  wordPackage(`<w:p>${Array.from({ length: 200_000 }, (_, i) => `<w:r>${i % 2 ? "" : "<w:rPr><w:b/></w:rPr>"}<w:t xml:space="preserve">Messwert ${i} </w:t></w:r>`).join("")}</w:p>${endNote}`);
const cellsDocx = () =>
  wordPackage(`<w:p><w:r><w:t>Vor der Tabelle</w:t></w:r></w:p><w:tbl><w:tblPr><w:tblBorders><w:insideV w:val="single" w:sz="4"/></w:tblBorders></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>Spalte 1</w:t></w:r></w:p></w:tc>${"<w:tc/>".repeat(29_999)}</w:tr></w:tbl>${endNote}`);
const paragraphRtf = () => strToU8(`{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs22 ${"Lange Zeile ohne Absatzende. ".repeat(540_000)}\\par Ende des Dokuments\\par}`);

// A small floor plan: walls as lines, a door arc and a room name, on two layers.
function planDxf(): Uint8Array {
  const line = (l: string, x1: number, y1: number, x2: number, y2: number) => `0\nLINE\n8\n${l}\n10\n${x1}\n20\n${y1}\n11\n${x2}\n21\n${y2}\n`;
  const walls = [[0, 0, 12, 0], [12, 0, 12, 8], [12, 8, 0, 8], [0, 8, 0, 0], [7, 0, 7, 8], [7, 5, 12, 5]].map(([a, b, c, d]) => line("Waende", a, b, c, d)).join("");
  const text = (x: number, y: number, t: string) => `0\nTEXT\n8\nBeschriftung\n10\n${x}\n20\n${y}\n40\n0.5\n1\n${t}\n`;
  const arc = "0\nARC\n8\nWaende\n10\n7\n20\n2\n40\n1\n50\n90\n51\n180\n";
  return strToU8(`0\nSECTION\n2\nENTITIES\n${walls}${arc}${text(2, 4, "Büro")}${text(8.5, 6.2, "Lager")}${text(8.5, 2, "Besprechung")}0\nENDSEC\n0\nEOF\n`);
}

let seeded: Promise<void> | null = null;
const seed = () =>
  (seeded ??= (async () => {
    await putBlob("blob:e2e-pdf", "application/pdf", planPdf());
    await putBlob("blob:e2e-png", "image/png", await photoPng());
    await putBlob("blob:e2e-docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", letterDocx());
    await putBlob("blob:e2e-eml", "message/rfc822", questionEml());
    await putBlob("blob:e2e-tif", "image/tiff", orthoTiff());
    await putBlob("blob:e2e-dxf", "image/vnd.dxf", planDxf());
    await putBlob("blob:e2e-runs", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", runsDocx());
    await putBlob("blob:e2e-cells", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", cellsDocx());
    await putBlob("blob:e2e-rtf", "application/rtf", paragraphRtf());
    await putBlob("blob:e2e-zip", "application/zip", zipSync({ "Unterlagen/Lageplan.txt": strToU8("Lageplan"), "Unterlagen/Fotos/Nord.txt": strToU8("Nord") }));
  })());

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until<T>(get: () => T | null | undefined): Promise<T | null> {
  for (let i = 0; i < 100; i++) {
    const v = get();
    if (v) return v;
    await sleep(100);
  }
  return null;
}
const show = (item: string) => void seed().then(() => navigate({ scope: "company", projectId: "p1", tab: "files", item }));
const rowOf = (id: string) => until(() => document.querySelector<HTMLElement>(`.file-row.selected[data-id="${id}"]`));

// The online Word file of the personal storage, its dialogs over the files tab.
const overOffer = (request: Record<string, unknown>) => {
  navigate({ scope: "personal", projectId: null, tab: "files", item: "fo-offer" });
  void until(() => document.querySelector('.file-row[data-id="fo-offer"]')).then(() => openDialog({ type: "", fileId: "fo-offer", ...request }));
};
const day = (n: number, h: number) => new Date(Date.UTC(2026, 2, 10 + n, h, 15)).toISOString();
const VERSIONS = [
  { id: "4.0", modifiedAt: day(6, 9), size: 48213, modifiedBy: "Anna Berg" },
  { id: "3.0", modifiedAt: day(5, 15), size: 47102, modifiedBy: "Jonas Keller" },
  { id: "2.0", modifiedAt: day(2, 11), size: 39877, modifiedBy: "Anna Berg" },
  { id: "1.0", modifiedAt: day(0, 8), size: 21544, modifiedBy: "Mira Stein" },
];
// A file's context menu with the submenu whose entry begins with `entry` open.
function submenuOf(id: string, entry: string): void {
  show(id);
  void rowOf(id).then(async (row) => {
    if (!row) return;
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 120, clientY: r.top + 10 }));
    const item = await until(() => [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((m) => m.textContent?.trim().startsWith(entry)));
    item?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
  });
}

// A company storage, a folder linked to the first project, and two files saved as downloads.
function seedPlaces(): void {
  const en = currentLanguage() === "en";
  const nas = { kind: "network", url: "\\\\nas\\projekte", path: "", site: "", library: "" };
  store.mutate("", (d) => {
    const setup = ((d.setup as Record<string, unknown> | undefined) ??= {});
    setup.doraduzaStorage ??= nas;
    if (!d.fileRoots.some((r) => r.id === "root:p1:e2e"))
      d.fileRoots.push({ id: "root:p1:e2e", kind: "project", projectId: "p1", label: en ? "Structural design" : "Tragwerksplanung", storage: { ...nas, path: "Extern/Statik" }, location: "\\\\nas\\projekte/Extern/Statik", linked: true });
    const at = (h: number) => new Date(Date.UTC(2026, 2, 16, h, 5)).toISOString();
    d.downloads = [
      { id: "dl-e2e-1", name: en ? "Site plan.pdf" : "Lageplan.pdf", path: "/home/anna/Downloads/Lageplan.pdf", savedAt: at(8) },
      { id: "dl-e2e-2", name: en ? "Quote 26-014.docx" : "Angebot 26-014.docx", path: "/home/anna/Downloads/Angebot 26-014.docx", savedAt: at(10) },
    ];
  }, { undoable: false, quiet: true });
}
const navButton = (pick: (b: HTMLElement) => boolean) => until(() => [...document.querySelectorAll<HTMLElement>(".nav-row")].find(pick)).then((b) => b?.click());

export const SCREENS: Record<string, Screen> = {
  "files-linked": {
    open: () => {
      seedPlaces();
      show("f0-pdf");
      void navButton((b) => b.dataset.testid === "nav-linked");
    },
    wait: "[data-testid=linked-folders] .linked-row",
    close: () => document.querySelector(".dialog")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
  },
  "files-downloads": {
    open: () => {
      seedPlaces();
      show("f0-pdf");
      void navButton((b) => b.textContent?.trim() === t("files.thispc"));
    },
    wait: "[data-testid=download-list] .download",
  },
  "files-share": { open: () => overOffer({ type: "files-share" }), wait: "[data-testid=files-share] [data-testid=share-link]" },
  "files-m365-menu": {
    open: () => {
      navigate({ scope: "personal", projectId: null, tab: "files", item: "fo-offer" });
      void rowOf("fo-offer").then(async (row) => {
        if (!row) return;
        const r = row.getBoundingClientRect();
        row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 120, clientY: r.top + 10 }));
        const m365 = await until(() => [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((m) => m.textContent?.trim() === "Microsoft 365"));
        m365?.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      });
    },
    wait: "[role=menu] [role=menu]",
    close: () => document.querySelector("[role=menu]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
  },
  "files-versions": { open: () => overOffer({ type: "files-versions", load: async () => VERSIONS }), wait: "[data-testid=files-versions] [data-testid=version-row]" },
  "files-pdf": { open: () => show("f0-pdf"), wait: ".files-preview .pv-body[data-kind=pdf] canvas" },
  "files-pdf-lines": {
    prepare: () => seed().then(linesPdf).then((b) => putBlob("blob:e2e-lines", "application/pdf", b)),
    open: () => show("f0-lines"),
    wait: ".files-preview .pv-body[data-kind=pdf] [data-pages='1'] canvas",
    timed: true,
  },
  // a mail of 10,000 parts and an archive of 2,000,000 entries on disk, refused from what they declare
  "files-msg-parts": { open: () => void fileLayer()?.ensureListed("root:scans", null).then(() => show("f-msg")), wait: ".files-preview .pv-reason", timed: true },
  "files-tar-entries": {
    // the mail's refusal gone first: this one is the archive's
    prepare: () => (show("f0-csv"), until(() => !document.querySelector(".files-preview .pv-reason"))),
    open: () => void fileLayer()?.ensureListed("root:scans", null).then(() => show("f-tar")),
    wait: ".files-preview .pv-reason",
    timed: true,
  },
  "files-docx-runs": { open: () => show("f0-runs"), wait: ".files-preview .pv-body[data-kind=docx] iframe[data-loaded]", also: "[data-testid=pv-docx-cut]" },
  "files-docx-cells": { open: () => show("f0-cells"), wait: ".files-preview .pv-body[data-kind=docx] iframe[data-loaded]", also: "[data-testid=pv-docx-cut]" },
  "files-rtf-paragraph": { open: () => show("f0-rtf"), wait: ".files-preview .pv-body[data-kind=rtf] iframe[data-loaded]", also: "[data-testid=pv-md-cut]" },
  "files-picture": { open: () => show("f0-png"), wait: ".files-preview .pv-body[data-kind=image] img" },
  "files-sheet": { open: () => show("f0-csv"), wait: ".files-preview .pv-body[data-kind=csv] .pv-row" },
  "files-mail": { open: () => show("f0-eml"), wait: ".files-preview .pv-body[data-kind=mail] iframe" },
  "files-tiff": { open: () => show("f0-tif"), wait: ".files-preview .pv-body[data-kind=tiff] canvas, .files-preview .pv-body[data-kind=tiff] img" },
  "files-drawing": { open: () => show("f0-dxf"), wait: ".files-preview .pv-body[data-kind=drawing] canvas" },
  // a point cloud on disk (the screen test writes it into a root of its own, read once the file
  // layer knows that root), in its 3-D view
  "files-cloud": { open: () => void fileLayer()?.ensureListed("root:scans", null).then(() => show("f-scan")), wait: ".files-preview .pv-body[data-kind=points] .pv-cloud canvas[data-drawn]" },
  "files-quicklook": {
    open: () => {
      show("f0-docx");
      void rowOf("f0-docx").then((row) => row?.closest(".files-view")?.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true })));
    },
    wait: "[data-testid=pv-quick] .pv-body[data-kind=docx] iframe[data-loaded]",
    close: () => document.querySelector("[data-testid=pv-quick]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
  },
  // inside the archive as a place: its folder entered, a member in the preview pane
  "files-archive": {
    open: () => {
      document.querySelector("[role=menu]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      show("f0-zip");
      void rowOf("f0-zip").then(async (zip) => {
        zip?.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
        const dir = await until(() => document.querySelector<HTMLElement>('.file-row[data-id="zip:Unterlagen"]'));
        dir?.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
        const member = await until(() => document.querySelector<HTMLElement>('.file-row[data-id="zip:Unterlagen/Lageplan.txt"]'));
        member?.dispatchEvent(new MouseEvent("click", { bubbles: true }));
      });
    },
    wait: '.files-path .crumb[aria-current=page], .files-preview .pv-body[data-kind=text]',
    also: '.files-preview .pv-body[data-kind=text]',
  },
  // the drives come from the real command layer: the window's machine has no stick
  "files-drive-menu": {
    open: () => {
      document.querySelector("[role=menu]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      submenuOf("f0-pdf", t("files.copyToDrive"));
    },
    wait: "[role=menu] + [role=menu], [role=menu] [role=menu]",
    also: ".files-preview .pv-body[data-kind=pdf] canvas",
  },
  "files-thispc": {
    open: () => {
      document.querySelector("[role=menu]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      show("f0-pdf");
      void until(() => [...document.querySelectorAll<HTMLElement>(".nav-row")].find((b) => b.textContent?.trim() === t("files.thispc"))).then((b) => b?.click());
    },
    wait: "[data-testid=drive-list] .drive",
  },
  "files-zip-menu": {
    open: () => {
      document.querySelector("[data-testid=pv-quick]")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      submenuOf("f0-zip", "ZIP");
    },
    wait: "[role=menu] + [role=menu], [role=menu] [role=menu]",
  },
};
