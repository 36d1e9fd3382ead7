// The topology page: devices and measured links drawn on one canvas, a pair
// of directions as one line, zoom, pan, fit, legend, a click on a device
// opening it, the links as a paged table (a link never measured says so);
// a refit when the box changes size, a search that finds a device; for all
// online devices and for one group.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, Server, call, signIn, stopAll } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow, elementCount } from './lib/checks.mjs';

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
  // A link reported after that takes its values from a device that never reported: never measured.
  const unmeasured = await call('POST', `/api/devices/${ids.east}/links`, { token: seedToken, body: { neighbors: ['south'] } });
  assert.equal(unmeasured.status, 200, JSON.stringify(unmeasured.data));
});

after(() => stopAll(browser, server));

let loads = 0;
// Opens the page (a fresh load, also when it shows already) and returns the graph reply the page itself received.
async function openGraph(hash, apiPath) {
  const { page } = browser;
  const replied = page.waitForResponse((response) => new URL(response.url()).pathname === apiPath);
  loads += 1;
  if (token) await page.goto(`${BASE_URL}/?load=${loads}${hash}`);
  else token = await signIn(page, 'viewer', PASSWORD, hash);
  const reply = await replied;
  assert.equal(reply.status(), 200);
  return reply.json();
}

// Waits until the canvas has been painted at least `times` times in all.
async function painted(canvas, times = 1) {
  await canvas.page().waitForFunction(([selector, n]) => Number(document.querySelector(selector)?.dataset.drawn || 0) >= n,
    ['[data-section=topology] canvas', times]);
}

