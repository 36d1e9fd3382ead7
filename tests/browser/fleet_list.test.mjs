// The device list with 10,000 stored devices: it shows one page of rows,
// searches, filters, sorts and pages over all of them, and keeps the page
// small; one critical alert among them reaches the dashboard, the list and
// the alarms page. The times it takes are written out as figures (not asserted).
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
// One alert of each severity; the critical one on a device in the middle of the fleet.
const CRITICAL = 4999;
const alert = (device, level, message) => `INSERT INTO monitor_alerts (device_id, type, level, message, value, threshold, status, created_at, updated_at)
VALUES (${device}, 'high_cpu', '${level}', '${message}', 99, 90, 'active', strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'), strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'));`;
const ALERTS = [alert(CRITICAL, 'critical', 'CPU usage is critical'), alert(12, 'warning', 'CPU usage is high'), alert(30, 'info', 'CPU usage noted')].join('\n');

let server;
let browser;
let token;

before(async () => {
  server = await new Server({ seed: devices(1, COUNT - UNPOLLED), answeringPing: true }).start();
  // Only once start-up has read its inventory for the status poll (a few
  // seconds after it listens) are the last devices left out of the poll.
  const deadline = Date.now() + 120000;
  while (!server.log.includes('Started global device status monitoring for all devices')) {
    assert.ok(Date.now() < deadline, 'the server never started its status poll');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await server.query(devices(COUNT - UNPOLLED + 1, COUNT));
  await server.query(ALERTS);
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

test('the dashboard counts 10,000 devices by family and finds the critical alert of device 4,999', async (t) => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?dash=1#/dashboard`);
  await page.locator('[data-box=fleet] [data-family=All] .big', { hasText: String(COUNT) }).waitFor();
  const note = page.locator('[data-box=feed-note]');
  await note.filter({ hasText: `This pass: alerts of` }).waitFor();
  assert.match(await note.innerText(), new RegExp(`one device at a time.*6 requests at once and at most 40 requests a second.*first the alerts of every device, then the journals.*each is read whole\\). This pass: alerts of \\d+ of ${COUNT} devices read`));
  const critical = page.locator('[data-box=recent-alerts] li', { hasText: `device ${CRITICAL}` });
  // At most 40 reads a second, device 4,999 is read two minutes in at the earliest: a deadline, not a figure.
  await critical.locator('.badge-critical', { hasText: 'critical' }).waitFor({ timeout: 600000 });
  // From navigation to the alert on the screen, as the page itself sees it.
  const shown = await page.evaluate(() => performance.now());
  const read = Number(await note.getAttribute('data-read'));
  // Devices are read in the order of their IDs: the alert shows once its device is read, not before.
  assert.ok(read >= CRITICAL - 8 && read <= COUNT, `${read} devices read when the alert showed`);
  // Most urgent first, each severity in a colour of its own.
  await page.locator('[data-box=recent-alerts] li .badge-info').waitFor();
  const levels = await page.locator('[data-box=recent-alerts] li [data-severity]').allInnerTexts();
  assert.deepEqual(levels, ['critical', 'warning', 'info']);
  const colours = await page.evaluate(() => ['critical', 'warning', 'info'].map((level) => getComputedStyle(document.querySelector(`[data-box=recent-alerts] .badge-${level}`)).backgroundColor));
  assert.equal(new Set(colours).size, 3, colours.join(' '));
  assert.match(await page.locator('[data-box=alert-counts]').innerText(), /3 active alerts on 3 devices/);
  assert.ok(await elementCount(page) < 5000);
  assertFitsWindow('dashboard-10000', await browser.screenshotWidths('dashboard-10000'));
  // A whole pass (the journals after the alerts) is left to the smaller fleet of fleet_pages.
  const line = `dashboard-10000 critical_alert_shown_ms=${Math.round(shown)} alerts_read_then=${read} alerts_per_s=${Math.round(read / (shown / 1000))}`;
  t.diagnostic(line);
  await figure(line);
});

test('the device list marks the device with the alert; the alarms page finds it by its name', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?marks=1#/devices`);
  await page.getByLabel('Search').fill(`device ${CRITICAL}`);
  await page.locator('[data-box=match-count]', { hasText: `1 of ${COUNT} devices match` }).waitFor();
  const row = page.locator('[data-section=devices] tbody tr', { hasText: `dev-0${CRITICAL}` });
  await row.locator('.alert-mark .badge-critical').waitFor();
  await page.getByLabel('Search').fill('device 12');
  await page.locator('[data-section=devices] tbody tr', { hasText: 'dev-00012' }).locator('.alert-mark .badge-warning').waitFor();
  assert.equal(await page.locator('[data-section=devices] tbody tr', { hasText: 'dev-00120' }).locator('.alert-mark').count(), 0);

  await page.goto(`${BASE_URL}/?alarms=1#/alarms`);
  const alerts = page.locator('[data-section=device-alerts]');
  await alerts.getByLabel('Find the device').fill(`device ${CRITICAL}`);
  await alerts.getByRole('button', { name: `Show alerts: device ${CRITICAL}`, exact: true }).click();
  await alerts.locator('[data-box=device-alerts] tbody tr', { hasText: 'CPU usage is critical' }).locator('.badge-critical').waitFor();
  // The same device by its node ID and by its address.
  for (const text of [`dev-0${CRITICAL}`, '127.1.19.250']) {
    await alerts.getByLabel('Find the device').fill(text);
    await alerts.getByRole('button', { name: `Show alerts: device ${CRITICAL}`, exact: true }).waitFor();
  }
  assert.ok(await elementCount(page) < 5000);
});

test('no unknown route, nothing beyond the server, no secret on the console', () => {
  assertCleanRun(browser, ['fleet-pass-1', token]);
});
