// The topology graph page: devices and measured links drawn as SVG with the
// links' signal values, for all online devices and for one group.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, Server, call, signIn } from './lib/harness.mjs';
import { assertCleanRun } from './lib/checks.mjs';

const PASSWORD = 'graph-pass-2';
let server;
let browser;
let token;
const ids = {};

before(async () => {
  server = await new Server().start();
  browser = await new Browser().start();
  const registered = await call('POST', '/api/auth/register', { body: { username: 'seeder', password: 'seed-pass-1' } });
  const seedToken = registered.data.token;
  // Three online devices on loopback addresses and one offline one.
  for (const [index, nodeId] of ['north', 'east', 'south', 'spare'].entries()) {
    const created = await call('POST', '/api/devices', { token: seedToken, body: { node_id: nodeId, name: `Mast ${nodeId}`, type: 'relay', board_type: 'board_2.0_mesh', ip: `127.0.0.${41 + index}` } });
    assert.equal(created.status, 200, JSON.stringify(created.data));
    ids[nodeId] = created.data.device.ID;
    if (nodeId !== 'spare') {
      const online = await call('PUT', `/api/devices/${ids[nodeId]}/status`, { token: seedToken, body: { status: 'Online' } });
      assert.equal(online.status, 200);
    }
  }
  const linked = await call('POST', `/api/devices/${ids.north}/links`, { token: seedToken, body: { neighbors: ['east', 'south', 'spare'] } });
  assert.deepEqual(linked.data, { message: 'Device links updated successfully' });
  // A radio report of the hub gives its links measured values.
  const report = await call('POST', `/api/devices/${ids.north}/drpr-webhook`, { token: seedToken, text: '^DRPR:1,38950,7,0,0,0,1,-80,100,-90,15,150\r\n' });
  assert.deepEqual(report.data, { message: 'DRPR message processed successfully' });
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

// Opens the page and returns the graph reply the page itself received.
async function openGraph(hash, apiPath) {
  const { page } = browser;
  const replied = page.waitForResponse((response) => new URL(response.url()).pathname === apiPath);
  if (token) await page.goto(`${BASE_URL}/${hash}`);
  else token = await signIn(page, 'viewer', PASSWORD, hash);
  const reply = await replied;
  assert.equal(reply.status(), 200);
  return reply.json();
}

test('the graph of all online devices shows every node and link with its signal values', async () => {
  const { page } = browser;
  const graph = await openGraph('#/topology', '/api/topology/graph');
  const svg = page.locator('[data-section=topology] svg.topology');
  await svg.waitFor();
  assert.deepEqual(graph.nodes.map((node) => node.nodeId).sort(), ['east', 'north', 'south']);
  for (const node of graph.nodes) {
    const drawn = svg.locator(`g.node[data-id="${node.id}"]`);
    assert.equal(await drawn.count(), 1, `node ${node.nodeId} is drawn`);
    assert.match(await drawn.textContent(), new RegExp(`${node.name} \\(${node.nodeId}\\)`));
  }
  assert.equal(await svg.locator('g.node').count(), 3, 'the offline device is left out');
  // Each stored link is two directed edges, drawn as one line.
  assert.ok(graph.links.length >= 4, JSON.stringify(graph.links));
  const pairs = new Set(graph.links.map((link) => [link.source, link.target].sort().join('|')));
  assert.equal(await svg.locator('g.link-group').count(), pairs.size);
  for (const link of graph.links.filter((l) => l.direction === 'source_to_target')) {
    const line = svg.locator(`g.link-group[data-source="${link.source}"][data-target="${link.target}"]`);
    const label = `signal ${Math.round(link.signal_strength * 100) / 100} · SNR ${Math.round(link.snr * 100) / 100}`;
    assert.equal((await line.locator('text').textContent()).trim(), label);
  }
  assert.ok(graph.links.some((link) => link.snr !== 0), 'the report gave the links an SNR');
  const rows = page.locator('[data-section=links] tbody tr');
  assert.equal(await rows.count(), graph.links.length);
  assert.match(await rows.first().innerText(), /Mast/);
  await page.locator('[data-output=topology]', { hasText: `3 devices, ${graph.links.length} link directions` }).waitFor();
  await browser.screenshot('topology');
});

test('the graph of one group shows only its members', async () => {
  const created = await call('POST', '/api/groups', { token, body: { group_id: 'g-north', name: 'North side' } });
  assert.equal(created.status, 201, JSON.stringify(created.data));
  const groupId = created.data.group.id ?? created.data.group.ID;
  for (const member of ['north', 'east']) {
    const added = await call('POST', `/api/groups/${groupId}/members`, { token, body: { device_id: ids[member] } });
    assert.equal(added.status, 200, JSON.stringify(added.data));
  }
  const graph = await openGraph(`#/topology/group/${groupId}`, `/api/topology/graph/group/${groupId}`);
  const svg = browser.page.locator('[data-section=topology] svg.topology');
  await svg.waitFor();
  assert.deepEqual(graph.nodes.map((node) => node.nodeId).sort(), ['east', 'north']);
  assert.equal(await svg.locator('g.node').count(), 2);
  assert.equal(await browser.page.locator('select[name=group]').inputValue(), String(groupId));
  await browser.screenshot('topology-group');
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, [PASSWORD, token]);
});
