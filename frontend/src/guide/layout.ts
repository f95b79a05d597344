// Draws the guide's pages on canvases at 150 ppi and keeps what the PDF needs beside the
// pictures: the link areas and the code lines with their drawn widths.
import { CODE_SIZE, PAGE_H, PAGE_W, type CodeLine, type LinkArea } from "./pdf";
import { wrapText } from "./wrap";

export interface GuideSection {
  title: string;
  lines: string[];
  link?: string;
  code?: string[];
}
export interface GuideDocument {
  title: string;
  intro: string;
  sections: GuideSection[];
  scopes: { scope: string; why: string }[];
  register: boolean;
  footer: string;
}
export interface GuideTexts {
  product: string;
  scopes: string;
  screenshot: string;
}
export interface DrawnPage {
  canvas: HTMLCanvasElement;
  links: LinkArea[];
  codes: CodeLine[];
}

const M = 96;
const BOTTOM = PAGE_H - M - 40;
const MONO = "ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
const C = { ink: "#1c1b19", body: "#4b4945", muted: "#6b6964", rule: "#e3e1dc", link: "#2b62b8", linkBg: "#f1f5fc", codeBg: "#f3f2ef" };
const SHOT_W = 430;

export function drawGuide(doc: GuideDocument, texts: GuideTexts, family: string, shot: HTMLImageElement | null): DrawnPage[] {
  const pages: DrawnPage[] = [];
  let ctx!: CanvasRenderingContext2D;
  let page!: DrawnPage;
  let y = M;

  const font = (weight: number, size: number, fam = family) => {
    ctx.font = `${weight} ${size}px ${fam}`;
    // an engine without free weights keeps the previous font: take the nearest hundred
    if (!ctx.font.includes(`${size}px`)) ctx.font = `${Math.min(900, Math.max(100, Math.round(weight / 100) * 100))} ${size}px ${fam}`;
  };
  const text = (s: string, x: number, top: number, color: string) => {
    ctx.fillStyle = color;
    ctx.fillText(s, x, top);
  };
  const newPage = () => {
    const canvas = document.createElement("canvas");
    canvas.width = PAGE_W;
    canvas.height = PAGE_H;
    ctx = canvas.getContext("2d")!;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, PAGE_W, PAGE_H);
    ctx.textBaseline = "top";
    page = { canvas, links: [], codes: [] };
    pages.push(page);
    font(400, 17);
    text(doc.footer, M, PAGE_H - M + 20, C.muted);
    y = M;
  };
  const reserve = (h: number) => {
    if (y + h > BOTTOM) newPage();
  };
  // Draws a wrapped text; returns the tops of its lines.
  const paragraph = (s: string, x: number, width: number, size: number, color: string, weight = 400, factor = 1.45, fam = family) => {
    font(weight, size, fam);
    const tops: number[] = [];
    for (const line of wrapText(s, width, (v) => ctx.measureText(v).width)) {
      reserve(size * factor);
      font(weight, size, fam);
      text(line, x, y, color);
      tops.push(y);
      y += size * factor;
    }
    return tops;
  };

  newPage();
  font(600, 20);
  text(texts.product, M, y, C.muted);
  y += 44;
  paragraph(doc.title, M, PAGE_W - 2 * M, 38, C.ink, 700, 1.2);
  y += 12;
  paragraph(doc.intro, M, PAGE_W - 2 * M, 20, C.body);
  y += 22;

  doc.sections.forEach((sec, i) => {
    const x = M + 56;
    const col = PAGE_W - x - M;
    reserve(120);
    ctx.fillStyle = C.ink;
    ctx.beginPath();
    ctx.arc(M + 18, y + 16, 18, 0, Math.PI * 2);
    ctx.fill();
    font(700, 20);
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    text(String(i + 1), M + 18, y + 16, "#ffffff");
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    paragraph(sec.title, x, col, 24, C.ink, 650, 1.3);
    y += 4;
    const link = () => {
      font(500, 19, MONO);
      const lines = wrapText(sec.link!, col - 44, (v) => ctx.measureText(v).width);
      const h = lines.length * 28 + 24;
      reserve(h + 8);
      ctx.fillStyle = C.linkBg;
      ctx.fillRect(x + 22, y, col - 22, h);
      font(500, 19, MONO);
      lines.forEach((line, n) => {
        const top = y + 12 + 28 * n;
        text(line, x + 34, top, C.link);
        ctx.fillRect(x + 34, top + 23, ctx.measureText(line).width, 1.5);
      });
      page.links.push({ x: x + 22, y, w: col - 22, h, url: sec.link! });
      y += h + 12;
    };
    sec.lines.forEach((line, n) => {
      const tops = paragraph(line, x + 22, col - 22, 19, C.body, 400, 1.4);
      ctx.fillStyle = C.muted;
      if (tops.length) ctx.fillRect(x + 4, tops[0] + 11, 6, 6);
      y += 4;
      if (n === 0 && sec.link) link();
    });
    if (!sec.lines.length && sec.link) link();
    if (sec.code?.length) {
      font(400, CODE_SIZE, MONO);
      let lines = sec.code.flatMap((c) => wrapText(c, col - 44, (v) => ctx.measureText(v).width));
      reserve(lines.length * 26 + 28);
      // a box taller than a page goes on over the next ones
      while (lines.length) {
        const fit = Math.max(1, Math.min(lines.length, Math.floor((BOTTOM - y - 28) / 26)));
        const part = lines.slice(0, fit);
        lines = lines.slice(fit);
        const h = part.length * 26 + 20;
        ctx.fillStyle = C.codeBg;
        ctx.fillRect(x + 22, y, col - 22, h);
        font(400, CODE_SIZE, MONO);
        part.forEach((line, n) => {
          const top = y + 10 + 26 * n;
          if (line === "") return; // nothing to draw or to copy
          text(line, x + 34, top, C.ink);
          page.codes.push({ x: x + 34, y: top, size: CODE_SIZE, width: ctx.measureText(line).width, text: line });
        });
        y += h + 8;
        if (lines.length) newPage();
      }
    }
    y += 16;
  });

  const img = doc.register ? null : shot;
  const imgH = img ? Math.min(Math.round((img.naturalHeight / img.naturalWidth) * SHOT_W), 360) : 0;
  if (doc.scopes.length || img) {
    const col = img ? PAGE_W - 2 * M - (SHOT_W + 40) : PAGE_W - 2 * M;
    reserve(Math.max(doc.scopes.length ? 44 + 34 * doc.scopes.length : 0, img ? imgH + 30 : 0));
    const top = y;
    if (doc.scopes.length) {
      paragraph(texts.scopes, M, col, 21, C.ink, 650);
      y += 4;
      for (const s of doc.scopes) {
        reserve(34);
        ctx.fillStyle = C.rule;
        ctx.fillRect(M, y, col, 1);
        y += 8;
        const row = y;
        font(500, 16, MONO);
        text(s.scope, M, row, C.ink);
        paragraph(s.why, M + 290, col - 290, 17, C.body);
        y = Math.max(y, row + 26);
      }
    }
    if (img) {
      const ix = PAGE_W - M - SHOT_W;
      font(600, 16);
      text(texts.screenshot, ix, top, C.muted);
      const sh = (imgH / SHOT_W) * img.naturalWidth;
      ctx.drawImage(img, 0, 0, img.naturalWidth, sh, ix, top + 28, SHOT_W, imgH);
      ctx.strokeStyle = C.rule;
      ctx.lineWidth = 2;
      ctx.strokeRect(ix, top + 28, SHOT_W, imgH);
      y = Math.max(y, top + 28 + imgH);
    }
    y += 20;
  }
  return pages;
}
