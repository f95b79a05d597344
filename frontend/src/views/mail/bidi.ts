// Text from a sender shown in the mail views: direction overrides and embeddings would turn
// "Rechnung‮fdp.exe" into "Rechnungexe.pdf"; they go, and <bdi> keeps the rest from its neighbours.
export const shownText = (s: string) => s.replace(/[\u202a-\u202e\u2066-\u2069]/g, "");
