// The topology page with 1,000 online devices and the links the server's own
// simulator reports for them (every pair of mesh boards, every star board to
// its hub): one canvas, a paged link table, a click on a device opening it,
// and a page that stays small. The times it takes are written out as figures.
import assert from 'node:assert/strict';
import { appendFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, SCREENSHOT_DIR, Server, signIn } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow, elementCount } from './lib/checks.mjs';

const MESH = 255;
const STAR = 445;
const FPGA = 300;
const COUNT = MESH + STAR + FPGA;
const SEED = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT})
INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at)
SELECT printf('dev-%04d', i), printf('device %d', i), 'radio',
       CASE WHEN i <= ${MESH} THEN 'board_2.0_mesh' WHEN i <= ${MESH + STAR} THEN 'board_1.0_star' ELSE 'board_fpga' END,
       printf('127.2.%d.%d', i / 250, 1 + i % 250), 'Online',
       '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00'
FROM n;`;

let server;
let browser;
let token;

before(async () => {
  server = await new Server({ seed: SEED }).start();
  browser = await new Browser().start();
  // The simulator's first pass starts 5 s after start-up; wait until its link rows stop growing.
  const deadline = Date.now() + 240000;
  let last = -1;
  let steady = 0;
  while (Date.now() < deadline) {
    const rows = Number(await server.query('SELECT count(*) FROM device_links;'));
    steady = rows > 0 && rows === last ? steady + 1 : 0;
    if (steady >= 3) break;
    last = rows;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  assert.ok(steady >= 3, `the simulator's links did not settle (${last} rows)`);
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

test('1,000 devices and the simulator links: one canvas, a paged link table, a click opens the device', async (t) => {
  const { page } = browser;
  token = await signIn(page, 'topo', 'topo-pass-1', '#/login');
  const replied = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/topology/graph', { timeout: 120000 });
  await page.goto(`${BASE_URL}/?fresh=1#/topology`);
  const graph = await (await replied).json();
  await page.waitForFunction(() => Number(document.querySelector('[data-section=topology] canvas')?.dataset.drawn || 0) >= 1, null, { timeout: 120000 });
  const drawnAt = await page.evaluate(() => performance.now());
  const canvas = page.locator('[data-section=topology] canvas');
  assert.ok(graph.nodes.length >= COUNT * 0.9, `${graph.nodes.length} devices in the graph`);
  assert.ok(graph.links.length > 100000, `${graph.links.length} link directions`);
  const pairs = new Set(graph.links.map((link) => [link.source, link.target].sort().join('|')));
  assert.equal(await canvas.getAttribute('data-nodes'), String(graph.nodes.length));
  assert.equal(await canvas.getAttribute('data-lines'), String(pairs.size));
  const elements = await elementCount(page);
  assert.ok(elements < 5000, `${elements} elements`);
  const table = page.locator('[data-section=links] tbody tr');
  assert.equal(await table.count(), 50);
  await page.locator('[data-pager=links] [data-box=page-info]', { hasText: `of ${pairs.size}` }).waitFor();
  await page.locator('[data-pager=links]').getByRole('button', { name: 'Next ›' }).click();
  await page.locator('[data-pager=links] [data-box=page-info]', { hasText: 'page 2 of' }).waitFor();
  await page.getByLabel('Filter links').fill('dev-0300');
  await table.first().filter({ hasText: 'dev-0300' }).waitFor();
  assertFitsWindow('topology-1000', await browser.screenshotWidths('topology-1000'));

  // Zoomed in far enough to hit one device, then a click on it.
  for (let i = 0; i < 4; i += 1) await page.getByRole('button', { name: 'Zoom in' }).click();
  const target = graph.nodes.find((node) => node.nodeId === 'dev-0001') || graph.nodes[0];
  const place = await page.evaluate((id) => document.querySelector('[data-section=topology] canvas').nodePosition(id), target.id);
  const box = await canvas.boundingBox();
  // Pan the device into the middle of the drawing first.
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + (box.x + box.width / 2 - place.x), box.y + box.height / 2 + (box.y + box.height / 2 - place.y), { steps: 5 });
  await page.mouse.up();
  const centred = await page.evaluate((id) => document.querySelector('[data-section=topology] canvas').nodePosition(id), target.id);
  const clickStart = await page.evaluate(() => performance.now());
  await page.mouse.click(centred.x, centred.y);
  await page.locator('h1', { hasText: `${target.name} (${target.nodeId})` }).waitFor();
  const opened = (await page.evaluate(() => performance.now())) - clickStart;

  // Leaving the page: back to the drawing, then to the device list.
  await page.goBack();
  await page.waitForFunction(() => Number(document.querySelector('[data-section=topology] canvas')?.dataset.drawn || 0) >= 1, null, { timeout: 120000 });
  const leaveStart = await page.evaluate(() => performance.now());
  await page.locator('#nav a', { hasText: 'Devices' }).click();
  await page.locator('h1', { hasText: 'Devices' }).waitFor();
  const left = (await page.evaluate(() => performance.now())) - leaveStart;
  await page.locator('[data-box=match-count]', { hasText: `${COUNT} devices` }).waitFor({ timeout: 60000 });

  const line = `topology-1000 devices=${graph.nodes.length} directions=${graph.links.length} lines=${pairs.size} drawn_ms=${Math.round(drawnAt)} open_device_ms=${Math.round(opened)} leave_ms=${Math.round(left)} elements=${elements}`;
  t.diagnostic(line);
  await appendFile(path.join(SCREENSHOT_DIR, 'figures.txt'), `${line}\n`);
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, ['topo-pass-1', token]);
});
