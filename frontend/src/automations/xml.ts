// `tn.xml`: reading and changing XML text with a small path language, leaving everything but the
// selected text or attribute byte for byte as it was. One self-contained function, so the
// interpreter gets the very same code as its source text.
export interface XmlLibrary {
  get(text: string, path: string): string | null;
  getAll(text: string, path: string): string[];
  set(text: string, path: string, value: unknown, options?: { all?: boolean; missing?: "ignore" }): string;
}

export function xmlLibrary(): XmlLibrary {
  interface Attr {
    name: string;
    value: string;
    start: number;
    end: number;
  }
  interface El {
    name: string;
    attrs: Attr[];
    children: El[];
    // text, CDATA and child elements in document order
    parts: ({ text: string; raw: boolean } | { el: El })[];
    // the end of the start tag's attributes ("/>" or ">" begins here)
    tagClose: number;
    selfClosing: boolean;
    contentStart: number;
    contentEnd: number;
  }
  const lineAt = (s: string, i: number) => s.slice(0, i).split("\n").length;
  const local = (n: string) => n.slice(n.indexOf(":") + 1);
  const decode = (s: string) =>
    s.replace(/&(#x[0-9a-f]+|#\d+|lt|gt|amp|quot|apos);/gi, (_m, e: string) => {
      const k = e.toLowerCase();
      if (k[0] === "#") return String.fromCodePoint(k[1] === "x" ? parseInt(k.slice(2), 16) : parseInt(k.slice(1), 10));
      return ({ lt: "<", gt: ">", amp: "&", quot: '"', apos: "'" } as Record<string, string>)[k];
    });
  const escText = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  const escAttr = (s: string) => escText(s).replace(/"/g, "&quot;");

  function parse(s: string): El {
    const root: El = { name: "", attrs: [], children: [], parts: [], tagClose: 0, selfClosing: false, contentStart: 0, contentEnd: s.length };
    const stack: El[] = [root];
    let i = 0;
    const until = (end: string, from: number, what: string) => {
      const j = s.indexOf(end, from);
      if (j < 0) throw new Error(`Unterminated ${what} (line ${lineAt(s, i)})`);
      return j;
    };
    while (i < s.length) {
      const top = stack[stack.length - 1];
      const lt = s.indexOf("<", i);
      if (lt < 0 || lt > i) {
        const end = lt < 0 ? s.length : lt;
        top.parts.push({ text: s.slice(i, end), raw: false });
        i = end;
        continue;
      }
      if (s.startsWith("<!--", i)) i = until("-->", i + 4, "comment") + 3;
      else if (s.startsWith("<![CDATA[", i)) {
        const j = until("]]>", i + 9, "CDATA section");
        top.parts.push({ text: s.slice(i + 9, j), raw: true });
        i = j + 3;
      } else if (s.startsWith("<?", i)) i = until("?>", i + 2, "processing instruction") + 2;
      else if (s.startsWith("<!", i)) {
        // a document type, with its internal subset in brackets
        let j = i + 2;
        let depth = 0;
        for (; j < s.length; j++) {
          if (s[j] === "[") depth++;
          else if (s[j] === "]") depth--;
          else if (s[j] === ">" && depth <= 0) break;
        }
        if (j >= s.length) throw new Error(`Unterminated declaration (line ${lineAt(s, i)})`);
        i = j + 1;
      } else if (s[i + 1] === "/") {
        const m = /^<\/([^\s>]+)\s*>/.exec(s.slice(i));
        if (!m || stack.length < 2 || m[1] !== (top as El & { raw?: string }).raw) throw new Error(`Invalid end tag (line ${lineAt(s, i)})`);
        top.contentEnd = i;
        stack.pop();
        i += m[0].length;
      } else {
        const name = /^<([A-Za-z_][\w.:-]*)/.exec(s.slice(i));
        if (!name) throw new Error(`Invalid tag (line ${lineAt(s, i)})`);
        let j = i + name[0].length;
        const attrs: Attr[] = [];
        for (;;) {
          const ws = /^\s*/.exec(s.slice(j))![0].length;
          j += ws;
          if (s.startsWith("/>", j) || s[j] === ">") break;
          const a = /^([^\s=/>]+)\s*=\s*("([^"]*)"|'([^']*)')/.exec(s.slice(j));
          if (!a || !ws) throw new Error(`Invalid attribute (line ${lineAt(s, j)})`);
          const valueStart = j + a[0].length - a[2].length + 1;
          attrs.push({ name: a[1], value: decode(a[3] ?? a[4]), start: valueStart, end: valueStart + a[2].length - 2 });
          j += a[0].length;
        }
        if (j >= s.length) throw new Error(`Unterminated tag (line ${lineAt(s, i)})`);
        const selfClosing = s[j] === "/";
        const close = j + (selfClosing ? 2 : 1);
        const el: El & { raw?: string } = { name: local(name[1]), raw: name[1], attrs, children: [], parts: [], tagClose: j, selfClosing, contentStart: close, contentEnd: close };
        top.children.push(el);
        top.parts.push({ el });
        if (!selfClosing) stack.push(el);
        i = close;
      }
    }
    if (stack.length > 1) throw new Error(`Unclosed element <${(stack[stack.length - 1] as El & { raw?: string }).raw}> (line ${lineAt(s, s.length)})`);
    return root;
  }

  interface Step {
    deep: boolean;
    name: string;
    conds: ({ attr: string; value: string } | { pos: number })[];
  }
  function compile(path: string): { steps: Step[]; attr: string | null } {
    let rest = path.trim();
    let attr: string | null = null;
    const last = /(?:^|\/)@([^\s/[\]]+)$/.exec(rest);
    if (last) {
      attr = last[1];
      rest = rest.slice(0, rest.length - last[1].length - 1).replace(/\/$/, "");
    }
    const steps: Step[] = [];
    let i = 0;
    while (i < rest.length) {
      let deep = false;
      if (rest.startsWith("//", i)) ((deep = true), (i += 2));
      else if (rest[i] === "/") i += 1;
      const m = /^([\w.:-]+|\*)/.exec(rest.slice(i));
      if (!m) throw new Error(`Invalid path: ${path}`);
      i += m[0].length;
      const step: Step = { deep, name: m[1] === "*" ? "*" : local(m[1]), conds: [] };
      while (rest[i] === "[") {
        const j = rest.indexOf("]", i);
        if (j < 0) throw new Error(`Invalid path: ${path}`);
        const cond = rest.slice(i + 1, j).trim();
        const a = /^@([\w.:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')$/.exec(cond);
        if (a) step.conds.push({ attr: a[1], value: a[2] ?? a[3] });
        else if (/^\d+$/.test(cond) && Number(cond) > 0) step.conds.push({ pos: Number(cond) });
        else throw new Error(`Unsupported condition: [${cond}]`);
        i = j + 1;
      }
      steps.push(step);
    }
    return { steps, attr };
  }

  const descendants = (el: El): El[] => el.children.flatMap((c) => [c, ...descendants(c)]);
  function select(text: string, path: string) {
    const { steps, attr } = compile(path);
    let nodes: El[] = [parse(text)];
    for (const st of steps) {
      const next: El[] = [];
      // "//" is any depth: the step's children of the node and of each element below it, so a
      // position counts among siblings
      for (const n of nodes)
        for (const parent of st.deep ? [n, ...descendants(n)] : [n]) {
          let found = parent.children.filter((c) => st.name === "*" || c.name === st.name);
          for (const c of st.conds) found = "pos" in c ? found.slice(c.pos - 1, c.pos) : found.filter((e) => e.attrs.some((a) => local(a.name) === local(c.attr) && a.value === c.value));
          for (const f of found) if (!next.includes(f)) next.push(f);
        }
      nodes = next;
    }
    return { nodes, attr };
  }
  const textOf = (el: El): string => el.parts.map((p) => ("el" in p ? textOf(p.el) : p.raw ? p.text : decode(p.text))).join("");
  const valuesOf = (text: string, path: string): string[] => {
    const { nodes, attr } = select(text, path);
    if (attr === null) return nodes.map(textOf);
    return nodes.flatMap((n) => n.attrs.filter((a) => local(a.name) === local(attr)).map((a) => a.value));
  };

  return {
    get: (text, path) => valuesOf(String(text), String(path))[0] ?? null,
    getAll: (text, path) => valuesOf(String(text), String(path)),
    set(text, path, value, options = {}) {
      const s = String(text);
      const v = String(value);
      const { nodes, attr } = select(s, String(path));
      if (!nodes.length) {
        if (options.missing === "ignore") return s;
        throw new Error(`Nothing found for ${path}`);
      }
      const edits: { start: number; end: number; text: string }[] = [];
      for (const n of options.all ? nodes : nodes.slice(0, 1)) {
        if (attr !== null) {
          const a = n.attrs.find((x) => local(x.name) === local(attr));
          edits.push(a ? { start: a.start, end: a.end, text: escAttr(v) } : { start: n.tagClose, end: n.tagClose, text: ` ${attr}="${escAttr(v)}"` });
        } else if (n.selfClosing) edits.push({ start: n.tagClose, end: n.contentStart, text: `>${escText(v)}</${(n as El & { raw?: string }).raw}>` });
        else edits.push({ start: n.contentStart, end: n.contentEnd, text: escText(v) });
      }
      edits.sort((a, b) => b.start - a.start);
      let out = s;
      for (const e of edits) out = out.slice(0, e.start) + e.text + out.slice(e.end);
      return out;
    },
  };
}
