import { describe, expect, it } from "vitest";

import { useFixedDate, workspace } from "../../test/workspace";
import type { Rec } from "../../state/store";
import { blocksToOnenote, onenoteToBlocks } from "./convert";
import { numberOf, onenoteAppUrl, onenoteEditUrl, searchNotes, shownNotebooks } from "./notes";
import { createPageOp, createProjectNotebookOp, createTeamSectionOp, duplicatePageOp, movePageOp, pageFromItemOp } from "./ops";
import type { Block, Page } from "./records";

useFixedDate(new Date("2026-03-02T10:00:00"));

const types = (blocks: Block[]) => blocks.map((b) => (b.type === "todo" ? `todo${b.checked ? "+" : ""}` : b.type) + (b.text ? `:${b.text}` : ""));

describe("OneNote page HTML to blocks", () => {
  it.each([
    ["headings", "<h1>A</h1><h2>B</h2><h4>C</h4>", ["h1:A", "h2:B", "h3:C"]],
    ["to-dos", '<p data-tag="to-do">offen</p><p data-tag="to-do:completed">fertig</p>', ["todo:offen", "todo+:fertig"]],
    ["lists by their nearest opener", "<ol><li>eins</li><ul><li>punkt</li></ul><li>zwei</li></ol>", ["number:eins", "bullet:punkt", "number:zwei"]],
    ["image alt, divider, code, quote", '<img src="x.png" alt="Plan"><hr><pre>a &lt; b</pre><blockquote>Zitat</blockquote>', ["image:Plan", "divider", "code:a < b", "quote:Zitat"]],
    ["an element ends at the next one", "<p>erste<p>zweite", ["p:erste", "p:zweite"]],
    ["empty items skipped, empty paragraph kept", "<li></li><p></p><h2> </h2>", ["p"]],
    ["script and style removed, mention kept", "<p>Hallo <at id='1'>Ben</at><script>alert(1)</script><style>p{}</style></p>", ["p:Hallo @Ben"]],
    ["only the body", "<html><head><title>T</title></head><body><p>x</p></body></html>", ["p:x"]],
    ["line breaks, at most one empty line", "<p>a<br>b<br><br><br><br>c</p>", ["p:a\nb\n\nc"]],
    // what another program put on the clipboard, as OneNote keeps it when pasted there
    [
      "a word processor's paste: styled spans, office comments, a table, a style left open",
      '<p style="margin:0"><span lang="de-DE" style="font-weight:bold">Termin</span> am <span style="font-style:italic">Dienstag</span></p><!--[if gte mso 9]><p>Büro</p><![endif]--><table><tr><td><p>Zelle&nbsp;1</p></td><td><p>Zelle 2</p></td></tr></table><p>Ende<style>p{}<p>versteckt',
      ["p:Termin am Dienstag", "p:Zelle\u00a01", "p:Zelle 2", "p:Ende"],
    ],
  ])("%s", (_name, html, want) => {
    expect(types(onenoteToBlocks(html, "pg1"))).toEqual(want);
  });

  it("numbers the blocks after the page id", () => {
    expect(onenoteToBlocks("<p>a</p><p>b</p>", "pg7").map((b) => b.id)).toEqual(["pg7-1", "pg7-2"]);
  });

  it("writes escaped text back and reads it as it was", () => {
    const blocks: Block[] = [
      { id: "1", type: "h2", text: "<Plan> & \"Ziele\"" },
      { id: "2", type: "todo", text: "prüfen", checked: true },
      { id: "3", type: "number", text: "eins" },
      { id: "4", type: "image", text: 'a"b' },
    ];
    const html = blocksToOnenote("Titel <x>", blocks, new Date("2026-03-02T09:00:00Z"));
    expect(html).toContain("<title>Titel &lt;x&gt;</title>");
    expect(html).toContain('<meta name="created" content="2026-03-02T09:00:00.000Z" />');
    expect(html).not.toContain("<Plan>");
    expect(types(onenoteToBlocks(html, "p"))).toEqual(["h2:<Plan> & \"Ziele\"", "todo+:prüfen", "number:eins", 'image:a"b']);
  });
});

describe("numbering", () => {
  it("counts from the start of each run of numbered blocks", () => {
    const b = (type: Block["type"]): Block => ({ id: "", type, text: "x" });
    const blocks = [b("bullet"), b("number"), b("number"), b("number"), b("p"), b("number")];
    expect([1, 2, 3, 5].map((i) => numberOf(blocks, i))).toEqual([1, 2, 3, 1]);
  });
});

