import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";

import { digitsOnly, mergeLog, snippet, toToml, type LogEntry } from "./snippets";

const URL = "http://127.0.0.1:47821";
const TOKEN = "tnp_abc-DEF_123";

describe("snippets", () => {
  it.each([
    ["claude-code", `claude mcp add --transport http tolvenar ${URL}/mcp --header 'Authorization: Bearer ${TOKEN}'`],
    ["curl", `curl -H 'Authorization: Bearer ${TOKEN}' ${URL}/api/v1/doraduza`],
  ] as const)("%s", (kind, want) => expect(snippet(kind, URL, TOKEN, "/opt/x")).toBe(want));

  it("writes the desktop client's JSON with the executable, else the program name", () => {
    expect(JSON.parse(snippet("claude-desktop", URL, TOKEN, "/opt/Tolvenar Doraduza/bin"))).toEqual({
      mcpServers: { tolvenar: { command: "/opt/Tolvenar Doraduza/bin", args: ["--mcp-stdio"], env: { TOLVENAR_TOKEN: TOKEN } } },
    });
    expect(snippet("claude-desktop", URL, TOKEN, "")).toContain('\n      "command": "tolvenar-projects",');
  });

  it("writes TOML that a TOML reader reads back, odd characters included", () => {
    const odd = 'C:\\Pfad "x"\n';
    const text = snippet("codex", URL, TOKEN, "") + toToml({ other: { path: odd } });
    const r = spawnSync("/usr/bin/python3", ["-c", "import sys,json,tomllib; print(json.dumps(tomllib.loads(sys.stdin.read())))"], { input: text, encoding: "utf8" });
    expect(r.stderr).toBe("");
    expect(JSON.parse(r.stdout)).toEqual({ mcp_servers: { tolvenar: { url: `${URL}/mcp`, http_headers: { Authorization: `Bearer ${TOKEN}` } } }, other: { path: odd } });
  });
});

describe("port and log", () => {
  it.each([
    ["47a82b1", "47821"],
    ["abc", ""],
    [" 80 80 ", "8080"],
  ])("keeps only the digits of %j", (typed, kept) => expect(digitsOnly(typed)).toBe(kept));

  it("keeps the newest 200 entries, newest first", () => {
    const e = (i: number): LogEntry => ({ at: `2026-01-01T00:${String(Math.floor(i / 60)).padStart(2, "0")}:${String(i % 60).padStart(2, "0")}Z`, client: "c", method: "GET", target: "/x", status: 200, ms: 1 });
    const list = mergeLog(Array.from({ length: 250 }, (_, i) => e(i)));
    expect([list.length, list[0].at, list[199].at]).toEqual([200, e(249).at, e(50).at]);
    expect(mergeLog(list, [e(300)])[0].at).toBe(e(300).at);
  });
});
