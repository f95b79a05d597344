// Front-end texts by key, German and English; German is the fallback.
const de: Record<string, string> = {
  "start.title": "Tolvenar Doraduza",
  "start.loading": "Verbindung zur Anwendung …",
  "start.failed": "Die Anwendung antwortet nicht: {error}",
  "start.crash": "Die Seite wurde nach einem Fehler neu geladen: {note}",
  "info.version": "Version",
  "info.platform": "Plattform",
  "info.host": "Computer",
  "info.user": "Benutzer",
  "info.device": "Installation",
  "info.web": "Im Browser (ohne Desktop-Anwendung)",
};
const en: Record<string, string> = {
  "start.title": "Tolvenar Doraduza",
  "start.loading": "Connecting to the application …",
  "start.failed": "The application does not answer: {error}",
  "start.crash": "The page was reloaded after a failure: {note}",
  "info.version": "Version",
  "info.platform": "Platform",
  "info.host": "Computer",
  "info.user": "User",
  "info.device": "Installation",
  "info.web": "In the browser (without the desktop application)",
};

let lang: "de" | "en" =
  typeof navigator !== "undefined" && navigator.language?.toLowerCase().startsWith("de") ? "de" : "en";

export function setLanguage(l: string): void {
  lang = l.toLowerCase().startsWith("en") ? "en" : "de";
}

export function t(key: string, vars: Record<string, string> = {}): string {
  const text = (lang === "en" ? en[key] : undefined) ?? de[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (m, k) => vars[k] ?? m);
}
