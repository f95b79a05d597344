// Deletions the person confirmed (by a dialog, or as files that go to the trash without asking):
// the outbound synchronisation sends only these to Microsoft 365 and holds back the others.
const confirmed = new Set<string>();

export function noteConfirmed(ids: string[]): void {
  for (const id of ids) confirmed.add(id);
}

// Whether the deletion of this node was confirmed; each confirmation counts once.
export function takeConfirmed(id: string): boolean {
  return confirmed.delete(id);
}