const nb = (id: string, scope: string, extra: Record<string, unknown> = {}) => ({ id, name: `NB ${id}`, scope, ...extra });
const sec = (id: string, notebookId: string, order = 1) => ({ id, notebookId, name: `S ${id}`, order });
const page = (id: string, sectionId: string, title: string, blocks: Block[] = [], updatedAt = "2026-01-01T00:00:00Z", order = 1): Page => ({ id, sectionId, title, blocks, createdAt: updatedAt, updatedAt, updatedBy: "u1", order });
const project = (id: string, number: string, extra: Record<string, unknown> = {}) => ({ id, number, name: `Projekt ${number}`, archived: false, links: {}, memberIds: ["u1"], ...extra });

describe("notebooks shown per place", () => {
  const state = () =>
    workspace({
      notebooks: [nb("mine", "personal", { ownerId: "u1" }), nb("ben", "personal", { ownerId: "u2" }), nb("team", "company"), nb("p2nb", "project", { projectId: "p2" }), nb("p1nb", "project", { projectId: "p1" }), nb("old", "project", { projectId: "p3" })],
      sections: [sec("s-team", "team"), sec("s-p1", "team", 2)],
      doraduza: [project("p1", "26-010"), project("p2", "26-002", { notebookId: "team", noteSectionId: "s-p1" }), project("p3", "26-001", { archived: true })],
    }).get();
  const ids = (list: { notebook: { id: string } }[]) => list.map((x) => x.notebook.id);
  it.each([
    ["personal: mine, then the company's", { scope: "personal", projectId: null }, ["mine", "team"]],
    ["company: the company's, then live projects' by number", { scope: "company", projectId: null }, ["team", "p2nb", "p1nb"]],
    ["a project's own and its project notebooks", { scope: "company", projectId: "p2" }, ["team", "p2nb"]],
  ] as const)("%s", (_n, place, want) => {
    expect(ids(shownNotebooks(state(), place))).toEqual(want);
  });
  it("a project on a team section sees just that section", () => {
    expect(shownNotebooks(state(), { scope: "company", projectId: "p2" })[0].onlySection).toBe("s-p1");
  });
});

describe("search", () => {
  const s = () =>
    workspace({
      notebooks: [nb("team", "company")],
      sections: [sec("s1", "team")],
      pages: [
        page("a", "s1", "Baubesprechung", [{ id: "a-1", type: "p", text: "Termin mit Statiker\nBeton bestellen" }], "2026-02-01T00:00:00Z"),
        page("b", "s1", "Protokoll", [{ id: "b-1", type: "toggle", text: "Mehr", children: [{ id: "b-2", type: "p", text: "beton geliefert " + "x".repeat(200) }] }], "2026-02-05T00:00:00Z"),
      ],
    }).get();
  const shown = () => shownNotebooks(s(), { scope: "company", projectId: null });
  it("needs every word, looks into children, newest first, snippet cut at 140", () => {
    const hits = searchNotes(s(), shown(), "  BETON ")!;
    expect(hits.map((h) => h.page.id)).toEqual(["b", "a"]);
    expect(hits[0].snippet).toHaveLength(140);
    expect(hits[1].snippet).toBe("Beton bestellen");
    expect(hits[1].where).toBe("NB team › S s1");
    expect(searchNotes(s(), shown(), "beton statiker")!.map((h) => h.page.id)).toEqual(["a"]);
  });
  it("a query of blanks is no search", () => {
    expect(searchNotes(s(), shown(), "   ")).toBeNull();
  });
});

describe("OneNote addresses", () => {
  const p = page("pg1", "s1", "Plan & Ziele");
  const section = { ...sec("s1", "nb1"), name: "Bau", graph: { id: "0-S1" } };
  const notebook = { ...nb("nb1", "company"), graph: { id: "0-N", webUrl: "https://example.sharepoint.test/Notizbuch" } };
  it("builds the edit address from the notebook's document", () => {
    const url = onenoteEditUrl(p, section as never, notebook as never, "Plan & Ziele");
    expect(url).toBe(`https://example.sharepoint.test/Notizbuch?web=1&action=edit&wd=target(${encodeURIComponent("Bau.one|0-S1/Plan & Ziele|pg1")})`);
    expect(onenoteAppUrl(p, url)).toBe(`onenote:https://example.sharepoint.test/Notizbuch?web=1&wd=target(${encodeURIComponent("Bau.one|0-S1/Plan & Ziele|pg1")})`);
  });
  it("a notebook without an address opens OneNote's start page; a page's own address wins", () => {
    expect(onenoteEditUrl(p, section as never, nb("x", "company") as never, "t")).toBe("https://www.onenote.com/notebooks");
    expect(onenoteEditUrl({ ...p, graph: { webUrl: "https://own.test/p" } }, section as never, notebook as never, "t")).toBe("https://own.test/p");
    expect(onenoteAppUrl({ ...p, graph: { clientUrl: "onenote:https://own.test/c" } }, "https://x")).toBe("onenote:https://own.test/c");
  });
});

