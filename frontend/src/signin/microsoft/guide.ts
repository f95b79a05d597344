// The guide for the IT department: its text, the registration script and the mail to IT.
import { platform } from "../../frame/platform";
import { translate as t } from "../../frame/texts/texte";
import type { GuideDocument } from "../../guide";
import type { GraphHttp } from "../../sync/graph/http";
import { GraphError } from "../../sync/graph/requests";

// The Graph permissions the app asks for, with why.
export const PERMISSIONS: [string, string, string][] = [
  ["User.Read", "Anmelden und das eigene Profil lesen", "Sign in and read the own profile"],
  ["User.ReadBasic.All", "Kolleginnen und Kollegen anzeigen", "Show colleagues"],
  ["Mail.ReadWrite", "Mails lesen und ablegen", "Read and file mail"],
  ["Mail.ReadWrite.Shared", "Das Firmenpostfach lesen und ablegen", "Read and file the company mailbox"],
  ["Mail.Send", "Mails senden", "Send mail"],
  ["Calendars.ReadWrite", "Termine lesen und eintragen", "Read and add appointments"],
  ["Contacts.ReadWrite", "Kontakte lesen und pflegen", "Read and keep contacts"],
  ["Tasks.ReadWrite", "Aufgaben in Planner und To Do", "Tasks in Planner and To Do"],
  ["Group.ReadWrite.All", "Pläne der Firmengruppe anlegen", "Create plans of the company group"],
  ["Team.ReadBasic.All", "Das Firmenteam finden", "Find the company team"],
  ["TeamMember.ReadWrite.All", "Mitglieder ins Firmenteam aufnehmen", "Add members to the company team"],
  ["Channel.Create", "Projektkanäle anlegen", "Create project channels"],
  ["ChannelMessage.Read.All", "Kanalnachrichten lesen", "Read channel messages"],
  ["ChannelMessage.Send", "In Kanälen schreiben", "Post in channels"],
  ["Chat.ReadWrite", "Chats lesen und schreiben", "Read and write chats"],
  ["Files.ReadWrite.All", "Projektordner in OneDrive und SharePoint", "Project folders in OneDrive and SharePoint"],
  ["Sites.ReadWrite.All", "Die Projektablage in SharePoint", "The project storage in SharePoint"],
  ["Notes.ReadWrite.All", "Projektnotizbücher in OneNote", "Project notebooks in OneNote"],
  ["offline_access", "Angemeldet bleiben", "Stay signed in"],
];

const GRAPH_APP_ID = "00000003-0000-0000-c000-000000000000";
const MAX_LINE = 88;

// The script that registers the app: the permission list is wrapped to lines of at most 88 characters.
export function registrationScript(): string {
  const names = PERMISSIONS.map(([p]) => `'${p}'`).filter((p) => p !== "'offline_access'");
  const lines: string[] = [];
  let line = "$names = @(";
  for (const [i, n] of names.entries()) {
    const piece = n + (i < names.length - 1 ? "," : ")");
    if (line.length + piece.length + 1 > MAX_LINE) {
      lines.push(line);
      line = "  " + piece;
    } else line += (line.endsWith("(") ? "" : " ") + piece;
  }
  lines.push(line);
  return [
    "Connect-MgGraph -Scopes 'Application.ReadWrite.All'",
    "$graph = Get-MgServicePrincipal `",
    `  -Filter "appId eq '${GRAPH_APP_ID}'"`,
    ...lines,
    "$access = $graph.Oauth2PermissionScopes | Where-Object { $names -contains $_.Value } |",
    "  ForEach-Object { @{ Id = $_.Id; Type = 'Scope' } }",
    "$app = New-MgApplication -DisplayName 'Tolvenar Doraduza' `",
    "  -SignInAudience 'AzureADMyOrg' -IsFallbackPublicClient `",
    "  -PublicClient @{ RedirectUris = @('http://localhost') } `",
    "  -RequiredResourceAccess @(@{",
    `    ResourceAppId = '${GRAPH_APP_ID}'; ResourceAccess = $access })`,
    "Write-Output \"Client-ID: $($app.AppId)\"",
    `Write-Output "${t("itGuide.tenantLabel")}: $((Get-MgContext).TenantId)"`,
  ].join("\n");
}

