// vCard text to cards: names, organisations, phones, e-mails, addresses (folded lines joined).
export interface Card {
  name: string;
  org: string;
  phones: string[];
  emails: string[];
  addresses: string[];
}

const unescape = (s: string) => s.replace(/\\n/gi, "\n").replace(/\\([,;\\])/g, "$1");

export function parseVcards(text: string): Card[] {
  const lines = text.replace(/\r?\n[ \t]/g, "").split(/\r?\n/);
  const cards: Card[] = [];
  let c: Card | null = null;
  for (const line of lines) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const prop = line.slice(0, colon).split(";")[0].split(".").pop()!.toUpperCase();
    const value = line.slice(colon + 1);
    if (prop === "BEGIN" && value.toUpperCase() === "VCARD") c = { name: "", org: "", phones: [], emails: [], addresses: [] };
    else if (!c) continue;
    else if (prop === "END") cards.push(c), (c = null);
    else if (prop === "FN") c.name = unescape(value);
    else if (prop === "N" && !c.name) c.name = value.split(";").slice(0, 2).reverse().filter(Boolean).map(unescape).join(" ");
    else if (prop === "ORG") c.org = value.split(";").filter(Boolean).map(unescape).join(", ");
    else if (prop === "TEL") c.phones.push(unescape(value));
    else if (prop === "EMAIL") c.emails.push(unescape(value));
    else if (prop === "ADR") c.addresses.push(value.split(";").filter(Boolean).map(unescape).join(", "));
  }
  return cards;
}
