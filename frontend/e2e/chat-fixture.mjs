// Channels, chats and messages of the views' fixture workspace, timed relative to now: the
// company's general channel with a thread, a mention, reactions and a pin, the first project's
// channel and a chat with a colleague.
export function chatRecords(now = new Date()) {
  const ago = (min) => new Date(now.getTime() - min * 60000).toISOString();
  const msg = (id, channelId, authorId, min, text, extra = {}) => ({ id, channelId, authorId, text, at: ago(min), reactions: [], attachments: [], ...extra });
  return {
    channels: [
      { id: "ch-gen", kind: "channel", name: "General", memberIds: ["u1", "u2", "u3"], graph: { extra: { primary: true } } },
      { id: "ch-p1", kind: "channel", name: "Umbau Rathaus", memberIds: ["u1", "u2"], projectId: "p1" },
      { id: "ch-jonas", kind: "chat", name: "", memberIds: ["u1", "u2"] },
    ],
    chat: [
      msg("m1", "ch-gen", "u2", 26 * 60, "Guten Morgen zusammen, die Baustellenbegehung ist auf Donnerstag verschoben."),
      msg("m2", "ch-gen", "u3", 26 * 60 - 2, "Danke, ich gebe es an die Statik weiter.", { reactions: [{ emoji: "👍", userIds: ["u1", "u2"] }] }),
      msg("m3", "ch-gen", "u1", 25 * 60, "Die neuen Pläne liegen im Ordner Eingang.", { attachments: [{ id: "a1", name: "Grundriss EG.pdf", size: 182000 }], pinned: { by: "u1", at: ago(24 * 60) } }),
      msg("m6", "ch-gen", "u3", 90, "Wer hat den Schlüssel für den Container?"),
      msg("m7", "ch-gen", "u3", 89, "Hat sich erledigt, lag im Bauwagen.", { edited: true }),
      msg("m4", "ch-gen", "u2", 20, "@Anna kannst du das Angebot Trockenbau bis Freitag prüfen?"),
      msg("m5", "ch-gen", "u3", 15, "Ich kann dir die Mengen schicken.", { parentId: "m4" }),
      msg("m8", "ch-p1", "u2", 45, "Fassade: Musterfläche ist angelegt, bitte anschauen.", { reactions: [{ emoji: "✅", userIds: ["u1"] }] }),
      msg("m9", "ch-jonas", "u2", 10, "Hast du kurz Zeit für die Statik-Fragen?"),
      msg("m10", "ch-jonas", "u2", 8, "Hier die Freigabe aus dem Portal, und ein Foto vom Auflager.", {
        attachments: [{ id: "a-img", name: "Auflager.jpg", url: "https://graph.microsoft.com/v1.0/chats/19:jonas@thread.v2/messages/1/hostedContents/h1/$value", inline: true }],
        cards: [
          { kind: "card", title: "Freigabe Statik: Pos. 4 Unterzug", text: "Geprüft von Büro Lange\nStatus: freigegeben mit Auflage", actions: [{ title: "Im Portal öffnen", url: "https://portal.example/freigabe/4" }] },
          { kind: "meeting", url: "https://teams.microsoft.com/l/meetup-join/19%3ameeting_statik%40thread.v2/0" },
        ],
      }),
    ],
  };
}

// The first project shows its channel.
export function linkChat(projects) {
  if (projects[0]) projects[0].teamsChannelId = "ch-p1";
}
