// Saved mails in the charsets their writers declare: .msg files as a compound file writer (libgsf)
// lays them out, with the code page and texts of one byte a character as Windows programs store
// them, and .eml files written by Python's mail package.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, describe, expect, it } from "vitest";

import { readEml, readMsg } from "./savedmail";

const dir = mkdtempSync(join(tmpdir(), "tolvenar-savedmail-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// name, code page (none: left out), how the HTML and the text are encoded, the HTML
const WRITE = String.raw`
import json, os, struct, subprocess, sys, tempfile
import email.message
out, cases = sys.argv[1], json.loads(sys.argv[2])
for name, cp, enc, html, text in cases:
    path = os.path.join(out, name)
    if name.endswith(".eml"):
        m = email.message.EmailMessage()
        m["From"] = "Büro <buero@example.org>"
        m["Subject"] = "Übersicht"
        m.set_content(text, charset=enc)
        if html is not None:
            m.add_alternative(html.encode(enc), maintype="text", subtype="html", cte="quoted-printable")
            if cp is not None:
                m.get_payload()[1].set_param("charset", cp)
        open(path, "wb").write(bytes(m))
        continue
    streams = {"__substg1.0_0037001F": "Übersicht".encode("utf-16-le"), "__substg1.0_1000001E": text.encode(enc) + b"\0"}
    props = [(0x0037001F, len(streams["__substg1.0_0037001F"])), (0x1000001E, len(streams["__substg1.0_1000001E"]))]
    if html is not None:
        streams["__substg1.0_10130102"] = html.encode(enc)
        props.append((0x10130102, len(streams["__substg1.0_10130102"])))
    fixed = [(0x3FDE0003, cp)] if cp is not None else []
    streams["__properties_version1.0"] = bytes(32) + b"".join(struct.pack("<IIII", tag, 6, v, 0) for tag, v in props + fixed)
    with tempfile.TemporaryDirectory() as d:
        for s, data in streams.items():
            open(os.path.join(d, s), "wb").write(data)
        subprocess.run(["gsf", "createole", path, *(os.path.join(d, s) for s in streams)], check=True, capture_output=True)
`;
const GERMAN = "Frau Müller, anbei die Übersicht über die Maße.";
const JAPANESE = "お世話になっております。見積書を送ります。";
const CASES: [string, number | string | null, string, string | null, string, string][] = [
  // the message's code page
  ["westen.msg", 1252, "cp1252", `<p>${GERMAN}</p>`, GERMAN, GERMAN],
  ["japan.msg", 932, "shift_jis", `<p>${JAPANESE}</p>`, JAPANESE, JAPANESE],
  // the code page before the HTML's own meta tag, which its writer left as it was
  ["falsches-meta.msg", 1250, "cp1250", `<meta charset="utf-8"><p>Paní Dvořáková, posílám přehled.</p>`, "Paní Dvořáková", "Paní Dvořáková, posílám přehled."],
  // no code page: the meta tag, else UTF-8 where the bytes are UTF-8
  ["meta.msg", null, "cp1252", `<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1252"></head><body><p>${GERMAN}</p></body></html>`, "x", GERMAN],
  ["utf8.msg", null, "utf-8", `<p>${GERMAN}</p>`, "x", GERMAN],
  // the MIME charset, then the meta tag
  ["westen.eml", "windows-1252", "cp1252", `<p>${GERMAN}</p>`, GERMAN, GERMAN],
  ["meta.eml", null, "cp1252", `<meta charset="windows-1252"><p>${GERMAN}</p>`, GERMAN, GERMAN],
];
execFileSync("/usr/bin/python3", ["-c", WRITE, dir, JSON.stringify(CASES.map(([n, cp, enc, html, text]) => [n, cp, enc, html, text]))]);

describe("a saved mail's body in the charset its container declares", () => {
  it.each(CASES)("%s", async (name, _cp, _enc, _html, text, shown) => {
    const bytes = new Uint8Array(readFileSync(join(dir, name)));
    const m = name.endsWith(".msg") ? await readMsg(bytes) : await readEml(bytes);
    expect(m.subject).toBe("Übersicht");
    expect(m.html).toContain(shown);
    expect(m.html).not.toContain("\ufffd");
    if (text !== "x") expect(m.text?.replace(/\0+$/, "").trim()).toBe(text);
  });
});
