// Wraps text to a width: words while they fit, a word wider than the width cut into pieces.
export type Measure = (text: string) => number;

export function wrapText(text: string, width: number, measure: Measure): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    let line = "";
    for (const token of raw.split(/(\s+)/)) {
      if (token === "") continue;
      if (measure(line + token) <= width) {
        line += token;
        continue;
      }
      // spaces that overflow end the line and never start the next one
      if (/^\s/.test(token)) {
        out.push(line.trimEnd());
        line = "";
        continue;
      }
      if (line.trim() !== "") {
        out.push(line.trimEnd());
        line = "";
      }
      let rest = token;
      while (rest.length > 1 && measure(line + rest) > width) {
        let n = 1;
        while (n < rest.length && measure(line + rest.slice(0, n + 1)) <= width) n++;
        if (line !== "" && measure(line + rest.slice(0, n)) > width) {
          line = ""; // an indent that leaves no room for one character
          continue;
        }
        out.push(line + rest.slice(0, n));
        line = "";
        rest = rest.slice(n);
      }
      line += rest;
    }
    out.push(line.trimEnd());
  }
  return out;
}
