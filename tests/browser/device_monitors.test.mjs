// A device's Monitors tab: every field of its samples, a field no sample
// reported read as such, monitor settings that say truthfully what acts, and
// a DRPR switch that says what its first poll got.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Browser, Server, call, signIn, stopAll } from './lib/harness.mjs';
import { RecordingBoard, addOnlineBoard, openPage } from './lib/device_helpers.mjs';
import { assertCleanRun } from './lib/checks.mjs';

const PASSWORD = 'monitor-pass-1';
const REPORT = '^DRPR: 0,1450,7,0,SN,127.0.0.92,1,-50,100,-40,3,12,23\\r\\nOK';
let server;
let browser;
let token;
const boards = {};
const devices = {};

before(async () => {
  server = await new Server().start();
  boards.refuse = await new RecordingBoard('127.0.0.91', { refuse: true }).start();
  boards.report = await new RecordingBoard('127.0.0.92', { replies: { 'AT^DRPR=2': REPORT } }).start();
  browser = await new Browser().start();
  token = await signIn(browser.page, 'monitors', PASSWORD, '#/devices');
  for (const [name, board] of Object.entries(boards)) {
    devices[name] = await addOnlineBoard(token, name, board.ip);
  }
});

after(() => stopAll(browser, Object.values(boards), server));

async function monitorsTab(device) {
  const { page } = browser;
  await openPage(page, `#/devices/${device.id}`);
  await page.getByRole('tab', { name: 'Monitors' }).click();
}

test('the Monitors tab shows every field of the samples, temperature included; a field no sample carried reads "not reported"', async () => {
  const { page } = browser;
  const device = devices.refuse;
  for (const body of [{ type: 'probe', temperature: 51.5 }, { type: 'probe', temperature: 52, memory_usage: 40 }]) {
    const posted = await call('POST', `/api/devices/${device.id}/monitor`, { token, body });
    assert.equal(posted.status, 201, JSON.stringify(posted.data));
  }
  await monitorsTab(device);
  const card = page.locator('[data-section=monitor-data]');
  await card.getByRole('button', { name: 'Load' }).click();
  await card.locator('[data-output=monitor-data]', { hasText: '2 samples' }).waitFor();
  const headings = await card.locator('thead th').allInnerTexts();
  for (const heading of ['Temperature', 'CPU', 'Memory', 'Disk', 'Network in', 'Network out', 'Signal quality', 'RSRP', 'SNR']) {
    assert.ok(headings.includes(heading), `${heading} is missing from ${headings.join(', ')}`);
  }
  const column = async (heading) => {
    const index = headings.indexOf(heading) + 1;
    return card.locator(`tbody tr td:nth-child(${index})`).allInnerTexts();
  };
  assert.deepEqual((await column('Temperature')).sort(), ['51.5 °C', '52 °C']);
  assert.deepEqual(await column('CPU'), ['not reported', 'not reported']);
  // A field one sample carried is that sample's value; the other sample's 0 is what the server stored.
  assert.ok((await column('Memory')).includes('40 %'));
  assert.match(await card.locator('[data-output=monitor-data]').innerText(), /not reported by any sample: .*CPU/);
  const memory = card.locator(`tbody tr td:nth-child(${headings.indexOf('Memory') + 1})`);
  assert.equal(await memory.locator('[data-zero]').count(), 1, 'the stored 0 of a sample without the value is not told apart');
  assert.equal(await card.locator('tbody td:not(:has([data-not-reported])):not(:has([data-zero]))', { hasText: /^0 (%|°C)$/ }).count(), 0);
});

test('the Monitor settings card says that only the alert thresholds act and the server does not sample the device', async () => {
  const { page } = browser;
  await monitorsTab(devices.refuse);
  const card = page.locator('[data-section=monitor-config]');
  await card.getByRole('button', { name: 'Load' }).click();
  const note = card.locator('[data-box=monitor-config-note]');
  await note.waitFor();
  assert.match(await note.innerText(), /Only the alert thresholds act/);
  assert.match(await note.innerText(), /does not sample the device/);
  assert.doesNotMatch(await card.innerText(), /Sample every/);
  await card.getByText('Interval in s (stored only)').waitFor();
});

test('DRPR "Switch on" says what the first poll got: a report, or nothing from a board that refuses', async () => {
  const { page } = browser;
  await monitorsTab(devices.refuse);
  let card = page.locator('[data-section=drpr]');
  await card.getByRole('button', { name: 'Switch on' }).click();
  const refused = card.locator('[data-output=drpr].warn');
  await refused.waitFor({ timeout: 90000 });
  assert.match(await refused.innerText(), /^DRPR polling is on, but its first poll brought no report/);
  assert.equal(await card.locator('[data-output=drpr].ok').count(), 0, 'a switch-on with nothing read is shown as a success');
  await card.getByRole('button', { name: 'Switch off' }).click();
  await card.locator('[data-output=drpr].ok', { hasText: 'DRPR reporting inactive successfully' }).waitFor();

  await boards.report.mark();
  await monitorsTab(devices.report);
  card = page.locator('[data-section=drpr]');
  await card.getByRole('button', { name: 'Switch on' }).click();
  const got = card.locator('[data-output=drpr].ok');
  await got.waitFor({ timeout: 90000 });
  assert.match(await got.innerText(), /the first poll got a report of 1 line; the server polls every 5 s/);
  assert.ok((await boards.report.since()).includes('AT^DRPR=2'));
  await card.getByRole('button', { name: 'Switch off' }).click();
  await card.locator('[data-output=drpr].ok', { hasText: 'DRPR reporting inactive successfully' }).waitFor();
});

test('no unknown route, no request beyond the server, no secret on the console', () => {
  assertCleanRun(browser, [PASSWORD, token]);
});
