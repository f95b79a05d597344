// A real MCP client that waits while the app's page is gone: connects over Streamable HTTP, then on
// each line of standard input ("call") calls a tool with a fresh or the same session and prints
// one JSON line {"ok": …, "ms": …, "text": …} with what the call ended with.
// Usage: node page_gone.mjs <port> <token>
import readline from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [port, token] = process.argv.slice(2);
const transport = () =>
  new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });

async function connected() {
  const client = new Client({ name: 'tolvenar-page-gone', version: '1.0.0' });
  await client.connect(transport());
  return client;
}

let client = await connected();
console.log(JSON.stringify({ connected: true }));
for await (const line of readline.createInterface({ input: process.stdin })) {
  const t0 = Date.now();
  try {
    // a page loaded anew knows no session of the old one: a new client then
    if (line.trim() === 'new') client = await connected();
    const result = await client.callTool({ name: 'doraduza_list', arguments: {} }, undefined, { timeout: 300_000 });
    console.log(JSON.stringify({ ok: !result.isError, ms: Date.now() - t0, text: JSON.stringify(result).slice(0, 200) }));
  } catch (e) {
    console.log(JSON.stringify({ ok: false, ms: Date.now() - t0, text: String(e?.message ?? e) }));
  }
}