export interface GuideInput {
  company: string;
  name: string;
  email: string;
  tenant: string;
  link: string | null;
  registered: boolean;
  lang: "de" | "en";
  date: string;
  // the company's shared mailbox, when it has one
  sharedMailbox?: string | null;
}

// Addresses that go into a command: a plain address only, as a single-quoted PowerShell literal.
const ADDRESS = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+$/;
export const checkedAddress = (a: string | null | undefined): string | null => (a && ADDRESS.test(a.trim()) ? a.trim() : null);
export const psQuote = (v: string) => `'${v.replace(/'/g, "''")}'`;

// Full access and send-as on the company mailbox for the requesting person; none without two
// checked addresses.
export function mailboxCommands(g: GuideInput): string[] | null {
  const box = checkedAddress(g.sharedMailbox);
  const user = checkedAddress(g.email);
  if (!box || !user) return null;
  return [
    "Connect-ExchangeOnline",
    `Add-MailboxPermission -Identity ${psQuote(box)} -User ${psQuote(user)} -AccessRights FullAccess -InheritanceType All`,
    `Add-RecipientPermission -Identity ${psQuote(box)} -Trustee ${psQuote(user)} -AccessRights SendAs -Confirm:$false`,
  ];
}

// A command as lines of at most 88 characters, broken between its parameters and continued with
// a backtick as the registration script is: copied from a page that wrapped it, it stays one
// command. An address too long for a line stays whole on its own.
export function continuedLines(command: string, max = MAX_LINE): string[] {
  const parts = command.split(/ (?=-)/);
  const lines: string[] = [];
  let line = parts[0];
  for (const part of parts.slice(1)) {
    if (line.length + 1 + part.length + 2 > max) {
      lines.push(`${line} \``);
      line = `  ${part}`;
    } else line += ` ${part}`;
  }
  lines.push(line);
  return lines;
}
const shownCommands = (cmds: string[]) => cmds.flatMap((c) => continuedLines(c));

// The sign-in's stand-ins for "any work account" name no tenant: the intro then names none.
const GENERIC_TENANTS = new Set(["organizations", "common", "consumers"]);
const namedTenant = (g: GuideInput): string | null => (g.tenant && !GENERIC_TENANTS.has(g.tenant.trim().toLowerCase()) ? g.tenant : null);
const guideTitle = (g: GuideInput) => t("itGuide.title", { company: g.company || namedTenant(g) || t("itGuide.yourCompany") });
const guideIntro = (g: GuideInput) => {
  const tenant = namedTenant(g);
  return tenant ? t("itGuide.intro", { name: g.name || g.email, tenant }) : t("itGuide.introAnyTenant", { name: g.name || g.email });
};

export function guideText(g: GuideInput, withPermissions = true): string {
  const out: string[] = [guideTitle(g), "", guideIntro(g), ""];
  let n = 1;
  if (!g.registered) out.push(`${n++}. ${t("itGuide.register")}`, t("itGuide.registerSteps"), "", registrationScript(), "");
  if (g.link) out.push(`${n++}. ${t("itGuide.approve")}`, t("itGuide.approveSteps"), g.link, "");
  const box = mailboxCommands(g);
  if (box) out.push(`${n++}. ${t("itGuide.mailbox")}`, t("itGuide.mailboxSteps", { mailbox: checkedAddress(g.sharedMailbox)!, name: g.name || g.email }), "", ...shownCommands(box), "");
  if (withPermissions) {
    out.push(`${n++}. ${t("itGuide.permissions")}`);
    for (const [p, de, en] of PERMISSIONS) out.push(`- ${p}: ${g.lang === "de" ? de : en}`);
    out.push("");
  }
  out.push("—", t("itGuide.footer", { name: g.name, email: g.email, date: g.date }));
  return out.join("\n");
}

export const MAILTO_MAX = 2000;

