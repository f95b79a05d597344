import { expect, it } from "vitest";

import { emptyState } from "../../state/store";
import { addOlderMails, htmlToText } from "./mails";

const msg = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  conversationId: `conv-${id}`,
  subject: `Betreff ${id}`,
  body: { contentType: "text", content: "Hallo\r\nWelt  " },
  from: { emailAddress: { name: "Kunde", address: "K@Kunde.example" } },
  toRecipients: [{ emailAddress: { name: "Anna", address: "anna@berg.example" } }],
  receivedDateTime: "2025-01-02T08:00:00Z",
  sentDateTime: "2025-01-02T07:59:00Z",
  isRead: true,
  flag: { flagStatus: "flagged", dueDateTime: { dateTime: "2025-01-09T00:00:00" } },
  attachments: [{ id: "a1", name: "plan.pdf", contentType: "", size: 10, isInline: false }],
  ...over,
});

it("adds older mails once, as records of the mailbox, and assigns project folders' conversations", () => {
  const s = emptyState();
  s.mailboxes.push({ id: "mb1", kind: "personal", address: "anna@berg.example" });
  s.mailFolders.push({ id: "mb1:pf-1", mailboxId: "mb1", parentId: null, name: "Rathaus", kind: "project", projectId: "p1" });
  s.conversations["conv-taken"] = "p2";
  const added = addOlderMails(s, "mb1", "mb1:pf-1", [msg("g1"), msg("g2", { isDraft: true, conversationId: "conv-draft" }), msg("g3", { conversationId: "conv-taken" }), { id: "g4", "@removed": {} }]);
  expect(added).toBe(3);
  expect(addOlderMails(s, "mb1", "mb1:pf-1", [msg("g1")])).toBe(0);
  expect(s.mails[0]).toMatchObject({ mailboxId: "mb1", folderId: "mb1:pf-1", direction: "in", from: { email: "k@kunde.example" }, body: "Hallo\nWelt", date: "2025-01-02T08:00:00Z", flagged: true, flagDue: "2025-01-09", attachments: [{ name: "plan.pdf", mime: "application/octet-stream", graph: { id: "a1" } }], graph: { id: "g1" } });
  expect(s.mails[1]).toMatchObject({ direction: "out", isDraft: true, date: "2025-01-02T07:59:00Z" });
  expect(s.conversations).toEqual({ "conv-g1": "p1", "conv-taken": "p2" });
  expect(addOlderMails(s, "nope", "mb1:pf-1", [msg("g9")])).toBe(0);
});

it.each([
  ["blocks and breaks", "<div>Guten Tag,</div><p>Zeile<br>zwei</p>Ende", "Guten Tag,\nZeile\nzwei\nEnde"],
  ["script, style and head are not text", "<head><title>T</title><style>p{}</style></head><script>x<y</script>Text", "Text"],
  ["entities, also German ones", "Gr&uuml;&szlig;e &amp; &Auml;nderung &#8364; &#x41; &bogus;", "Grüße & Änderung € A &bogus;"],
  ["a quoted > stays in its attribute; a lone < is text", '<a title="a>b" href=x>Link</a> 3 < 4', "Link 3 < 4"],
  ["comments and declarations go", "<!DOCTYPE html><!-- <p>nein</p> -->ja", "ja"],
  ["a tag left open drops the rest", "vorher <a href='x", "vorher "],
  // end tags HTML lets one leave out: each paragraph, item and row on its own line, cells apart
  ["paragraphs without their end", "<p>Eins<p>Zwei\n<p>Drei", "Eins\nZwei\nDrei"],
  ["list items without their end", "<ul><li>Eins<li>Zwei</ul>Danach", "Eins\nZwei\nDanach"],
  ["rows and cells without their end", "<table><tr><td>1<td>Eins<tr><td>2<td>Zwei</table>", "1\tEins\n2\tZwei\n"],
  ["closed cells apart too", "<table><tr><th>Nr</th><th>Name</th></tr><tr><td>1</td><td>Eins</td></tr></table>", "Nr\tName\n1\tEins\n"],
])("html to text: %s", (_n, html, text) => expect(htmlToText(html)).toBe(text));

it("html to text takes one pass over crafted bodies and keeps at most its limit", () => {
  const time = (html: string) => {
    const t0 = performance.now();
    htmlToText(html);
    return performance.now() - t0;
  };
  const plain = time("<b>Baustoffe</b> ".repeat(20_000));
  for (const crafted of ["<a ".repeat(100_000), `<p style="${"background:url(".repeat(20_000)}">x</p>`, "<div>".repeat(100_000) + "Tief", "<p x='".repeat(50_000)])
    expect(time(crafted)).toBeLessThan(20 * plain + 100);
  expect(htmlToText(`<p>${"Neuigkeiten. ".repeat(200_000)}</p>`, 1000)).toHaveLength(1000);
});
