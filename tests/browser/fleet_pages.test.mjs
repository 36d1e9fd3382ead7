// The fleet pages with a stored fleet of 450 devices: the dashboard's newest
// journal entries, a group of 400 members page by page with members added by
// search, the device list's view kept in the address, and table cells that
// never break inside an address or a board type at 800 px.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, Server, signIn } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow, elementCount } from './lib/checks.mjs';

const COUNT = 450;
const MEMBERS = 400;
const JOURNALED = 200;
const ENTRIES = 65;
// Star boards only: the simulator links every pair of mesh boards.
const SEED = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT})
INSERT INTO devices (node_id, name, type, board_type, ip, status, created_at, updated_at)
SELECT printf('m-%03d', i), printf('Mast %d', i), 'radio',
       CASE WHEN i % 3 = 0 THEN 'board_2.0_star_2w_600' ELSE 'board_1.0_star' END,
       printf('127.3.%d.%d', i / 200, 100 + i % 100), 'Offline',
       '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00'
FROM n;
INSERT INTO groups (group_id, name, description, created_at, updated_at) VALUES ('big', 'Big group', 'four hundred masts', '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${MEMBERS})
INSERT INTO group_members (group_id, device_id, created_at, updated_at) SELECT 1, i, '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10)
INSERT INTO device_logs (device_id, type, message, level, created_at)
SELECT i, 'update', 'older entry', '', strftime('%Y-%m-%d %H:%M:%S+00:00', 'now', '-3 hours') FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ENTRIES})
INSERT INTO device_logs (device_id, type, message, level, created_at)
SELECT ${JOURNALED}, 'at_command', printf('entry %d', i), '', strftime('%Y-%m-%d %H:%M:%S+00:00', 'now', printf('-%d minutes', ${ENTRIES + 1} - i)) FROM n;`;

let server;
let browser;
let token;

before(async () => {
  server = await new Server({ seed: SEED, answeringPing: true }).start();
  browser = await new Browser().start();
  browser.page.setDefaultTimeout(120000);
  token = await signIn(browser.page, 'views', 'views-pass-1', '#/login');
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

// Table cells holding an address or a board type that the page shows on more than one line.
function brokenCells(page) {
  return page.evaluate(() => [...document.querySelectorAll('td')]
    .filter((cell) => /^(\d+\.\d+\.\d+\.\d+|board_\S+)$/.test(cell.textContent.trim()))
    .filter((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      return new Set([...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => Math.round(rect.top))).size > 1;
    })
    .map((cell) => cell.textContent.trim()));
}

test('the dashboard shows the newest journal entries of the fleet, newest first', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?journal=1#/dashboard`);
  const note = page.locator('[data-box=feed-note]');
  await note.filter({ hasText: `All ${COUNT} devices read in` }).waitFor();
  const entries = page.locator('[data-box=recent-journal] li');
  const texts = await entries.allInnerTexts();
  // The ten newest of all, every one of the device with 65 entries; the oldest of its entries never shows.
  assert.deepEqual(texts.map((text) => text.split(' · ').pop()), Array.from({ length: 10 }, (_, at) => `entry ${ENTRIES - at}`));
  assert.ok(texts.every((text) => text.includes(`Mast ${JOURNALED}`)));
  const times = await entries.locator('time').evaluateAll((nodes) => nodes.map((node) => Date.parse(node.getAttribute('datetime'))));
  assert.deepEqual(times, [...times].sort((a, b) => b - a));
  await page.locator('[data-box=recent-alerts] .muted', { hasText: `No active alerts on the ${COUNT} devices read.` }).waitFor();
  assertFitsWindow('dashboard-journal', await browser.screenshotWidths('dashboard-journal'));
});