test('the graph of all online devices: one line per pair, legend, zoom, pan, fit, labels, a paged link table', async () => {
  const { page } = browser;
  const graph = await openGraph('#/topology', '/api/topology/graph');
  const canvas = page.locator('[data-section=topology] canvas');
  await canvas.waitFor();
  await painted(canvas);
  // The start-up status poll may find the spare device's address answering and mark it Online.
  const drawnIds = graph.nodes.map((node) => node.nodeId).sort();
  assert.ok(['east,north,south', 'east,north,south,spare'].includes(drawnIds.join(',')), drawnIds.join(','));
  // Each stored link is two directed edges, drawn as one line.
  assert.ok(graph.links.length >= 4, JSON.stringify(graph.links));
  const pairs = new Set(graph.links.map((link) => [link.source, link.target].sort().join('|')));
  assert.equal(await canvas.getAttribute('data-nodes'), String(graph.nodes.length));
  assert.equal(await canvas.getAttribute('data-lines'), String(pairs.size));
  assert.equal(await canvas.getAttribute('data-directions'), String(graph.links.length));
  assert.equal(Number(await canvas.getAttribute('data-labels')), graph.nodes.length, 'every device has room for its label');
  assert.ok(Number(await canvas.getAttribute('data-link-labels')) >= 1, 'measured links are labelled where they fit');
  await page.locator('[data-output=topology]', { hasText: `${graph.nodes.length} devices, ${graph.links.length} link directions drawn as ${pairs.size} lines` }).waitFor();
  assert.ok(graph.links.some((link) => link.snr !== 0), 'the report gave the links an SNR');

  const legend = page.locator('[data-box=legend]');
  const measured = graph.links.filter((link) => link.direction === 'source_to_target' && (link.snr || link.signal_strength));
  await legend.locator('[data-class=good]', { hasText: 'SNR ≥ 20 dB' }).waitFor();
  const classCount = async (name) => Number((await legend.locator(`[data-class=${name}]`).innerText()).match(/\((\d+)\)/)[1]);
  const counted = (await classCount('good')) + (await classCount('fair')) + (await classCount('poor')) + (await classCount('none'));
  assert.equal(counted, pairs.size, 'every line is in one SNR class');
  assert.ok(measured.length >= 1);

  // Zoom in and out, pan by dragging, fit brings the first view back.
  const scale = async () => Number(await canvas.getAttribute('data-scale'));
  const fitted = await scale();
  await page.getByRole('button', { name: 'Zoom in' }).click();
  // A frame asked for before the click may be the next one painted: wait for the zoom's scale.
  await page.waitForFunction(([selector, above]) => Number(document.querySelector(selector)?.dataset.scale) > above,
    ['[data-section=topology] canvas', fitted]);
  await page.getByRole('button', { name: 'Zoom out' }).click();
  await page.getByRole('button', { name: 'Zoom out' }).click();
  // The two clicks may be painted one at a time or together: wait for the
  // second one's scale, not for a count of paints.
  await page.waitForFunction(([selector, below]) => Number(document.querySelector(selector)?.dataset.scale) < below,
    ['[data-section=topology] canvas', fitted]);
  assert.ok(await scale() < fitted);
  const box = await canvas.boundingBox();
  const before = await page.evaluate(() => document.querySelector('[data-section=topology] canvas').nodePosition('1'));
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 80, box.y + 60, { steps: 4 });
  await page.mouse.up();
  const after = await page.evaluate(() => document.querySelector('[data-section=topology] canvas').nodePosition('1'));
  assert.ok(Math.abs(after.x - before.x - 60) < 2 && Math.abs(after.y - before.y - 40) < 2, 'a drag pans the drawing');
  const beforeWheel = await scale();
  await page.evaluate(([x, y]) => document.querySelector('[data-section=topology] canvas')
    .dispatchEvent(new WheelEvent('wheel', { deltaY: -200, clientX: x, clientY: y, bubbles: true, cancelable: true })), [box.x + 100, box.y + 100]);
  await page.waitForFunction((old) => Number(document.querySelector('[data-section=topology] canvas').dataset.scale) > old, beforeWheel);
  await page.getByRole('button', { name: 'Fit' }).click();
  await page.waitForFunction((old) => Math.abs(Number(document.querySelector('[data-section=topology] canvas').dataset.scale) - old) < 1e-3, fitted);

  // The link table: one row per pair, the names of both ends.
  const rows = page.locator('[data-section=links] tbody tr');
  assert.equal(await rows.count(), pairs.size);
  assert.match(await rows.first().innerText(), /Mast \w+ \(\w+\)[\s\S]*Mast/);
  assert.ok(await elementCount(page) < 5000);
  assertFitsWindow('topology', await browser.screenshotWidths('topology'));

  // A click on a device opens its page.
  const east = graph.nodes.find((node) => node.nodeId === 'east');
  await canvas.scrollIntoViewIfNeeded();
  const place = await page.evaluate((id) => document.querySelector('[data-section=topology] canvas').nodePosition(id), east.id);
  await page.mouse.click(place.x, place.y);
  await page.locator('h1', { hasText: 'Mast east (east)' }).waitFor();
  assert.equal(new URL(page.url()).hash, `#/devices/${east.id}`);
});

test('a link never measured shows "not measured", never zeros with units', async () => {
  const { page } = browser;
  const graph = await openGraph('#/topology', '/api/topology/graph');
  // Only the hub's radio report measured anything: its links carry its values, every other link none.
  const north = graph.nodes.find((node) => node.nodeId === 'north').id;
  const pairs = new Set(graph.links.map((link) => [link.source, link.target].sort().join('|')));
  const unmeasured = [...pairs].filter((pair) => !pair.split('|').includes(north));
  assert.ok(unmeasured.length >= 1, 'east and south hear each other');
  const rows = page.locator('[data-section=links] tbody tr');
  await rows.first().waitFor();
  const never = rows.filter({ has: page.locator('td', { hasText: 'not measured' }) });
  assert.equal(await never.count(), unmeasured.length);
  assert.equal(await page.locator('[data-section=links] tbody tr[data-measured=yes]').count(), pairs.size - unmeasured.length);
  for (const text of await never.allInnerTexts()) assert.doesNotMatch(text, /north/);
  for (const text of await page.locator('[data-section=links] tbody tr[data-measured=yes]').allInnerTexts()) {
    assert.match(text, /north/);
    assert.doesNotMatch(text, /not measured/);
  }
  // Nothing measures signal strength: never "0 dBm", and no zero SNR of a link never measured.
  const table = await page.locator('[data-section=links]').innerText();
  assert.doesNotMatch(table, /(^|\s)0 dBm|(^|\s)0 dB(\s|$)/);
  await page.locator('[data-box=legend] [data-class=none]', { hasText: `not measured (${unmeasured.length})` }).waitFor();
});