const mailto = (to: string, subject: string, body: string) => `mailto:${encodeURIComponent(to)}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body.replace(/\r?\n/g, "\r\n"))}`;

// The mail to IT: the whole guide, else without the permissions, else a short text with the link.
export function mailToIt(to: string, g: GuideInput): { url: string; full: boolean } {
  const subject = t("itGuide.subject");
  for (const withPermissions of [true, false]) {
    const url = mailto(to, subject, guideText(g, withPermissions));
    if (url.length <= MAILTO_MAX) return { url, full: withPermissions };
  }
  return { url: mailto(to, subject, t("itGuide.short", { link: g.link ?? "" })), full: false };
}

// The same guide as pages: the script as code, the link as a box, the permissions as a table.
export function guideDocument(g: GuideInput): GuideDocument {
  const sections: GuideDocument["sections"] = [];
  if (!g.registered) sections.push({ title: t("itGuide.register"), lines: [t("itGuide.registerSteps")], code: registrationScript().split("\n") });
  if (g.link) sections.push({ title: t("itGuide.approve"), lines: [t("itGuide.approveSteps")], link: g.link });
  const box = mailboxCommands(g);
  if (box) sections.push({ title: t("itGuide.mailbox"), lines: [t("itGuide.mailboxSteps", { mailbox: checkedAddress(g.sharedMailbox)!, name: g.name || g.email })], code: shownCommands(box) });
  return {
    title: guideTitle(g),
    intro: guideIntro(g),
    sections,
    scopes: PERMISSIONS.map(([scope, de, en]) => ({ scope, why: g.lang === "de" ? de : en })),
    register: !g.registered,
    footer: t("itGuide.footer", { name: g.name, email: g.email, date: g.date }),
  };
}

export async function guidePdfBytes(g: GuideInput): Promise<Uint8Array> {
  const { guidePdf } = await import("../../guide");
  const texts = { product: "Tolvenar Doraduza", scopes: t("itGuide.pdfScopes"), screenshot: t("itGuide.screenshot") };
  const blob = await guidePdf(guideDocument(g), texts, `${import.meta.env.BASE_URL}tour/${g.lang}/guide-access.jpg`);
  return new Uint8Array(await blob.arrayBuffer());
}

// Saves the guide as a PDF into the downloads (a browser download without the shell).
export async function saveGuidePdf(g: GuideInput): Promise<void> {
  const bytes = await guidePdfBytes(g);
  const name = t("itGuide.fileName");
  const files = platform.files as { saveDownload?: (n: string, b: Uint8Array) => Promise<unknown> } | undefined;
  if (files?.saveDownload) {
    await files.saveDownload(name, bytes);
    return;
  }
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10_000);
}

// Opens the mail to IT; when the whole guide does not fit, the PDF goes into the downloads to be attached.
export async function sendGuideMail(to: string, g: GuideInput): Promise<string> {
  const m = mailToIt(to, g);
  await platform.openUrl(m.url);
  if (m.full) return t("connect.mailOpenedFull");
  try {
    await saveGuidePdf(g);
    return t("connect.mailOpened");
  } catch {
    return t("connect.mailOpenedShort");
  }
}

const base64 = (bytes: Uint8Array) => {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
};

// A draft in my Outlook drafts with the guide as text and as PDF attachment; its web address.
export async function guideDraft(graph: GraphHttp, to: string | null, g: GuideInput): Promise<string | null> {
  const pdf = await guidePdfBytes(g);
  const rcpt = checkedAddress(to);
  const body = {
    subject: t("itGuide.subject"),
    body: { contentType: "text", content: guideText(g) },
    toRecipients: rcpt ? [{ emailAddress: { address: rcpt } }] : [],
    attachments: [{ "@odata.type": "#microsoft.graph.fileAttachment", name: t("itGuide.fileName"), contentType: "application/pdf", contentBytes: base64(pdf) }],
  };
  const res = await graph.request({ method: "POST", path: "/me/messages", body });
  if (res.status < 200 || res.status > 299) throw new GraphError(res, { method: "POST", path: "/me/messages" });
  return typeof res.body?.webLink === "string" ? res.body.webLink : null;
}
