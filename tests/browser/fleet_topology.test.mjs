// The topology page with 1,000 online devices and the links the server's own
// simulator reports for them (every pair of mesh boards, every star board to
// its hub): one canvas, a paged link table, a click on a device opening it,
// and a page that stays small. The times it takes are written out as figures.
import assert from 'node:assert/strict';
import { appendFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, SCREENSHOT_DIR, Server, call, signIn } from './lib/harness.mjs';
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
  server = await new Server({ seed: SEED, answeringPing: true }).start();
  browser = await new Browser().start();
  // A loaded machine may take long over ten thousand records; these are deadlines, not figures.
  browser.page.setDefaultTimeout(180000);
  // The simulator's first pass starts 5 s after start-up; wait until its link rows stop growing.
  const deadline = Date.now() + 240000;
  let last = -1;
  let steady = 0;
  while (Date.now() < deadline) {
    const rows = Number(await server.query('SELECT count(*) FROM device_links;'));
    steady = rows > 0 && rows === last ? steady + 1 : 0;
    if (steady >= 10) break;
    last = rows;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  assert.ok(steady >= 10, `the simulator's links did not settle (${last} rows)`);
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

test('1,000 devices and the simulator links: one canvas, a paged link table, a click opens the device', async (t) => {
  const { page } = browser;
  token = await signIn(page, 'topo', 'topo-pass-1', '#/login');
  // The first paint of the canvas as the page itself sees it.
  await page.addInitScript(() => {
    new MutationObserver((changes, observer) => {
      if (changes.some((change) => change.attributeName === 'data-drawn')) {
        window.firstPaintAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-drawn'] });
  });
  await page.goto(`${BASE_URL}/?fresh=1#/topology`);
  await page.waitForFunction(() => Number(document.querySelector('[data-section=topology] canvas')?.dataset.drawn || 0) >= 1, null);
  const drawnAt = await page.evaluate(() => window.firstPaintAt);
  const replyAt = await page.evaluate(() => Math.max(...performance.getEntriesByType('resource')
    .filter((entry) => new URL(entry.name).pathname === '/api/topology/graph').map((entry) => entry.responseEnd)));
  const canvas = page.locator('[data-section=topology] canvas');
  // The reply is too large for the browser to keep for the test; the same graph read directly
  // (the simulator reports the same neighbours every pass).
  const graph = (await call('GET', '/api/topology/graph', { token })).data;
  assert.ok(graph.nodes.length >= COUNT * 0.9, `${graph.nodes.length} devices in the graph`);
  assert.ok(graph.links.length > 100000, `${graph.links.length} link directions`);
  // What the page drew from its own reply: every device, each pair of directions as one line.
  const drawnNodes = Number(await canvas.getAttribute('data-nodes'));
  const drawnLines = Number(await canvas.getAttribute('data-lines'));
  const drawnDirections = Number(await canvas.getAttribute('data-directions'));
  assert.ok(drawnNodes >= COUNT * 0.9, `${drawnNodes} devices drawn`);
  assert.ok(drawnDirections > 100000, `${drawnDirections} link directions drawn`);
  // Each link is stored by both of its ends and each row gives both directions: two to four directions a line.
  assert.ok(drawnLines * 2 <= drawnDirections && drawnLines * 4 >= drawnDirections, `${drawnLines} lines for ${drawnDirections} directions`);
  const elements = await elementCount(page);
  assert.ok(elements < 5000, `${elements} elements`);

  // Every cluster inside the drawing at 1366 px, and again once the window narrows to 800 px.
  const outside = () => page.evaluate((ids) => {
    const drawing = document.querySelector('[data-section=topology] canvas');
    const box = drawing.getBoundingClientRect();
    return ids.filter((id) => {
      const at = drawing.nodePosition(id);
      return !(at.x > box.left && at.x < box.right && at.y > box.top && at.y < box.bottom);
    }).length;
  }, graph.nodes.map((node) => node.id));
  // The page's column stops widening at 1280 px: a wider window leaves the drawing's box as it was.
  const resized = async (width) => {
    const before = await canvas.evaluate((node) => ({ drawn: Number(node.dataset.drawn), width: node.getBoundingClientRect().width }));
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    if (await canvas.evaluate((node) => node.getBoundingClientRect().width) !== before.width) {
      await page.waitForFunction((old) => Number(document.querySelector('[data-section=topology] canvas').dataset.drawn) > old, before.drawn);
    }
    return Number(await canvas.getAttribute('data-scale'));
  };
  const wide = await resized(1366);
  assert.equal(await outside(), 0, 'devices cut off at 1366 px');
  assert.ok(await resized(800) < wide, 'the drawing refits to the narrower box');
  assert.equal(await outside(), 0, 'devices cut off at 800 px');
  await resized(1280);
  const table = page.locator('[data-section=links] tbody tr');
  assert.equal(await table.count(), 50);
  await page.locator('[data-pager=links] [data-box=page-info]', { hasText: `of ${drawnLines} ·` }).waitFor();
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
  await page.waitForFunction(() => Number(document.querySelector('[data-section=topology] canvas')?.dataset.drawn || 0) >= 1, null);
  const leaveStart = await page.evaluate(() => performance.now());
  await page.locator('#nav a', { hasText: 'Devices' }).click();
  await page.locator('h1', { hasText: 'Devices' }).waitFor();
  const left = (await page.evaluate(() => performance.now())) - leaveStart;
  await page.locator('[data-box=match-count]', { hasText: `${COUNT} devices` }).waitFor();

  const line = `topology-1000 devices=${drawnNodes} directions=${drawnDirections} lines=${drawnLines} reply_arrived_ms=${Math.round(replyAt)} drawn_ms=${Math.round(drawnAt)} page_work_ms=${Math.round(drawnAt - replyAt)} open_device_ms=${Math.round(opened)} leave_ms=${Math.round(left)} elements=${elements}`;
  t.diagnostic(line);
  await appendFile(path.join(SCREENSHOT_DIR, 'figures.txt'), `${line}\n`);
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, ['topo-pass-1', token]);
});
