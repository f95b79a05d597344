// A real MCP client against the running application and its page: over Streamable HTTP with the
// bearer token and over StdioClientTransport spawning the --mcp-stdio bridge.
// Usage: node app_client.mjs <port> <write token> <read token> <app exe>
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [port, writer, reader, appExe] = process.argv.slice(2);
const url = `http://127.0.0.1:${port}`;
const http = (token) => new StreamableHTTPClientTransport(new URL(`${url}/mcp`), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });

async function connect(transport) {
  const client = new Client({ name: 'tolvenar-app-check', version: '1.0.0' });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, 'tolvenar-projects');
  return client;
}

async function session(label, transport, token) {
  const client = await connect(transport);
  const tools = (await client.listTools()).tools.map((t) => t.name);
  assert.ok(tools.includes('task_create') && tools.includes('doraduza_list'), `${label}: ${tools.length} tools`);
  const listed = await client.callTool({ name: 'doraduza_list', arguments: {} });
  const first = listed.structuredContent.doraduza[0];
  assert.equal(first.id, 'p1', label);
  const made = await client.callTool({ name: 'task_create', arguments: { projectId: first.number, title: `${label} task` } });
  assert.ok(!made.isError, `${label}: ${JSON.stringify(made.content)}`);
  const got = await client.callTool({ name: 'task_get', arguments: { taskId: made.structuredContent.id } });
  assert.equal(got.structuredContent.title, `${label} task`);
  const res = await client.readResource({ uri: `tolvenar://project/${first.number}` });
  assert.equal(JSON.parse(res.contents[0].text).id, 'p1');
  const prompt = await client.getPrompt({ name: 'projekt_status', arguments: { projectId: 'p1' } });
  assert.equal(prompt.messages[1].content.type, 'resource');
  await client.close();
  console.log(`${label}: ${tools.length} tools, task ${made.structuredContent.id}`);
  return token;
}

await session('streamable http', http(writer), writer);
await session(
  'stdio bridge',
  new StdioClientTransport({
    command: appExe,
    args: ['--mcp-stdio'],
    env: { ...process.env, TOLVENAR_API_URL: url, TOLVENAR_TOKEN: writer, TOLVENAR_NO_KEYRING: '1' },
    stderr: 'inherit',
  }),
  writer,
);
// a file automation by hand on a file of its extensions (written as the code writes them), and
// refused on another
{
  const client = await connect(http(writer));
  const code = 'export const manifest = { name: "SDK-Pläne", trigger: { manual: "file", extensions: ["pdf"] }, permissions: ["files.read"] };\nexport default async function (event) { return event.file.name; }';
  const saved = await client.callTool({ name: 'automation_save', arguments: { code } });
  assert.ok(!saved.isError, JSON.stringify(saved.content));
  const file = async (name) => (await client.callTool({ name: 'file_write', arguments: { projectId: 'p1', name, text: 'x' } })).structuredContent.id;
  const run = (fileId) => client.callTool({ name: 'automation_run', arguments: { automationId: saved.structuredContent.id, fileId } });
  const ok = await run(await file('SDK.PDF'));
  assert.deepEqual([ok.isError ?? false, ok.structuredContent?.status, ok.structuredContent?.logs?.[0]], [false, 'ok', 'Result: "SDK.PDF"'], JSON.stringify(ok));
  const no = await run(await file('SDK.txt'));
  assert.deepEqual([no.isError, no.content[0].text], [true, 'This automation runs on: file. Pick a matching one. (400)']);
  await client.close();
}
// a read client sees the read tools only
const ro = await connect(http(reader));
const readTools = (await ro.listTools()).tools;
assert.ok(readTools.length > 0 && readTools.every((t) => t.annotations.readOnlyHint), 'read client');
await ro.close();
console.log('mcp app ok');
