import SwaggerParser from "@apidevtools/swagger-parser";
import { beforeEach, describe, expect, it } from "vitest";

import { applyLanguage } from "../frame/texts/texte";
import { CATALOGUE, permissionOf } from "./catalogue";
import { buildOpenApi } from "./openapi";
import { de, en } from "./texts";

const names = (f: (o: (typeof CATALOGUE)[number]) => boolean) => CATALOGUE.filter(f).map((o) => o.name);
const count = (f: (o: (typeof CATALOGUE)[number]) => boolean) => CATALOGUE.filter(f).length;

beforeEach(() => applyLanguage("en"));

describe("catalogue", () => {
  it("has its size and shape", () => {
    expect(CATALOGUE.length).toBe(155);
    expect(new Set(CATALOGUE.map((o) => o.name)).size).toBe(155);
    expect([count((o) => o.scope === "read"), count((o) => o.scope === "write")]).toEqual([28, 127]);
    expect(["GET", "POST", "PATCH", "DELETE"].map((m) => count((o) => o.method === m))).toEqual([28, 108, 13, 6]);
    expect(count((o) => !!o.module)).toBe(51);
    expect(["tasks", "time", "chat", "notes", "insights"].map((m) => count((o) => o.module === m))).toEqual([28, 7, 9, 2, 5]);
    expect(names((o) => o.destructive)).toEqual([
      "task_delete", "files_trash", "files_purge", "trash_empty", "mail_trash", "mails_purge", "mail_trash_empty",
      "mail_draft_discard", "status_delete", "task_comment_delete", "event_delete", "contact_delete", "contacts_merge",
    ]);
    expect(names((o) => o.method === "POST" && o.name.endsWith("_create"))).toEqual([
      "project_create", "task_create", "mail_draft_create", "mail_task_create", "folder_create", "contact_create",
      "share_link_create", "status_create", "event_create", "chat_create", "chat_task_create",
    ]);
    expect(CATALOGUE.filter((o) => o.method === "DELETE").map((o) => `${o.name} ${o.path}`)).toEqual([
      "task_delete /tasks/{taskId}", "status_delete /statuses/{statusId}", "task_attachment_remove /tasks/{taskId}/attachments/{attachmentId}",
      "task_comment_delete /tasks/{taskId}/comments/{commentId}", "event_delete /events/{eventId}", "contact_delete /contacts/{contactId}",
    ]);
    expect(CATALOGUE.filter((o) => o.method === "PATCH").map((o) => o.path)).toEqual([
      "/tasks/{taskId}", "/doraduza/{projectId}/linked-folders/{rootId}", "/mail/folders/{folderId}", "/statuses/{statusId}",
      "/tasks/{taskId}/checklist/{itemId}", "/events/{eventId}", "/time/entries/{id}", "/contacts/{contactId}", "/chats/messages/{messageId}",
      "/doraduza/{projectId}", "/automations/{automationId}", "/settings/company", "/settings/personal",
    ]);
    // reads are exactly the GET routes
    expect(names((o) => o.scope === "read")).toEqual(names((o) => o.method === "GET"));
  });

  it("gives permissions from the catalogue's names", () => {
    const used = new Set(["doraduza.read", "doraduza.create", "doraduza.write", "people.read", "tasks.read", "tasks.write", "mail.read", "mail.write", "mail.draft", "mail.send", "files.read", "files.write", "files.share", "documents.render", "calendar.read", "calendar.write", "time.read", "time.write", "contacts.read", "contacts.write", "chat.read", "chat.write", "notes.read", "notes.write", "billing.write", "settings.write", "settings.personal", "templates.write", "automations.read", "automations.write"]);
    expect(CATALOGUE.map(permissionOf).filter((p) => !used.has(p))).toEqual([]);
    expect(["doraduza_list", "project_create", "mail_draft_create", "document_from_template", "time_export", "search"].map((n) => permissionOf(CATALOGUE.find((o) => o.name === n)!))).toEqual(["doraduza.read", "doraduza.create", "mail.draft", "documents.render", "time.read", "files.read"]);
  });

  it("declares every path parameter as a required input member, and every input is closed", () => {
    for (const o of CATALOGUE) {
      expect(o.input.additionalProperties, o.name).toBe(false);
      for (const p of o.path.match(/\{[^}]+\}/g) ?? []) expect(o.input.required, o.name).toContain(p.slice(1, -1));
    }
  });

  it("has each title and description in both languages", () => {
    for (const o of CATALOGUE) for (const k of [`api.op.${o.name}`, `api.op.${o.name}.d`]) expect([k, !!de[k], !!en[k]]).toEqual([k, true, true]);
    expect(Object.keys(de).sort()).toEqual(Object.keys(en).sort());
  });
});

describe("OpenAPI document", () => {
  it("passes the validator in both languages", async () => {
    for (const lang of ["en", "de"] as const) {
      await applyLanguage(lang);
      const doc = buildOpenApi("1.4.0");
      await expect(SwaggerParser.validate(structuredClone(doc) as never)).resolves.toBeTruthy();
    }
  });

  it("lists GET /doraduza with query parameters and POST /doraduza with a body answered 201", () => {
    const doc = buildOpenApi("") as any;
    expect(doc.info.version).toBe("1");
    const list = doc.paths["/doraduza"].get;
    expect(list.parameters.map((p: any) => [p.name, p.in])).toEqual([["includeArchived", "query"], ["query", "query"]]);
    expect(list.requestBody).toBeUndefined();
    const create = doc.paths["/doraduza"].post;
    expect(create.requestBody.required).toBe(true);
    expect(Object.keys(create.responses)).toEqual(["201", "400", "401", "403", "404", "409", "503"]);
    const del = doc.paths["/tasks/{taskId}"].delete;
    expect([del["x-destructive"], del["x-module"], del.parameters[0]]).toEqual([true, "tasks", { name: "taskId", in: "path", required: true, schema: expect.objectContaining({ type: "string" }) }]);
    expect(doc.paths["/tasks/{taskId}"].patch.requestBody.content["application/json"].schema.properties.taskId).toBeUndefined();
    expect(doc.tags[0]).toEqual({ name: "Connection" });
    expect(doc.components.securitySchemes.bearer.description).toBe("Token “tnp_…” from Settings → Connections");
    expect(Object.keys(doc.paths["/time/export"].get.responses["200"].content)).toEqual(["text/csv", "application/json"]);
  });
});
