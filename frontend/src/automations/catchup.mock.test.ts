// Claims on the messages themselves against the mock Graph server: one device wins a mail, a
// second device meeting a fresh claim waits, a finished mark ends the mail for every device.
import { beforeEach, expect, it } from "vitest";

import { useGraphMock } from "../test/graphMock";
import type { Mailbox } from "../model/mail/records";
import { graphMailSource } from "./catchup";

const mock = useGraphMock();
const ANNA = "anna@firma.test";
const box = { id: "mb-anna", kind: "personal", address: ANNA } as unknown as Mailbox;
const SINCE = "2026-01-01T00:00:00Z";

beforeEach(async () => {
  await mock.server.control("POST", "seed", {
    reset: true,
    users: [{ id: "u-anna", displayName: "Anna", mail: ANNA }],
    as: "u-anna",
    items: { "/me/mailFolders/inbox/messages": [{ subject: "Anfrage Halle", receivedDateTime: "2026-03-02T08:00:00Z", from: { emailAddress: { name: "Kunde", address: "kunde@extern.test" } } }] },
  });
});

it("one device claims a mail over its change key; another device then waits and a finished mark ends it", async () => {
  const source = graphMailSource(mock.client(ANNA));
  const [mail] = await source.pending(box, "auto-1", SINCE);
  expect(mail?.subject).toBe("Anfrage Halle");
  const now = new Date();
  expect(await source.claim(box, mail!, "auto-1", "dev-a", now)).toBe("claimed");
  // the second device read the mail before the claim: its change key is stale now
  expect(await source.claim(box, mail!, "auto-1", "dev-b", now)).toBe("busy");
  await source.finish(box, mail!, "auto-1", `done:${now.toISOString()}`);
  expect(await source.pending(box, "auto-1", SINCE)).toEqual([]);
});
