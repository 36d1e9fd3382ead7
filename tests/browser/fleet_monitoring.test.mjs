// Monitoring and FPGA pages over a fleet: every device in pages with a
// search, as the device list has them; a value no sample of a device carried
// reads "not reported", not 0; the targets of a radio-quality node (a text
// of node IDs) are listed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, Server, call, signIn } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow, elementCount } from './lib/checks.mjs';

const COUNT = 260;
// Every second device is an FPGA board.
const FPGA = COUNT / 2;
const SEED = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT})
INSERT INTO devices (node_id, name, type, board_type, ip, status, last_seen, created_at, updated_at)
SELECT printf('probe-%04d', i), printf('probe %04d', i), 'radio', CASE WHEN i % 2 = 0 THEN 'board_fpga' ELSE 'board_1.0_star' END,
       printf('127.4.%d.%d', i / 250, 1 + i % 250), 'Offline', '0001-01-01 00:00:00+00:00', '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00'
FROM n;`;
let server;
let browser;
let token;

const ago = (seconds) => new Date(Date.now() - seconds * 1000).toISOString();

before(async () => {
  server = await new Server({ seed: SEED }).start();
  browser = await new Browser().start();
  browser.page.setDefaultTimeout(60000);
  token = await signIn(browser.page, 'watch', 'watch-pass-10', '#/dashboard');
  await browser.page.locator('h1', { hasText: 'Dashboard' }).waitFor();
  const samples = [
    // Device 1 reports its temperature alone.
    [1, { type: 'probe', ip: '127.4.0.2', temperature: 51.5, timestamp: ago(60), created_at: ago(60) }],
    // Device 3 measured a CPU use of 30 % once and 0 % in its newest sample.
    [3, { type: 'probe', ip: '127.4.0.4', cpu_usage: 30, memory_usage: 40, temperature: 40, signal_quality: 60, timestamp: ago(120), created_at: ago(120) }],
    [3, { type: 'probe', ip: '127.4.0.4', cpu_usage: 0, memory_usage: 20, temperature: 41, signal_quality: 55, timestamp: ago(30), created_at: ago(30) }],
  ];
  for (const [device, body] of samples) assert.equal((await call('POST', `/api/devices/${device}/monitor`, { token, body })).status, 201);
  const config = await call('POST', '/api/radio-quality/monitor/config', { token, body: { monitor_node_id: 1, monitor_interval: 5, target_node_ids: 'probe-0003,probe-0005', enabled: false } });
  assert.equal(config.status, 200, JSON.stringify(config.data));
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

function cells(row) {
  return row.locator('td').allInnerTexts();
}

test('monitoring: every device in pages with a search; values no sample carried read "not reported"', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?m=1#/monitoring`);
  const all = page.locator('[data-section=monitor-all]');
  await all.getByRole('button', { name: 'Load' }).click();
  const info = all.locator('[data-pager=monitor-all] [data-box=page-info]');
  await info.filter({ hasText: `1–50 of ${COUNT} · page 1 of 6` }).waitFor();
  await all.locator('[data-box=monitor-all-count]', { hasText: `${COUNT} devices` }).waitFor();
  assert.equal(await all.locator('[data-box=monitor-all] tbody tr').count(), 50);
  await all.locator('[data-pager=monitor-all]').getByRole('button', { name: 'Next ›' }).click();
  await info.filter({ hasText: `51–100 of ${COUNT} · page 2 of 6` }).waitFor();
  await all.locator('[data-box=monitor-all] tbody tr', { hasText: 'probe 0051' }).waitFor();
  // The last devices are there too: none is left out.
  await all.getByLabel('Search').fill('probe 0260');
  await all.locator('[data-box=monitor-all-count]', { hasText: `1 of ${COUNT} devices match` }).waitFor();
  await all.locator('[data-box=monitor-all] tbody tr', { hasText: '127.4.1.11' }).waitFor();

  await all.getByLabel('Search').fill('probe 0001');
  const first = all.locator('[data-box=monitor-all] tbody tr', { hasText: 'probe 0001' });
  await first.locator('[data-unreported]').first().waitFor();
  const [, , , , cpu, memory, temperature, signal] = await cells(first);
  assert.deepEqual([cpu, memory, temperature, signal], ['not reported', 'not reported', '51.5 °C', 'not reported']);

  // A 0 beside measured values of other samples is a measurement.
  await all.getByLabel('Search').fill('probe 0003');
  const third = all.locator('[data-box=monitor-all] tbody tr', { hasText: 'probe 0003' });
  await third.locator('[data-value=cpu_usage]:not([data-pending])').waitFor();
  const values = await cells(third);
  assert.deepEqual(values.slice(4, 8), ['0 %', '20 %', '41 °C', '55']);
  // A device without samples in the period.
  await all.getByLabel('Search').fill('probe 0002');
  assert.deepEqual((await cells(all.locator('[data-box=monitor-all] tbody tr', { hasText: 'probe 0002' }))).slice(4, 8), Array(4).fill('not measured'));
  await all.getByLabel('Search').fill('');
  await info.filter({ hasText: `of ${COUNT} ·` }).waitFor();
  assert.ok(await elementCount(page) < 5000);
});

test('radio-quality nodes: the targets, kept as a text of node IDs, are listed', async () => {
  const { page } = browser;
  const row = page.locator('[data-box=rq-configs] tbody tr', { hasText: 'probe-0003' });
  await row.waitFor();
  assert.match(await row.innerText(), /probe-0003, probe-0005/);
  assert.deepEqual(browser.pageErrors, []);
  assertFitsWindow('monitoring-fleet', await browser.screenshotWidths('monitoring-fleet'));
});

test('FPGA page: every FPGA board of the inventory in pages with a search', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?f=1#/fpga`);
  const boards = page.locator('[data-section=fpga-devices]');
  await boards.locator('[data-box=fpga-devices-count]', { hasText: `${FPGA} FPGA boards` }).waitFor();
  const info = boards.locator('[data-pager=fpga-devices] [data-box=page-info]');
  await info.filter({ hasText: `1–50 of ${FPGA} · page 1 of 3` }).waitFor();
  await boards.locator('[data-pager=fpga-devices]').getByRole('button', { name: 'Next ›' }).click();
  await boards.locator('[data-pager=fpga-devices]').getByRole('button', { name: 'Next ›' }).click();
  await info.filter({ hasText: `101–${FPGA} of ${FPGA} · page 3 of 3` }).waitFor();
  await boards.getByLabel('Search').fill('probe-0260');
  await boards.locator('[data-box=fpga-devices-count]', { hasText: `1 of ${FPGA} FPGA boards match` }).waitFor();
  await boards.getByRole('link', { name: 'probe 0260' }).waitFor();
  await boards.getByLabel('Search').fill('probe-0259');
  await boards.locator('[data-box=fpga-devices] .muted', { hasText: 'Nothing matches' }).waitFor();
  assertFitsWindow('fpga-fleet', await browser.screenshotWidths('fpga-fleet'));
  assertCleanRun(browser, ['watch-pass-10', token]);
});
