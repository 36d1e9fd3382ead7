// The other pages: nodes, groups, monitoring, alarms, FPGA and profile. Each
// does one real action against the server; a route the server lacks shows
// the server's reply as an error and the page keeps working.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, Server, call, signIn } from './lib/harness.mjs';
import { assertCleanRun } from './lib/checks.mjs';

const PASSWORD = 'pages-pass-3';
let server;
let browser;
let token;
let deviceId;

before(async () => {
  server = await new Server().start();
  browser = await new Browser().start();
  token = await signIn(browser.page, 'pages', PASSWORD, '#/devices');
  const created = await call('POST', '/api/devices', { token, body: { node_id: 'mast-9', name: 'Mast nine', type: 'relay', board_type: 'board_2.0_mesh', ip: '127.0.0.51' } });
  assert.equal(created.status, 200);
  deviceId = created.data.device.ID;
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

let loads = 0;
// A fresh load of the application on `hash`, also when it is the hash shown now.
async function open(hash) {
  loads += 1;
  await browser.page.goto(`${BASE_URL}/?load=${loads}${hash}`);
}

// The page's answer to a route that the server lacks: its own front-end page.
function missing(method, path) {
  return `The server has no route ${method} ${path}`;
}

test('a route the server lacks shows the server reply as an error and the page goes on', async () => {
  const { page } = browser;
  // The stats call is sent to a path without a route, so the real server answers it.
  await page.route('**/api/devices/stats', (route) => route.continue({ url: `${BASE_URL}/api/no-such-route` }));
  await open('#/devices');
  await page.locator('[data-output=stats].error', { hasText: missing('GET', '/api/devices/stats') }).waitFor();
  await page.locator('[data-section=devices] tbody tr', { hasText: 'mast-9' }).waitFor();
  await page.unroute('**/api/devices/stats');
  assert.deepEqual(browser.pageErrors, []);
});

test('nodes: add one and see it counted', async () => {
  const { page } = browser;
  await open('#/nodes');
  const create = page.locator('[data-section=create-node]');
  await create.getByLabel('Node ID').fill('node-a');
  await create.getByLabel('Name').fill('Hill node');
  await create.getByLabel('Type').fill('relay');
  await create.getByRole('button', { name: 'Add node' }).click();
  await create.locator('[data-output=create-node].ok', { hasText: 'Node created successfully' }).waitFor();
  await page.locator('[data-section=nodes] tbody tr', { hasText: 'node-a' }).waitFor();
  await create.getByLabel('Node ID').fill('node-a');
  await create.getByLabel('Name').fill('Again');
  await create.getByLabel('Type').fill('relay');
  await create.getByRole('button', { name: 'Add node' }).click();
  await create.locator('[data-output=create-node].error', { hasText: 'Node ID already exists' }).waitFor();
  await browser.screenshot('nodes');
});

test('groups: create one, add the device, list its member', async () => {
  const { page } = browser;
  await open('#/groups');
  await page.locator('[data-section=groups] .muted', { hasText: 'No groups found' }).waitFor();
  const create = page.locator('[data-section=create-group]');
  await create.getByLabel('Group ID').fill('west');
  await create.getByLabel('Name').fill('West side');
  await create.getByRole('button', { name: 'Create group' }).click();
  await create.locator('[data-output=create-group].ok', { hasText: '分组创建成功' }).waitFor();
  const detail = page.locator('[data-section=group]');
  await detail.getByLabel('Device').selectOption(String(deviceId));
  await detail.getByRole('button', { name: 'Add to group' }).click();
  await detail.locator('[data-output=group].ok', { hasText: '成员添加成功' }).waitFor();
  await detail.locator('[data-box=members] tbody tr', { hasText: String(deviceId) }).waitFor();
  const counted = page.locator('[data-section=groups] tbody tr', { hasText: 'West side' }).locator('td').nth(4);
  await counted.filter({ hasText: /^1$/ }).waitFor();
  await browser.screenshot('groups');
});

test('monitoring: monitor data of every device and radio-quality settings', async () => {
  const { page } = browser;
  await open('#/monitoring');
  const all = page.locator('[data-section=monitor-all]');
  await all.getByRole('button', { name: 'Load' }).click();
  await all.locator('[data-box=monitor-all] .muted', { hasText: 'devices' }).waitFor();
  const settings = page.locator('[data-section=rq-config]');
  await settings.getByLabel('Monitoring node (device ID)').fill(String(deviceId));
  await settings.getByLabel('Interval (1-60 s)').fill('90');
  await settings.getByRole('button', { name: 'Save settings' }).click();
  await settings.locator('[data-output=rq-config].error', { hasText: 'monitor_interval must be between 1 and 60 seconds' }).waitFor();
  await settings.getByLabel('Interval (1-60 s)').fill('10');
  await settings.getByRole('button', { name: 'Save settings' }).click();
  await settings.locator('[data-output=rq-config].ok').waitFor();
  await page.locator('[data-box=rq-configs] tbody tr', { hasText: String(deviceId) }).waitFor();
  await browser.screenshot('monitoring');
});

test('alarms: the retention time is read and changed', async () => {
  const { page } = browser;
  await open('#/alarms');
  const retention = page.locator('[data-section=retention]');
  await retention.locator('[data-box=retention-days]', { hasText: '100' }).waitFor();
  await retention.getByLabel('Keep alarms for (days)').fill('30');
  await retention.getByRole('button', { name: 'Save' }).click();
  await retention.locator('[data-output=retention].ok', { hasText: '设置全局告警保留时间配置成功' }).waitFor();
  await retention.locator('[data-box=retention-days]', { hasText: '30' }).waitFor();
  await browser.screenshot('alarms');
});

test('FPGA page lists the inventory boards; profile saves and refuses a wrong password', async () => {
  const { page } = browser;
  await open('#/fpga');
  await page.locator('[data-box=fpga-devices] .muted', { hasText: 'No FPGA devices.' }).waitFor();
  await open('#/profile');
  const profile = page.locator('[data-section=profile]');
  await profile.getByLabel('E-mail').fill('ops@example.org');
  await profile.getByRole('button', { name: 'Save profile' }).click();
  await profile.locator('[data-output=profile].ok', { hasText: 'Profile saved' }).waitFor();
  await profile.locator('td', { hasText: 'ops@example.org' }).waitFor();
  const password = page.locator('[data-section=password]');
  await password.getByLabel('Current password').fill('not-it');
  await password.getByLabel('New password').fill('new-pass-4');
  await password.getByRole('button', { name: 'Change password' }).click();
  await password.locator('[data-output=password].error', { hasText: 'Current password is incorrect' }).waitFor();
  await browser.screenshot('profile');
});

test('device page: status polling, wireless read and an FPGA upload the server refuses', async () => {
  const { page } = browser;
  await open(`#/devices/${deviceId}`);
  await page.locator('h1', { hasText: 'Mast nine (mast-9)' }).waitFor();

  await page.getByRole('tab', { name: 'Monitors' }).click();
  const polling = page.locator('[data-section=status-monitoring]');
  const pollingOut = polling.locator('[data-output=status-monitoring]');
  // Start-up may already poll the device; the page tells which.
  await polling.getByRole('button', { name: 'State' }).click();
  await pollingOut.filter({ hasText: /^Status polling is (on|off)$/ }).waitFor();
  if ((await pollingOut.innerText()) === 'Status polling is on') {
    await polling.getByRole('button', { name: 'Start' }).click();
    await polling.locator('[data-output=status-monitoring].error', { hasText: 'Failed to start device status monitoring' }).waitFor();
    await polling.getByRole('button', { name: 'Stop' }).click();
    await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring stopped successfully' }).waitFor();
  }
  await polling.getByRole('button', { name: 'Start' }).click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring started successfully' }).waitFor();
  await polling.getByRole('button', { name: 'State' }).click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Status polling is on' }).waitFor();
  await polling.getByRole('button', { name: 'Stop' }).click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring stopped successfully' }).waitFor();
  await browser.screenshot('device-monitors');

  await page.getByRole('tab', { name: 'Wireless' }).click();
  const wireless = page.locator('[data-section=wireless]');
  await wireless.getByRole('button', { name: 'Read' }).click();
  await wireless.locator('[data-box=wireless] th', { hasText: 'bandwidth' }).waitFor();

  // The device is no FPGA board: the server refuses the upload and the page shows its text.
  await page.getByRole('tab', { name: 'FPGA' }).click();
  const uploadCard = page.locator('[data-section=fpga-upload]');
  await uploadCard.locator('input[type=file]').setInputFiles({ name: 'bitstream.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(64 * 1024, 7) });
  await uploadCard.getByRole('button', { name: 'Upload' }).click();
  await uploadCard.locator('[data-output=fpga-upload].error', { hasText: `device ${deviceId} is not board_fpga` }).waitFor();
  assert.equal(await uploadCard.locator('[data-box=upload-progress]').isVisible(), true);
  await browser.screenshot('device-fpga');
});

test('inventory: edit the device, check every status, delete it', async () => {
  const { page } = browser;
  await open(`#/devices/${deviceId}`);
  const edit = page.locator('[data-section=edit]');
  await edit.getByLabel('Name').fill('Mast nine north');
  await edit.getByRole('button', { name: 'Save' }).click();
  await edit.locator('[data-output=edit].ok', { hasText: 'Device updated successfully' }).waitFor();
  await page.locator('h1', { hasText: 'Mast nine north (mast-9)' }).waitFor();

  await open('#/devices');
  const check = page.locator('[data-section=check-all]');
  await check.getByRole('button', { name: 'Check all devices' }).click();
  await check.locator('[data-output=check-all].ok', { hasText: /^Checked 1 devices at .*: 1 online, 0 offline, 0 unknown$/ }).waitFor();
  await page.locator('[data-section=devices] tbody tr', { hasText: 'mast-9' }).locator('td.status-Online').waitFor();
  await check.locator('[data-box=check-all] tbody tr', { hasText: '127.0.0.51' }).locator('td.status-Online').waitFor();

  page.once('dialog', (dialog) => dialog.accept());
  await page.locator('[data-section=devices] tbody tr', { hasText: 'mast-9' }).getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-output=devices].ok', { hasText: 'Device deleted successfully' }).waitFor();
  await page.locator('[data-section=devices] .muted', { hasText: 'No devices yet.' }).waitFor();
  const listed = await call('GET', '/api/devices', { token });
  assert.deepEqual(listed.data, { devices: [] });
});

test('no unknown route beyond the rewritten one, nothing beyond the server, no secret on the console', () => {
  browser.apiCalls = browser.apiCalls.filter((c) => c.path !== '/api/no-such-route');
  assertCleanRun(browser, [PASSWORD, 'new-pass-4', token]);
});
