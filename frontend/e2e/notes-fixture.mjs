// Notebooks, sections and pages of the views' fixture workspace: the team notebook with a section
// for the first project, a notebook of the second project's own.
export function notesRecords(now = new Date().toISOString()) {
  const page = (id, sectionId, title, blocks, order, icon) => ({ id, sectionId, title, ...(icon ? { icon } : {}), blocks: blocks.map((b, i) => ({ id: `${id}-${i + 1}`, ...b })), createdAt: now, updatedAt: now, updatedBy: "u2", order });
  return {
    notebooks: [
      { id: "nb-team", name: "Team-Notizbuch", scope: "company", graph: { id: "0-nb-team", webUrl: "https://mein-unternehmen.example/sites/team/Notizbuch" } },
      { id: "nb-p2", name: "Neubau Kita Süd", scope: "project", projectId: "p2", ownerId: "u1" },
    ],
    sections: [
      { id: "sec-allg", notebookId: "nb-team", name: "Allgemein", order: 1 },
      { id: "sec-p1", notebookId: "nb-team", name: "Umbau Rathaus", order: 2 },
      { id: "sec-p2", notebookId: "nb-p2", name: "Projekt", order: 1 },
    ],
    pages: [
      page("pg-1", "sec-p1", "Baubesprechung 12. KW", [
        { type: "h2", text: "Teilnehmer" },
        { type: "bullet", text: "Anna Berg (Bauleitung)" },
        { type: "bullet", text: "Jonas Keller (Statik)" },
        { type: "h2", text: "Beschlüsse" },
        { type: "number", text: "Deckenöffnung im 2. OG wird verschoben" },
        { type: "number", text: "Brandschutzplan bis Freitag an das Amt" },
        { type: "todo", text: "Angebot Trockenbau einholen", checked: true },
        { type: "todo", text: "Termin mit dem Denkmalamt abstimmen", checked: false },
        { type: "callout", text: "Nächste Besprechung am Dienstag, 9 Uhr" },
        { type: "divider", text: "" },
        { type: "quote", text: "Die Fassade bleibt im Bestand erhalten." },
      ], 1, "calendar-check"),
      page("pg-2", "sec-p1", "Mängelliste Erdgeschoss", [{ type: "todo", text: "Fliesen im WC nacharbeiten" }, { type: "todo", text: "Türzarge Raum 0.14 tauschen" }], 2, "list-checks"),
      page("pg-3", "sec-allg", "", [], 1),
      page("pg-4", "sec-p2", "Raumprogramm", [{ type: "p", text: "Vier Gruppenräume, ein Bewegungsraum, Küche mit Ausgabe." }, { type: "code", text: "Fläche gesamt: 1.240 m²" }], 1),
    ],
  };
}

// The first project uses its section of the team notebook, the second its own notebook.
export function linkNotes(projects) {
  if (projects[0]) Object.assign(projects[0], { notebookId: "nb-team", noteSectionId: "sec-p1", links: { ...projects[0].links, notes: "section" } });
  if (projects[1]) projects[1].notebookId = "nb-p2";
}
