// The connections view's pure parts: client configuration snippets made by serializers, the
// port field's digits, the recent calls.
export interface LogEntry {
  at: string;
  clientId?: string | null;
  client: string;
  method: string;
  target: string;
  status: number;
  ms: number;
}

export const LOG_KEEP = 200;
export const LOG_SHOWN = 50;

// Newest first, at most the kept number.
export function mergeLog(list: LogEntry[], added: LogEntry[] = []): LogEntry[] {
  return [...added, ...list].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0)).slice(0, LOG_KEEP);
}

export const digitsOnly = (text: string): string => text.replace(/\D+/g, "");

// A TOML basic string: quotes, backslashes and control characters escaped.
export function tomlString(s: string): string {
  return `"${[...s]
    .map((c) => {
      if (c === '"' || c === "\\") return `\\${c}`;
      const code = c.codePointAt(0)!;
      if (code < 0x20 || code === 0x7f) return `\\u${code.toString(16).padStart(4, "0").toUpperCase()}`;
      return c;
    })
    .join("")}"`;
}
const tomlKey = (k: string) => (/^[A-Za-z0-9_-]+$/.test(k) ? k : tomlString(k));

// Tables of string values, one level of nesting: enough for a client section.
export function toToml(tables: Record<string, Record<string, string | Record<string, string>>>): string {
  const out: string[] = [];
  for (const [name, table] of Object.entries(tables)) {
    out.push(`[${name.split(".").map(tomlKey).join(".")}]`);
    for (const [k, v] of Object.entries(table)) {
      if (typeof v === "string") out.push(`${tomlKey(k)} = ${tomlString(v)}`);
      else out.push(`${tomlKey(k)} = { ${Object.entries(v).map(([ik, iv]) => `${tomlKey(ik)} = ${tomlString(iv)}`).join(", ")} }`);
    }
  }
  return out.join("\n") + "\n";
}

// A word for a POSIX shell, quoted when it needs to be.
export const shellWord = (s: string): string => (/^[A-Za-z0-9_@%+=:,./-]+$/.test(s) ? s : `'${s.replace(/'/g, `'\\''`)}'`);

export type SnippetKind = "claude-code" | "codex" | "claude-desktop" | "curl";
export const SNIPPETS: { kind: SnippetKind; label: string }[] = [
  { kind: "claude-code", label: "Claude Code" },
  { kind: "codex", label: "Codex" },
  { kind: "claude-desktop", label: "Claude Desktop" },
  { kind: "curl", label: "curl" },
];

export function snippet(kind: SnippetKind, url: string, token: string, exe: string): string {
  const bearer = `Authorization: Bearer ${token}`;
  switch (kind) {
    case "claude-code":
      return ["claude", "mcp", "add", "--transport", "http", "tolvenar", `${url}/mcp`, "--header", bearer].map(shellWord).join(" ");
    case "codex":
      return toToml({ "mcp_servers.tolvenar": { url: `${url}/mcp`, http_headers: { Authorization: `Bearer ${token}` } } });
    case "claude-desktop":
      return JSON.stringify({ mcpServers: { tolvenar: { command: exe || "tolvenar-projects", args: ["--mcp-stdio"], env: { TOLVENAR_TOKEN: token } } } }, null, 2);
    case "curl":
      return ["curl", "-H", bearer, `${url}/api/v1/doraduza`].map(shellWord).join(" ");
  }
}
