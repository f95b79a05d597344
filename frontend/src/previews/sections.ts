// The text of an office file's slides, sheets or pages as HTML, each under its heading and each
// line a paragraph, in slices the page adds one at a time; made in the decode worker.
import { MD_BLOCKS, MD_SLICE, type MarkdownSlices } from "./markdown";

export interface Section {
  heading: string | null;
  text: string;
}

// A line longer than this goes in parts, each laid out apart.
const LINE = 4096;
const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The first `max` units (headings and lines) of the sections. */
export function sectionSlices(sections: Section[], max = MD_BLOCKS, size = MD_SLICE): MarkdownSlices {
  const slices: string[] = [];
  let html = "";
  let count = 0;
  let shown = 0;
  let total = 0;
  const put = (unit: string) => {
    if (++total > max) return;
    shown++;
    html += unit;
    if (++count >= (slices.length ? size.blocks : size.first) || html.length >= size.bytes) {
      slices.push(html);
      html = "";
      count = 0;
    }
  };
  for (const s of sections) {
    if (s.heading !== null) put(`<h3>${escape(s.heading)}</h3>`);
    for (const raw of s.text.split("\n")) {
      // the markup's indentation around a line is no part of its text
      const line = raw.trim();
      for (let at = 0; at < line.length; at += LINE) put(`<p>${escape(line.slice(at, at + LINE))}</p>`);
    }
  }
  if (html || !slices.length) slices.push(html);
  return { slices, shown, total };
}
