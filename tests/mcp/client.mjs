// A real MCP client against the local API: over StdioClientTransport spawning the --mcp-stdio
// bridge, and over Streamable HTTP with the bearer token. Usage: node client.mjs <scripted_app> <app exe>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';

const [scriptedApp, appExe] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), 'tv-mcp-'));
const app = spawn(scriptedApp, [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
const [port, token] = (await createInterface({ input: app.stdout })[Symbol.asyncIterator]().next()).value.split(' ');

// `name`: what the page saw as the Mcp-Name header (the bridge sends it; the SDK's own HTTP
// transport does not).
async function session(transport, label, name) {
  const client = new Client({ name: 'tolvenar-interop', version: '1.0.0' });
  await client.connect(transport);
  const version = client.getServerVersion();
  assert.equal(version.name, 'scripted', label);
  const tools = await client.listTools();
  assert.deepEqual(tools.tools.map((t) => t.name), ['doraduza_list'], label);
  const called = await client.callTool({ name: 'doraduza_list', arguments: {} });
  // The page echoes the version it negotiated; the later request carried it as its header.
  const text = called.content[0].text;
  assert.equal(text, `version=${LATEST_PROTOCOL_VERSION} name=${name}`, label);
  await client.close();
  console.log(`${label}: ${text}`);
}

try {
  await session(
    new StdioClientTransport({
      command: appExe,
      args: ['--mcp-stdio'],
      env: { ...process.env, TOLVENAR_API_URL: `http://127.0.0.1:${port}`, TOLVENAR_TOKEN: token, TOLVENAR_NO_KEYRING: '1' },
      stderr: 'inherit',
    }),
    'stdio bridge',
    'doraduza_list',
  );
  await session(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    }),
    'streamable http',
    'none',
  );
  console.log('mcp interop ok');
} finally {
  app.stdin.end();
  rmSync(dir, { recursive: true, force: true });
}
