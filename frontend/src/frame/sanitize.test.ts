import { describe, expect, it } from "vitest";

import { cleanMailStyle, disarmHandlers, mailImage, mailLink } from "./sanitize";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

describe("mail links", () => {
  it.each([
    ["https://example.de/a", "https://example.de/a"],
    [" http://example.de ", "http://example.de"],
    ["mailto:anna@example.de", "mailto:anna@example.de"],
    ["TEL:+49301234", "TEL:+49301234"],
    ["#teil2", "#teil2"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["vbscript:msgbox(1)", null],
    ["data:text/html,<script>1</script>", null],
    ["\u0001javascript:alert(1)", null],
    ["//remote.example/x", null],
    ["seite.html", null],
    ["file:///etc/passwd", null],
  ])("%j gives %j", (href, want) => expect(mailLink(href)).toBe(want));
});

describe("mail pictures", () => {
  const inline = new Map([["logo@firma", PNG], ["evil@firma", "data:text/html,x"]]);
  it.each([
    ["cid:logo@firma", {}, { url: PNG }],
    ["cid:<logo@firma>", {}, { url: PNG }],
    ["cid:fehlt@firma", {}, { blocked: false }],
    ["cid:evil@firma", {}, { blocked: false }],
    [PNG, {}, { url: PNG }],
    ["data:image/webp;base64,UklG", {}, { url: "data:image/webp;base64,UklG" }],
    ["data:image/svg+xml;base64,PHN2Zz4=", {}, { blocked: false }],
    ["https://news.example/p.png", {}, { blocked: true }],
    ["https://news.example/p.png", { allowRemote: true }, { url: "https://news.example/p.png" }],
    ["http://news.example/p.png", { allowRemote: true }, { blocked: true }],
    ["//news.example/p.png", { allowRemote: true }, { blocked: true }],
    ["javascript:1", { allowRemote: true }, { blocked: false }],
  ])("%j with %j gives %j", (url, o, want) => expect(mailImage(url, { inline, ...o })).toEqual(want));
});

describe("mail style text", () => {
  it.each([
    ["color: red; font-size: 14px", "color: red; font-size: 14px"],
    ["width: expression(alert(1)); color: red", "color: red"],
    ["width: EXPRESSION (alert(1))", ""],
    ["width: exp/**/ression(alert(1))", ""],
    ["width: expres\\zsion(alert(1))", ""],
    ["background: url(java\\script:alert(1))", "background: none)"],
    ["behavior: url(x.htc); color: blue", "color: blue"],
    ["-moz-binding: url(x.xml#b)", ""],
    ["background: url(javascript:alert(1))", ""],
    ["background: url('vbscript:x')", ""],
    ["@import url(https://remote.example/x.css); color: red", "color: red"],
    ["@font-face { font-family: x; src: url(https://remote.example/f.woff) } color: red", "color: red"],
    ["background: url(https://remote.example/bg.png) no-repeat", "background: none no-repeat"],
    [`background: url(${PNG})`, `background: url("${PNG}")`],
    ["background-image: url(cid:logo@firma)", `background-image: url("${PNG}")`],
    // addresses outside url(): image-set() and an address left open go as well
    ["background-image: image-set('https://remote.example/a.png' 1x); color: red", "color: red"],
    ["background-image: -webkit-image-set(url(https://remote.example/a.png) 1x)", ""],
    ["color: red; background: url(https://remote.example/open.png", "color: red"],
    ["background: url(  'https://remote.example/q.png'  ) repeat", "background: none repeat"],
  ])("%j keeps %j", (css, want) => expect(cleanMailStyle(css, { inline: new Map([["logo@firma", PNG]]) })).toBe(want));

  it("counts image-set() and an open url() as blocked pictures", () => {
    let n = 0;
    cleanMailStyle("background-image: image-set('https://a.example/1.png' 1x); background: url(https://a.example/2.png", {}, () => n++);
    expect(n).toBe(2);
  });

  it("counts the remote addresses it drops and lets them through once allowed", () => {
    let n = 0;
    expect(cleanMailStyle("background: url(https://a.example/1.png); border-image: url(https://a.example/2.png)", {}, () => n++)).toBe("background: none; border-image: none");
    expect(n).toBe(2);
    expect(cleanMailStyle("background: url(https://a.example/1.png)", { allowRemote: true })).toBe('background: url("https://a.example/1.png")');
  });
});

describe("handlers, read in one pass", () => {
  it.each([
    ['<img src=x onerror="a()">', '<img src=x x-onerror="a()">'],
    ["<a\tONCLICK = 'b()'>on=no</a>", "<a\tx-ONCLICK = 'b()'>on=no</a>"],
    ['<p title="x"onmouseover=c()>', '<p title="x"x-onmouseover=c()>'],
    ["<svg/onload=d()>", "<svg/x-onload=d()>"],
    ["<p>onclick=text outside a tag</p>", "<p>onclick=text outside a tag</p>"],
    ["<a data-on=1 iconic=2 on=3>", "<a data-on=1 iconic=2 on=3>"],
    ["<a " + "<a ".repeat(3) + "onclick=x", "<a <a <a <a x-onclick=x"],
  ])("%j becomes %j", (html, want) => expect(disarmHandlers(html)).toBe(want));
});