test('a group of 400 members: paged, names are links, members added by search', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?group=1#/groups`);
  await page.locator('[data-section=groups] tbody tr', { hasText: 'Big group' }).getByRole('button', { name: 'Open' }).click();
  const detail = page.locator('[data-section=group]');
  const info = detail.locator('[data-pager=members] [data-box=page-info]');
  await info.filter({ hasText: `1–50 of ${MEMBERS} · page 1 of 8` }).waitFor();
  const rows = detail.locator('[data-box=members] tbody tr');
  assert.equal(await rows.count(), 50);
  const first = rows.first().getByRole('link', { name: 'Mast 1', exact: true });
  assert.equal(await first.getAttribute('href'), '#/devices/1');
  const elements = await elementCount(page);
  assert.ok(elements < 2000, `${elements} elements`);
  await detail.locator('[data-pager=members]').getByRole('button', { name: 'Next ›' }).click();
  await info.filter({ hasText: `51–100 of ${MEMBERS} · page 2 of 8` }).waitFor();
  await rows.first().getByRole('link', { name: 'Mast 51', exact: true }).waitFor();

  // No select of every device: a search over the devices not in the group yet.
  assert.equal(await detail.locator('select').count(), 0);
  const search = detail.getByLabel('Find a device to add');
  await search.fill('Mast 4');
  await detail.locator('[data-box=member-search-matches]', { hasText: 'more match; type more to narrow them.' }).waitFor();
  // Members are not offered: Mast 4 and Mast 40 to 49 are in the group already.
  assert.equal(await detail.getByRole('button', { name: 'Add: Mast 4', exact: true }).count(), 0);
  await search.fill('127.3.2.120');
  await detail.getByRole('button', { name: 'Add: Mast 420', exact: true }).click();
  await detail.locator('[data-output=group].ok', { hasText: '成员添加成功 (Member added)' }).waitFor();
  await info.filter({ hasText: `of ${MEMBERS + 1} ·` }).waitFor();
  await page.locator('[data-section=groups] tbody tr', { hasText: 'Big group' }).locator('td').nth(4).filter({ hasText: String(MEMBERS + 1) }).waitFor();
  await page.setViewportSize({ width: 800, height: 900 });
  assert.deepEqual(await brokenCells(page), []);
  await page.setViewportSize({ width: 1280, height: 900 });
  assertFitsWindow('groups-400', await browser.screenshotWidths('groups-400'));
  // The names lead to the devices.
  await rows.first().getByRole('link').click();
  await page.locator('h1', { hasText: /^Mast 51 \(m-051\)/ }).waitFor();
});

test('the device list keeps its filters, sort and page in the address: a reload and a shared link open the same view', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?view=1#/devices`);
  await page.locator('[data-box=match-count]', { hasText: `${COUNT} devices` }).waitFor();
  await page.getByLabel('Search').fill('Mast 1');
  await page.locator('select[name=board-filter]').selectOption('board_2.0_star_2w_600');
  await page.getByLabel('Rows').selectOption('25');
  await page.locator('button[data-sort=ip]').click();
  await page.locator('button[data-sort=ip]').click();
  await page.locator('th[aria-sort=descending] button[data-sort=ip]').waitFor();
  await page.locator('[data-pager=devices]').getByRole('button', { name: 'Next ›' }).click();
  const info = page.locator('[data-pager=devices] [data-box=page-info]');
  await info.filter({ hasText: 'page 2 of 2' }).waitFor();
  const view = async (tab) => ({
    search: await tab.getByLabel('Search').inputValue(),
    board: await tab.locator('select[name=board-filter]').inputValue(),
    size: await tab.getByLabel('Rows').inputValue(),
    sorted: await tab.locator('th[aria-sort=descending] button[data-sort]').getAttribute('data-sort'),
    page: await tab.locator('[data-pager=devices] [data-box=page-info]').innerText(),
    rows: await tab.locator('[data-section=devices] tbody tr td:nth-child(3)').allInnerTexts(),
  });
  const shown = await view(page);
  const hash = new URL(page.url()).hash;
  assert.equal(hash, '#/devices?q=Mast+1&board=board_2.0_star_2w_600&sort=ip&dir=desc&page=2&size=25');

  await page.reload();
  await info.filter({ hasText: 'page 2 of 2' }).waitFor();
  assert.deepEqual(await view(page), shown);

  const other = await browser.context.newPage();
  try {
    await other.goto(`${BASE_URL}/${hash}`);
    await other.locator('[data-pager=devices] [data-box=page-info]', { hasText: 'page 2 of 2' }).waitFor();
    assert.deepEqual(await view(other), shown);
  } finally {
    await other.close();
  }
  // Leaving and coming back through the menu keeps the view too.
  await page.locator('#nav a', { hasText: 'Dashboard' }).click();
  await page.locator('h1', { hasText: 'Dashboard' }).waitFor();
  await page.locator('#nav a', { hasText: 'Devices' }).click();
  await info.filter({ hasText: 'page 2 of 2' }).waitFor();
  assert.equal(new URL(page.url()).hash, hash);

  await page.getByLabel('Search').fill('');
  await page.locator('select[name=board-filter]').selectOption('');
  await page.locator('[data-box=match-count]', { hasText: `${COUNT} devices` }).waitFor();
  await page.setViewportSize({ width: 800, height: 900 });
  assert.deepEqual(await brokenCells(page), []);
  await page.setViewportSize({ width: 1280, height: 900 });
  assertFitsWindow('devices-views', await browser.screenshotWidths('devices-views'));
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, ['views-pass-1', token]);
});
