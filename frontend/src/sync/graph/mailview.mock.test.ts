// The mail view's own Graph reads against the mock Graph server.
import { beforeEach, expect, it } from "vitest";

import { useGraphMock } from "../../test/graphMock";
import { loadAttachmentBytes } from "./mailview";

const mock = useGraphMock();
const PDF = Buffer.from("%PDF-1.4 Plan").toString("base64");

beforeEach(async () => {
  await mock.server.control("POST", "reset");
});

it("reads an attachment's bytes, and fails for one that is gone", async () => {
  const seeded = await mock.server.control("POST", "seed", {
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }],
    me: "anna@firma.test",
    items: { "/me/mailFolders/inbox/messages": [{ subject: "Plan", attachments: [{ "@odata.type": "#microsoft.graph.fileAttachment", name: "plan.pdf", contentType: "application/pdf", contentBytes: PDF }] }] },
  });
  const graph = mock.client("anna@firma.test");
  const id = seeded.items["/me/mailFolders/inbox/messages"][0];
  const list = await graph.request({ path: `/me/messages/${id}/attachments` });
  const aid = (list.body.value as { id: string }[])[0].id;
  expect(await loadAttachmentBytes(graph, { base: "/me" }, id, aid)).toBe(PDF);
  await expect(loadAttachmentBytes(graph, { base: "/me" }, id, "weg")).rejects.toThrow();
});