test('the drawing refits when its box narrows from 1366 to 800 px, until the operator zooms', async () => {
  const { page } = browser;
  await page.setViewportSize({ width: 1366, height: 900 });
  await openGraph('#/topology', '/api/topology/graph');
  const canvas = page.locator('[data-section=topology] canvas');
  await painted(canvas);
  // Every device inside the drawing's box, with room for its label.
  const inside = () => page.evaluate(() => {
    const drawing = document.querySelector('[data-section=topology] canvas');
    const box = drawing.getBoundingClientRect();
    const ids = ['north', 'east', 'south'].map((nodeId) => [...document.querySelectorAll('[data-section=links] tbody a')]
      .find((link) => link.textContent.endsWith(`(${nodeId})`)).getAttribute('href').split('/').pop());
    return ids.every((id) => {
      const at = drawing.nodePosition(id);
      return at.x > box.left && at.x < box.right && at.y > box.top && at.y < box.bottom;
    });
  });
  assert.equal(await inside(), true);
  // Where the hub stands within the drawing's box.
  const hub = () => page.evaluate(() => {
    const drawing = document.querySelector('[data-section=topology] canvas');
    const id = [...document.querySelectorAll('[data-section=links] tbody a')].find((link) => link.textContent.endsWith('(north)')).getAttribute('href').split('/').pop();
    return drawing.nodePosition(id).x - drawing.getBoundingClientRect().left;
  });
  const wide = await hub();
  const drawn = Number(await canvas.getAttribute('data-drawn'));
  await page.setViewportSize({ width: 800, height: 900 });
  await painted(canvas, drawn + 1);
  // Three devices stay at the largest zoom; the drawing moves with the middle of its narrower box.
  assert.ok(await hub() < wide - 100, `the hub moved from ${wide} to ${await hub()} px`);
  assert.equal(await inside(), true);
  assert.equal(await canvas.getAttribute('data-fitted'), 'yes');
  assert.equal(Number(await canvas.getAttribute('data-labels')), Number(await canvas.getAttribute('data-nodes')), 'labels wherever they fit');
  // Once zoomed, a new size keeps the operator's view.
  // The zoom is painted on the next frame: wait for its scale, not for the flag set at the click.
  const fitted = await canvas.getAttribute('data-scale');
  await page.getByRole('button', { name: 'Zoom in' }).click();
  await page.waitForFunction((scale) => {
    const drawing = document.querySelector('[data-section=topology] canvas');
    return drawing.dataset.fitted === 'no' && drawing.dataset.scale !== scale;
  }, fitted);
  const zoomed = Number(await canvas.getAttribute('data-scale'));
  assert.ok(Math.abs(zoomed - Number(fitted) * 1.5) < 0.001, `zoomed from ${fitted} to ${zoomed}`);
  const narrow = await hub();
  const before = Number(await canvas.getAttribute('data-drawn'));
  await page.setViewportSize({ width: 1366, height: 900 });
  await painted(canvas, before + 1);
  assert.equal(Number(await canvas.getAttribute('data-scale')), zoomed);
  assert.equal(await hub(), narrow);
  // Fit fits again and refits from then on.
  await page.getByRole('button', { name: 'Fit' }).click();
  await page.waitForFunction(() => document.querySelector('[data-section=topology] canvas').dataset.fitted === 'yes');
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('a search by name, node ID or IP centres the device and rings it with its neighbours', async () => {
  const { page } = browser;
  const graph = await openGraph('#/topology', '/api/topology/graph');
  const canvas = page.locator('[data-section=topology] canvas');
  await painted(canvas);
  const byNode = Object.fromEntries(graph.nodes.map((node) => [node.nodeId, node]));
  const neighboursOf = (id) => new Set(graph.links.filter((link) => link.source === id && link.target !== id).map((link) => link.target)).size;
  const find = page.locator('[data-box=find-device]');
  for (const [text, nodeId] of [['Mast north', 'north'], ['east', 'east'], [byNode.south.ip, 'south']]) {
    const neighbours = neighboursOf(byNode[nodeId].id);
    assert.ok(neighbours >= 2, `${nodeId} has ${neighbours} neighbours`);
    await find.getByLabel('Find a device').fill(text);
    await find.getByRole('button', { name: 'Find' }).click();
    await page.waitForFunction((id) => document.querySelector('[data-section=topology] canvas').dataset.highlight === id, byNode[nodeId].id);
    assert.equal(Number(await canvas.getAttribute('data-neighbours')), neighbours, text);
    await page.locator('[data-output=find-device].ok', { hasText: `Mast ${nodeId} (${nodeId}, ${byNode[nodeId].ip}) is in the middle, ringed with its ${neighbours} neighbours.` }).waitFor();
    const box = await canvas.boundingBox();
    const at = await page.evaluate((id) => document.querySelector('[data-section=topology] canvas').nodePosition(id), byNode[nodeId].id);
    assert.ok(Math.abs(at.x - (box.x + box.width / 2)) < 2 && Math.abs(at.y - (box.y + box.height / 2)) < 2, `${text} is centred`);
  }
  await find.getByLabel('Find a device').fill('nowhere');
  await find.getByRole('button', { name: 'Find' }).click();
  await page.locator('[data-output=find-device].warn', { hasText: 'No device drawn matches "nowhere"' }).waitFor();
  assert.equal(await canvas.getAttribute('data-highlight'), null);
});

test('the graph of one group shows only its members, with the same drawing', async () => {
  const created = await call('POST', '/api/groups', { token, body: { group_id: 'g-north', name: 'North side' } });
  assert.equal(created.status, 201, JSON.stringify(created.data));
  const groupId = created.data.group.id ?? created.data.group.ID;
  for (const member of ['north', 'east']) {
    const added = await call('POST', `/api/groups/${groupId}/members`, { token, body: { device_id: ids[member] } });
    assert.equal(added.status, 200, JSON.stringify(added.data));
  }
  const graph = await openGraph(`#/topology/group/${groupId}`, `/api/topology/graph/group/${groupId}`);
  const canvas = browser.page.locator('[data-section=topology] canvas');
  await canvas.waitFor();
  await painted(canvas);
  assert.deepEqual(graph.nodes.map((node) => node.nodeId).sort(), ['east', 'north']);
  assert.equal(await canvas.getAttribute('data-nodes'), '2');
  await browser.page.locator('[data-box=legend]').waitFor();
  assert.equal(await browser.page.locator('select[name=group]').inputValue(), String(groupId));
  // Refresh draws again; the chooser goes back to all online devices.
  await browser.page.evaluate(() => { document.querySelector('[data-section=topology] canvas').dataset.old = 'yes'; });
  await browser.page.locator('[data-section=topology]').getByRole('button', { name: 'Refresh' }).click();
  await browser.page.waitForFunction(() => {
    const drawnNow = document.querySelector('[data-section=topology] canvas');
    return drawnNow && drawnNow.dataset.old !== 'yes' && Number(drawnNow.dataset.drawn || 0) >= 1;
  });
  await browser.page.locator('select[name=group]').selectOption('');
  await browser.page.locator('h1', { hasText: /^Topology$/ }).waitFor();
  assertFitsWindow('topology-group', await browser.screenshotWidths('topology-group'));
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, [PASSWORD, token]);
});