describe("operations", () => {
  const ws = () =>
    workspace({
      notebooks: [nb("team", "company")],
      sections: [sec("s1", "team"), sec("s2", "team", 2)],
      pages: [page("a", "s1", "Alt", [{ id: "a-1", type: "p", text: "x" }]), page("b", "s2", "B", [], undefined, 4)],
      doraduza: [project("p1", "26-001"), project("p2", "26-002")],
      tasks: [{ id: "t1", projectId: "p1", title: "Angebot prüfen", notes: "Erster Absatz\n\nZweiter Absatz" }],
    });

  it("a new page needs a title and lands at the section's end; undo removes it", () => {
    const w = ws();
    expect(w.run(createPageOp, { sectionId: "s2", title: "  " }).ok).toBe(false);
    const r = w.run(createPageOp, { sectionId: "s2", title: " Neu " });
    const made = (w.get().pages as unknown as Page[]).find((p) => p.id === r.id)!;
    expect([made.title, made.order, made.blocks, made.updatedBy, made.id.startsWith("pg")]).toEqual(["Neu", 5, [], "u1", true]);
    w.store.undo();
    expect(w.get().pages).toHaveLength(2);
  });

  it("a copy is deep, titled as a copy, without the remote link", () => {
    const w = ws();
    const r = w.run(duplicatePageOp, { id: "a" });
    const pages = w.get().pages as unknown as Page[];
    const copy = pages.find((p) => p.id === r.id)!;
    expect([copy.title, copy.graph, copy.blocks[0].text, copy.blocks[0].id]).toEqual(["Alt (Kopie)", undefined, "x", `${r.id}-1`]);
    expect(pages.find((p) => p.id === "a")!.blocks[0].id).toBe("a-1");
  });

  it("a move goes to the end of the other section, not to its own", () => {
    const w = ws();
    expect(w.run(movePageOp, { id: "a", sectionId: "s1" }).ok).toBe(false);
    w.run(movePageOp, { id: "a", sectionId: "s2" });
    const a = (w.get().pages as unknown as Page[]).find((p) => p.id === "a")!;
    expect([a.sectionId, a.order]).toEqual(["s2", 5]);
  });

  it("a project gets its notebook or a team section, once", () => {
    const w = ws();
    const nbr = w.run(createProjectNotebookOp, { projectId: "p1" });
    const p1 = (w.get().doraduza as Rec[]).find((p) => p.id === "p1")!;
    expect([p1.notebookId, p1.links.notes]).toEqual([nbr.id, "notebook"]);
    expect((w.get().sections as Rec[]).find((s) => s.notebookId === nbr.id)?.name).toBe("Projekt");
    expect(w.run(createTeamSectionOp, { projectId: "p1" }).ok).toBe(false);
    const sr = w.run(createTeamSectionOp, { projectId: "p2" });
    const p2 = (w.get().doraduza as Rec[]).find((p) => p.id === "p2")!;
    expect([p2.notebookId, p2.noteSectionId, p2.links.notes]).toEqual(["team", sr.id, "section"]);
    expect((w.get().sections as Rec[]).find((s) => s.id === sr.id)).toMatchObject({ name: "Projekt 26-002", order: 3 });
  });

  it("a dropped task becomes a page with its notes as paragraphs", () => {
    const w = ws();
    const r = w.run(pageFromItemOp, { sectionId: "s1", kind: "task", id: "t1" });
    const made = (w.get().pages as unknown as Page[]).find((p) => p.id === r.id)!;
    expect([made.title, ...types(made.blocks)]).toEqual(["Angebot prüfen", "p:Erster Absatz", "p:Zweiter Absatz"]);
  });
});
