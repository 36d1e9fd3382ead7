// Adding a device: an address already in the list, or none, is pointed out
// before anything is added (the server takes both); a device added is
// checked at once, so it does not stay Offline until someone checks it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { call, startSignedIn, stopAll } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow } from './lib/checks.mjs';

const TAKEN_IP = '127.0.0.72';
let server;
let browser;
let token;

before(async () => {
  ({ server, browser, token } = await startSignedIn('adder', 'adder-pass-16', '#/login'));
  const first = await call('POST', '/api/devices', { token, body: { node_id: 'add-1', name: 'Alpha', type: 'relay', board_type: 'board_1.0_star', ip: TAKEN_IP } });
  assert.equal(first.status, 200);
  await browser.page.goto('http://127.0.0.1:8080/#/devices');
  await browser.page.locator('[data-section=devices] tbody tr', { hasText: 'add-1' }).waitFor();
});

after(() => stopAll(browser, server));

async function stored() {
  return (await call('GET', '/api/devices', { token })).data.devices;
}

test('an address already listed, or none, is pointed out before the device is added', async () => {
  const { page } = browser;
  await page.getByRole('button', { name: 'Add device…' }).click();
  const create = page.locator('dialog[data-section=create]');
  const fill = async (values) => {
    for (const [label, value] of Object.entries(values)) await create.getByLabel(label, { exact: true }).fill(value);
  };
  const out = create.locator('[data-output=create]');

  await fill({ 'Node ID': 'add-2', Name: 'Beta', 'IP address': TAKEN_IP });
  await create.getByRole('button', { name: 'Add device' }).click();
  await out.filter({ hasText: `${TAKEN_IP} is already the address of Alpha (add-1)` }).waitFor();
  assert.match(await out.getAttribute('class'), /warn/);
  assertFitsWindow('devices-add-warning', await browser.screenshotWidths('devices-add-warning'));
  assert.equal((await stored()).length, 1, 'nothing was added yet');
  // A changed value asks again; the same values pressed again are added.
  await fill({ Name: 'Beta relay' });
  await create.getByRole('button', { name: 'Add device' }).click();
  await out.filter({ hasText: 'is already the address of Alpha' }).waitFor();
  await create.getByRole('button', { name: 'Add anyway' }).click();
  await out.filter({ hasText: 'Device created successfully: Beta relay' }).waitFor();

  await fill({ 'Node ID': 'add-3', Name: 'Gamma' });
  await create.getByRole('button', { name: 'Add device' }).click();
  await out.filter({ hasText: 'No IP address: the server cannot reach a device without one' }).waitFor();
  assert.equal((await stored()).length, 2);
  await create.getByRole('button', { name: 'Add anyway' }).click();
  await out.filter({ hasText: 'Device created successfully: Gamma' }).waitFor();
  assert.deepEqual((await stored()).map((d) => [d.node_id, d.ip]), [['add-1', TAKEN_IP], ['add-2', TAKEN_IP], ['add-3', '']]);
});

test('a device added is checked at once and shows what the check found', async () => {
  const { page } = browser;
  const create = page.locator('dialog[data-section=create]');
  await create.getByLabel('Node ID', { exact: true }).fill('add-4');
  await create.getByLabel('Name', { exact: true }).fill('Delta');
  await create.getByLabel('IP address', { exact: true }).fill('127.0.0.74');
  await create.getByRole('button', { name: 'Add device' }).click();
  const out = create.locator('[data-output=create].ok', { hasText: 'Device created successfully: Delta' });
  await out.filter({ hasText: '127.0.0.74 is Online.' }).waitFor();
  const delta = (await stored()).find((d) => d.node_id === 'add-4');
  assert.equal(delta.status, 'Online', 'the server stored the check');
  const checks = browser.apiCalls.filter((c) => c.path === `/api/devices/${delta.ID}/check-status`);
  assert.equal(checks.length, 1);
  await create.getByRole('button', { name: 'Close' }).click();
  await page.locator('[data-section=devices] tbody tr', { hasText: 'add-4' }).locator('.badge-online').waitFor();
  assertCleanRun(browser, ['adder-pass-16', token]);
});
