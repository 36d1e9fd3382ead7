// The device list with 10,000 stored devices: it shows one page of rows,
// searches, filters, sorts and pages over all of them, and keeps the page
// small. The times it takes are written out as figures (not asserted).
import assert from 'node:assert/strict';
import { appendFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, SCREENSHOT_DIR, Server, signIn } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow, elementCount } from './lib/checks.mjs';

const COUNT = 10000;
// Devices stored after start-up, which the start-up status poll never checks:
// they stay never seen however quickly the poll gets round the others.
const UNPOLLED = 10;
// Mostly star and FPGA boards, a few mesh boards: the simulator links every
// pair of mesh boards, and ten thousand of them would be a hundred million links.
const devices = (first, last) => `
WITH RECURSIVE n(i) AS (SELECT ${first} UNION ALL SELECT i + 1 FROM n WHERE i < ${last})
INSERT INTO devices (node_id, name, type, board_type, ip, status, last_seen, created_at, updated_at)
SELECT printf('dev-%05d', i), printf('device %d', i), 'radio',
       CASE WHEN i % 250 = 0 THEN 'board_2.0_mesh' WHEN i % 3 = 0 THEN 'board_fpga' ELSE 'board_1.0_star' END,
       printf('127.1.%d.%d', i / 250, 1 + i % 250),
       CASE WHEN i % 4 = 0 THEN 'Offline' ELSE 'Online' END,
       CASE WHEN i % 2 = 0 THEN '0001-01-01 00:00:00+00:00' ELSE strftime('%Y-%m-%d %H:%M:%S+00:00', 'now', printf('-%d seconds', i % 7200)) END,
       '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00'
FROM n;`;

let server;
let browser;
let token;

before(async () => {
  server = await new Server({ seed: devices(1, COUNT - UNPOLLED), answeringPing: true }).start();
  await server.query(devices(COUNT - UNPOLLED + 1, COUNT));
  browser = await new Browser().start();
  // A loaded machine may take long over ten thousand records; these are deadlines, not figures.
  browser.page.setDefaultTimeout(180000);
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

async function figure(line) {
  await appendFile(path.join(SCREENSHOT_DIR, 'figures.txt'), `${line}\n`);
}

test('10,000 devices: one page of rows, search, filter, sort and pages over all of them', async (t) => {
  const { page } = browser;
  token = await signIn(page, 'fleet', 'fleet-pass-1', '#/login');
  const rows = page.locator('[data-section=devices] tbody tr');
  // From navigation to the first page of rows with the search box usable, as the page itself sees it.
  await page.addInitScript(() => {
    new MutationObserver((changes, observer) => {
      if (document.querySelector('[data-box=match-count]')) {
        window.firstRowsAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${BASE_URL}/?fresh=1#/devices`);
  await page.locator('[data-box=match-count]', { hasText: `${COUNT} devices` }).waitFor();
  const interactive = await page.evaluate(() => window.firstRowsAt);
  // When the server's reply had arrived, from the same origin: the rest is the page's own work.
  const replied = await page.evaluate(() => Math.max(...performance.getEntriesByType('resource')
    .filter((entry) => new URL(entry.name).pathname === '/api/devices').map((entry) => entry.responseEnd)));
  assert.equal(await rows.count(), 50);
  assert.equal(await page.getByLabel('Search').isEditable(), true);
  const elements = await elementCount(page);
  assert.ok(elements < 5000, `${elements} elements`);
  await page.locator('[data-pager=devices] [data-box=page-info]', { hasText: `1–50 of ${COUNT} · page 1 of 200` }).waitFor();
  assert.equal(await page.locator('[data-section=devices] tbody').innerText().then((text) => text.includes('0001-01-01')), false);

  // A search typed in narrows the list; the time to the next frame is the figure.
  const searched = await page.evaluate(() => new Promise((resolve) => {
    const input = document.querySelector('input[name=search]');
    const start = performance.now();
    input.value = 'dev-04321';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    requestAnimationFrame(() => resolve({ ms: performance.now() - start, rows: document.querySelectorAll('[data-section=devices] tbody tr').length }));
  }));
  await figure(`devices-10000 reply_arrived_ms=${Math.round(replied)} interactive_ms=${Math.round(interactive)} page_work_ms=${Math.round(interactive - replied)} search_ms=${Math.round(searched.ms)} elements=${elements}`);
  assert.equal(searched.rows, 1);
  await rows.filter({ hasText: '127.1.17.72' }).waitFor();
  // A device never seen (stored with the zero time) shows "never".
  await page.getByLabel('Search').fill(`dev-${String(COUNT - 4).padStart(5, '0')}`);
  await page.locator('[data-box=match-count]', { hasText: `1 of ${COUNT} devices match` }).waitFor();
  assert.match(await rows.first().innerText(), /\bnever\b/);
  assert.doesNotMatch(await rows.first().innerText(), /0001-01-01/);
  await page.getByLabel('Search').fill('127.1.3.');
  await page.locator('[data-box=match-count]', { hasText: `250 of ${COUNT} devices match` }).waitFor();
  await page.getByLabel('Search').fill('');
  // The server's status poll may change statuses meanwhile: every row shown has the one chosen.
  await page.locator('select[name=status-filter]').selectOption('Offline');
  await page.locator('[data-box=match-count]', { hasText: new RegExp(`^\\d+ of ${COUNT} devices match$`) }).waitFor();
  for (const text of await rows.allInnerTexts()) assert.match(text, /Offline/);
  await page.locator('select[name=status-filter]').selectOption('');
  await page.locator('select[name=board-filter]').selectOption('board_2.0_mesh');
  await page.locator('[data-box=match-count]', { hasText: `40 of ${COUNT} devices match` }).waitFor();
  await page.locator('select[name=board-filter]').selectOption('');
  await page.locator('button[data-sort=ip]').click();
  await page.locator('button[data-sort=ip]').click();
  await page.locator('th[aria-sort=descending] button[data-sort=ip]').waitFor();
  assert.match(await rows.first().innerText(), /127\.1\.40\.1\b/);
  await page.locator('[data-pager=devices]').getByRole('button', { name: 'Next ›' }).click();
  await page.locator('[data-pager=devices] [data-box=page-info]', { hasText: 'page 2 of 200' }).waitFor();
  assert.ok(await elementCount(page) < 5000);
  assertFitsWindow('devices-10000', await browser.screenshotWidths('devices-10000'));

  t.diagnostic(`10,000 devices: reply in at ${Math.round(replied)} ms, list interactive ${Math.round(interactive)} ms after navigation; search narrowed in ${Math.round(searched.ms)} ms; ${elements} elements`);
});

test('the dashboard counts 10,000 devices by family', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?dash=1#/dashboard`);
  await page.locator('[data-box=fleet] [data-family=All] .big', { hasText: String(COUNT) }).waitFor();
  await page.locator('[data-box=feed-note]', { hasText: `25 most recently changed of ${COUNT} devices` }).waitFor();
  assert.ok(await elementCount(page) < 5000);
  assertFitsWindow('dashboard-10000', await browser.screenshotWidths('dashboard-10000'));
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, ['fleet-pass-1', token]);
});
