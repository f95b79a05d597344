import { expect, it } from "vitest";

import { shownText } from "./bidi";

it.each([
  ["Rechnung\u202Efdp.exe", "Rechnungfdp.exe"],
  ["\u202Dlinks\u202C \u2067rechts\u2069", "links rechts"],
  ["Grüße aus Köln", "Grüße aus Köln"],
])("%j shows as %j", (s, want) => expect(shownText(s)).toBe(want));
