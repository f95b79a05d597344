// A small XML tokenizer for the parts of a Word document: the tags of a part in order, with the
// well-formedness a reader insists on (nesting, one root, quoted attributes, known entities).
// Works in workers and in Node, where DOMParser is missing.
//
//   part    = prolog? element misc*      prolog/misc = "<?…?>", "<!--…-->", "<!DOCTYPE…>", blanks
//   element = "<" name attr* "/>" | "<" name attr* ">" content "</" name ">"
//   content = (text | element | "<!--…-->" | "<![CDATA[…]]>" | "<?…?>")*

export interface XmlTag {
  kind: "open" | "close" | "empty";
  name: string;
  // the raw attribute text between the name and ">" or "/>"
  attrs: string;
  at: number;
  end: number;
}

export class XmlError extends Error {}

const NAME = /[A-Za-z_:][-\w.:]*/y;
const ATTR = /\s+([A-Za-z_:][-\w.:]*)\s*=\s*("[^"<]*"|'[^'<]*')/y;
const ENTITY = /&(?:#x[0-9a-fA-F]+|#\d+|amp|lt|gt|quot|apos);/y;

// Checks the entities of stretches given in ascending order; the next "&" is searched once for
// the whole part, so a part with few of them is not scanned again for each stretch.
function entityChecker(xml: string): (from: number, to: number) => void {
  let amp = xml.indexOf("&");
  return (from, to) => {
    while (amp !== -1 && amp < from) amp = xml.indexOf("&", amp + 1);
    while (amp !== -1 && amp < to) {
      ENTITY.lastIndex = amp;
      if (!ENTITY.test(xml)) throw new XmlError(`bad entity at ${amp}`);
      amp = xml.indexOf("&", amp + 1);
    }
  };
}

const skipTo = (xml: string, at: number, close: string) => {
  const i = xml.indexOf(close, at);
  if (i === -1) throw new XmlError(`unclosed "${xml.slice(at, at + 9)}" at ${at}`);
  return i + close.length;
};

const blank = (c: number) => c === 32 || c === 9 || c === 10 || c === 13;

// The tags of a well-formed part (the root and those `keep` names, all when it is absent); the
// whole part is checked either way. Throws XmlError naming the offset of the first fault.
export function scanXml(xml: string, keep?: (name: string) => boolean): XmlTag[] {
  const tags: XmlTag[] = [];
  const open: string[] = [];
  const checkText = entityChecker(xml);
  const seen: string[] = [];
  let roots = 0;
  let i = 0;
  while (i < xml.length) {
    const lt = xml.indexOf("<", i);
    const textEnd = lt === -1 ? xml.length : lt;
    if (textEnd > i) {
      if (!open.length && xml.slice(i, textEnd).trim()) throw new XmlError(`text outside the root at ${i}`);
      checkText(i, textEnd);
    }
    if (lt === -1) break;
    const next = xml.charCodeAt(lt + 1);
    if (next === 33 /* ! */ && xml.startsWith("<!--", lt)) i = skipTo(xml, lt + 4, "-->");
    else if (next === 33 && xml.startsWith("<![CDATA[", lt)) {
      if (!open.length) throw new XmlError(`CDATA outside the root at ${lt}`);
      i = skipTo(xml, lt + 9, "]]>");
    } else if (next === 63 /* ? */) i = skipTo(xml, lt + 2, "?>");
    else if (next === 33 && xml.startsWith("<!DOCTYPE", lt)) {
      if (roots || open.length) throw new XmlError(`DOCTYPE after the root at ${lt}`);
      i = skipTo(xml, lt + 9, ">");
    } else {
      const close = next === 47; /* / */
      NAME.lastIndex = lt + (close ? 2 : 1);
      const m = NAME.exec(xml);
      if (!m) throw new XmlError(`bad tag at ${lt}`);
      let p = NAME.lastIndex;
      const name = m[0];
      if (close) {
        while (blank(xml.charCodeAt(p))) p++;
        if (xml[p] !== ">") throw new XmlError(`bad end tag at ${lt}`);
        if (open.pop() !== name) throw new XmlError(`</${name}> does not close the open element at ${lt}`);
        if (!keep || keep(name)) tags.push({ kind: "close", name, attrs: "", at: lt, end: p + 1 });
        i = p + 1;
        continue;
      }
      const attrsFrom = p;
      // most elements have a few attributes: a list is cheaper than a set per tag
      seen.length = 0;
      for (;;) {
        ATTR.lastIndex = p;
        const a = ATTR.exec(xml);
        if (!a) break;
        if (seen.includes(a[1])) throw new XmlError(`attribute ${a[1]} twice at ${p}`);
        seen.push(a[1]);
        checkText(p, ATTR.lastIndex);
        p = ATTR.lastIndex;
      }
      while (blank(xml.charCodeAt(p))) p++;
      const empty = xml.startsWith("/>", p);
      if (!empty && xml[p] !== ">") throw new XmlError(`bad start tag <${name} at ${lt}`);
      if (!open.length && roots++) throw new XmlError(`second root <${name}> at ${lt}`);
      const end = p + (empty ? 2 : 1);
      if (!keep || keep(name) || !tags.length) tags.push({ kind: empty ? "empty" : "open", name, attrs: xml.slice(attrsFrom, p).trimEnd(), at: lt, end });
      if (!empty) open.push(name);
      i = end;
    }
  }
  if (open.length) throw new XmlError(`<${open[open.length - 1]}> is not closed`);
  if (!roots) throw new XmlError("no root element");
  return tags;
}

export const decodeXmlText = (s: string) =>
  s
    .replace(/<!--[\s\S]*?-->/g, "")
    .split(/<!\[CDATA\[([\s\S]*?)\]\]>/)
    .map((part, k) =>
      k % 2
        ? part
        : part.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (_, e: string) => {
            const c = e.toLowerCase();
            if (c[0] === "#") return String.fromCodePoint(c[1] === "x" ? parseInt(c.slice(2), 16) : parseInt(c.slice(1), 10));
            return { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" }[c]!;
          }),
    )
    .join("");

// Escaped for element text; control characters XML cannot carry are dropped.
export const escapeXmlText = (s: string) =>
  s
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;");
