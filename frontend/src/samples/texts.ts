// Texts of the sample data's own controls (the samples' contents come from the sample catalogues).
export const de: Record<string, string> = {
  "shell.resetSampleData": "Beispieldaten zurücksetzen",
  "shell.resetSampleData2": "Beispieldaten zurücksetzen?",
  "shell.allChangesInTheDemo": "Alle Änderungen in der Demo gehen verloren.",
  "shell.allChangesInThisBrowser": "Alle Änderungen in diesem Browser gehen verloren.",
  "shell.sampleDataRestored": "Beispieldaten wiederhergestellt",
  "samples.driveProjects": "Projektlaufwerk (Demo)",
  "samples.driveUsb": "USB-Stick (Demo)",
  "samples.notOnThisDevice": "In der Demo lassen sich Dateien nicht mit anderen Programmen öffnen.",
};
export const en: Record<string, string> = {
  "shell.resetSampleData": "Reset sample data",
  "shell.resetSampleData2": "Reset sample data?",
  "shell.allChangesInTheDemo": "All changes made in the demo will be lost.",
  "shell.allChangesInThisBrowser": "All changes made in this browser will be lost.",
  "shell.sampleDataRestored": "Sample data restored",
  "samples.driveProjects": "Project drive (demo)",
  "samples.driveUsb": "USB stick (demo)",
  "samples.notOnThisDevice": "In the demo, files can't be opened in other programs.",
};
