// The other pages: dashboard, nodes, groups, monitoring, alarms, FPGA,
// profile and the device tabs not driven elsewhere. Every control does its
// real action against the server and fake boards (or meets the server's
// refusal where no board can answer); a route the server lacks shows the
// server's reply as an error and the page keeps working. Every page is
// photographed at 1366 and 800 px and stays inside its window.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, FakeBoard, Server, call, signIn } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow } from './lib/checks.mjs';

const PASSWORD = 'pages-pass-3';
let server;
let browser;
let token;
let deviceId;
let fpgaId;
let board;
let fpgaBoard;

before(async () => {
  server = await new Server().start();
  board = await new FakeBoard('127.0.0.51', { replies: { 'AT^DGMR?': '^DGMR: "V2.5.1"\\r\\nOK' } }).start();
  fpgaBoard = await new FakeBoard('127.0.0.61', {
    routes: [['GET', '/config', 200, '{"frequency":1400}'], ['POST', '/config', 200, '{"result":"ok"}'], ['GET', '/update', 200, 'update started']],
  }).start();
  browser = await new Browser().start();
  token = await signIn(browser.page, 'pages', PASSWORD, '#/devices');
  const created = await call('POST', '/api/devices', { token, body: { node_id: 'mast-9', name: 'Mast nine', type: 'relay', board_type: 'board_2.0_mesh', ip: '127.0.0.51' } });
  assert.equal(created.status, 200);
  deviceId = created.data.device.ID;
  const fpga = await call('POST', '/api/devices', { token, body: { node_id: 'fpga-1', name: 'Field FPGA', type: 'fpga', board_type: 'board_fpga', ip: '127.0.0.61' } });
  assert.equal(fpga.status, 200, JSON.stringify(fpga.data));
  fpgaId = fpga.data.device.ID;
});

after(async () => {
  await browser?.stop();
  await fpgaBoard?.stop();
  await board?.stop();
  await server?.stop();
});

// Screenshots of the page at both widths; the page is never wider than its window.
async function photograph(name) {
  assertFitsWindow(name, await browser.screenshotWidths(name));
}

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

test('dashboard: the fleet by board family, monitors, alerts and journal', async () => {
  const { page } = browser;
  await open('#/dashboard');
  const fleet = page.locator('[data-box=fleet]');
  await fleet.locator('[data-family=All]', { hasText: '2' }).waitFor();
  // The status poll may have found a device online already; the two counts make the total.
  const [, online, offline] = (await fleet.locator('[data-family=All]').innerText()).match(/All devices\s+2\s+(\d) online · (\d) offline/);
  assert.equal(Number(online) + Number(offline), 2);
  await fleet.locator('[data-family=Mesh]', { hasText: '1' }).waitFor();
  await fleet.locator('[data-family=FPGA]', { hasText: '1' }).waitFor();
  await page.locator('[data-box=monitors]', { hasText: 'radio-quality monitors running' }).waitFor();
  await page.locator('[data-box=recent-alerts] .muted', { hasText: 'No active alerts on the 2 devices read.' }).waitFor();
  await page.locator('[data-box=feed-note]', { hasText: 'All 2 devices read in' }).waitFor();
  await page.locator('[data-box=recent-journal] li', { hasText: 'Device created' }).first().waitFor();
  await page.locator('[data-box=recent-journal] li a', { hasText: 'Mast nine' }).first().waitFor();
  await page.locator('[data-box=refreshed]', { hasText: 'refreshes every 30 s' }).waitFor();
  await photograph('dashboard');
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
  await page.locator('[data-box=node-stats] [data-key=total] dd', { hasText: '1' }).first().waitFor();
  await photograph('nodes');

  // Change it, set its status, delete it.
  const row = page.locator('[data-section=nodes] tbody tr', { hasText: 'node-a' });
  await row.getByRole('button', { name: 'Edit' }).click();
  const edit = page.locator('[data-section=edit-node]');
  await edit.getByLabel('Location').fill('hill top');
  await edit.getByRole('button', { name: 'Save' }).click();
  await edit.locator('[data-output=edit-node].ok').waitFor();
  await page.locator('[data-section=nodes] tbody tr', { hasText: 'hill top' }).waitFor();
  await edit.getByLabel('Status').fill('Online');
  await edit.getByRole('button', { name: 'Set status' }).click();
  await page.locator('[data-section=nodes] tbody tr', { hasText: 'node-a' }).locator('.badge-online').waitFor();
  page.once('dialog', (dialog) => dialog.accept());
  await page.locator('[data-section=nodes] tbody tr', { hasText: 'node-a' }).getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-output=nodes].ok').waitFor();
  await page.locator('[data-section=nodes] .muted', { hasText: 'No nodes yet.' }).waitFor();
});

test('groups: create one, add the device, list its member', async () => {
  const { page } = browser;
  await open('#/groups');
  await page.locator('[data-section=groups] .muted', { hasText: 'No groups found' }).waitFor();
  const create = page.locator('[data-section=create-group]');
  await create.getByLabel('Group ID').fill('west');
  await create.getByLabel('Name').fill('West side');
  await create.getByRole('button', { name: 'Create group' }).click();
  await create.locator('[data-output=create-group].ok', { hasText: '分组创建成功 (Group created)' }).waitFor();
  const detail = page.locator('[data-section=group]');
  await detail.getByLabel('Find a device to add').fill('127.0.0.51');
  await detail.getByRole('button', { name: 'Add: Mast nine' }).click();
  await detail.locator('[data-output=group].ok', { hasText: '成员添加成功 (Member added)' }).waitFor();
  await detail.locator('[data-box=members] tbody tr', { hasText: 'mast-9' }).getByRole('link', { name: 'Mast nine' }).waitFor();
  // A device already in the group is no longer offered.
  await detail.getByLabel('Find a device to add').fill('mast');
  await detail.locator('[data-box=member-search-matches]', { hasText: 'No device matches "mast".' }).waitFor();
  // A second group with the same ID is refused, in the server's words and in English.
  await create.getByLabel('Group ID').fill('west');
  await create.getByLabel('Name').fill('West again');
  await create.getByRole('button', { name: 'Create group' }).click();
  await create.locator('[data-output=create-group].error', { hasText: '分组ID west 已存在 (Group ID west already exists)' }).waitFor();
  const counted = page.locator('[data-section=groups] tbody tr', { hasText: 'West side' }).locator('td').nth(4);
  await counted.filter({ hasText: /^1$/ }).waitFor();
  await photograph('groups');

  // Rename it, remove the member, follow the link to its drawing, delete it.
  await detail.getByLabel('Description').fill('the west mast');
  await detail.getByRole('button', { name: 'Save' }).click();
  await page.locator('[data-section=groups] tbody tr', { hasText: 'the west mast' }).waitFor();
  await detail.locator('[data-box=members] tbody tr', { hasText: 'mast-9' }).getByRole('button', { name: 'Remove' }).click();
  await detail.locator('[data-output=group].ok', { hasText: '成员移除成功 (Member removed)' }).waitFor();
  await detail.locator('[data-box=members] .muted', { hasText: 'No members.' }).waitFor();
  await page.locator('[data-section=groups] tbody tr', { hasText: 'West side' }).getByRole('button', { name: 'Open' }).click();
  await detail.getByRole('link', { name: 'Topology of this group' }).click();
  await page.locator('h1', { hasText: 'Topology of group' }).waitFor();
  await page.locator('[data-section=topology] .muted', { hasText: 'No online devices to draw.' }).waitFor();
  await page.goBack();
  await page.locator('[data-section=groups] tbody tr', { hasText: 'West side' }).getByRole('button', { name: 'Open' }).click();
  page.once('dialog', (dialog) => dialog.accept());
  await page.locator('[data-section=group]').getByRole('button', { name: 'Delete group' }).click();
  await page.locator('[data-section=groups] .muted', { hasText: 'No groups found' }).waitFor();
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
  await page.locator('[data-section=rq-configs]').getByRole('button', { name: 'Refresh' }).click();
  await page.locator('[data-box=rq-configs] tbody tr', { hasText: '10 s' }).waitFor();

  // Each control of one monitoring node answers with the server's words.
  const one = page.locator('[data-section=rq-node]');
  const nodeOut = one.locator('[data-output=rq-node]');
  await one.getByRole('button', { name: 'Settings' }).click();
  await one.locator('[data-output=rq-node].error', { hasText: 'Give the monitoring node' }).waitFor();
  await one.getByLabel('Monitoring node (device ID)').fill(String(deviceId));
  for (const name of ['Settings', 'State', 'Enable', 'Disable', 'Start', 'Stop', 'Recent reports']) {
    await one.getByRole('button', { name, exact: true }).click();
    await nodeOut.filter({ hasNotText: /…$/ }).and(one.locator('.output.ok, .output.error')).waitFor();
    assert.ok((await nodeOut.innerText()).length > 0, `${name} answered`);
  }
  await one.getByLabel('Target device ID').fill(String(deviceId));
  await one.getByRole('button', { name: 'Reports of this target' }).click();
  await nodeOut.and(one.locator('.output.ok, .output.error')).waitFor();
  assert.equal(await page.locator('[data-box=rq-node] pre, textarea').count(), 0, 'no reply is shown as JSON text');
  await all.locator('[data-box=monitor-all] tbody tr', { hasText: 'Mast nine' }).waitFor();
  await photograph('monitoring');
});

test('alarms: the retention time is read and changed', async () => {
  const { page } = browser;
  await open('#/alarms');
  const retention = page.locator('[data-section=retention]');
  await retention.locator('[data-box=retention-days]', { hasText: '100' }).waitFor();
  await retention.locator('[data-output=retention]', { hasText: '获取全局告警保留时间配置成功 (Read the global alarm retention setting)' }).waitFor();
  await retention.getByLabel('Keep alarms for (days)').fill('30');
  await retention.getByRole('button', { name: 'Save' }).click();
  await retention.locator('[data-output=retention].ok', { hasText: '设置全局告警保留时间配置成功 (Saved the global alarm retention setting)' }).waitFor();
  await retention.locator('[data-box=retention-days]', { hasText: '30' }).waitFor();
  await retention.getByRole('button', { name: 'Remove expired alarms' }).click();
  await retention.locator('[data-output=retention].ok').waitFor();
  page.once('dialog', (dialog) => dialog.accept());
  await retention.getByRole('button', { name: 'Remove all alarms' }).click();
  await retention.locator('[data-output=retention].ok').filter({ hasNotText: '保留时间配置成功' }).waitFor();

  // The alerts of a device, found by its node ID: the busy text clears when they are in.
  const alerts = page.locator('[data-section=device-alerts]');
  await alerts.getByLabel('Find the device').fill('MAST-9');
  await alerts.getByRole('button', { name: 'Show alerts: Mast nine' }).click();
  await alerts.locator('[data-box=device-alerts] .muted', { hasText: 'No alerts.' }).waitFor();
  await alerts.locator('[data-output=device-alerts]', { hasText: '0 alerts' }).waitFor();
  assert.doesNotMatch(await alerts.innerText(), /Loading/);
  await photograph('alarms');
});

test('FPGA page lists the inventory boards; profile saves and refuses a wrong password', async () => {
  const { page } = browser;
  await open('#/fpga');
  await page.locator('[data-box=fpga-devices] tbody tr', { hasText: 'fpga-1' }).waitFor();
  // Discovery broadcasts; in a namespace with loopback alone the server refuses and says why.
  const discover = page.locator('[data-section=fpga-discover]');
  await discover.getByLabel('Wait for answers (ms)').fill('300');
  await discover.getByRole('button', { name: 'Discover boards' }).click();
  await discover.locator('[data-output=fpga-discover].error, [data-output=fpga-discover].ok').waitFor();
  assert.match(await discover.locator('[data-output=fpga-discover]').innerText(), /broadcast failed|boards answered/);
  await photograph('fpga');
  await open('#/profile');
  const profile = page.locator('[data-section=profile]');
  await profile.getByLabel('E-mail').fill('ops@example.org');
  await profile.getByRole('button', { name: 'Save profile' }).click();
  await profile.locator('[data-output=profile].ok', { hasText: 'Profile saved' }).waitFor();
  await profile.locator('[data-box=profile] dd', { hasText: 'ops@example.org' }).waitFor();
  // A picture for the avatar.
  const avatar = page.locator('[data-section=avatar]');
  await avatar.getByRole('button', { name: 'Upload avatar' }).click();
  await avatar.locator('[data-output=avatar].error', { hasText: 'Choose a picture first' }).waitFor();
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  await avatar.locator('input[type=file]').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: png });
  await avatar.getByRole('button', { name: 'Upload avatar' }).click();
  await avatar.locator('[data-output=avatar].ok, [data-output=avatar].error').waitFor();
  // The picture itself, not its file name.
  const picture = profile.locator('[data-box=avatar-picture] img');
  await picture.waitFor();
  assert.equal(await picture.evaluate((img) => img.complete && img.naturalWidth), 1);
  assert.doesNotMatch(await profile.locator('[data-box=profile]').innerText(), /me\.png/);
  const password = page.locator('[data-section=password]');
  await password.getByLabel('Current password').fill('not-it');
  await password.getByLabel('New password').fill('new-pass-4');
  await password.getByRole('button', { name: 'Change password' }).click();
  await password.locator('[data-output=password].error', { hasText: 'Current password is incorrect' }).waitFor();
  await password.getByLabel('Current password').fill(PASSWORD);
  await password.getByLabel('New password').fill('new-pass-4');
  await password.getByRole('button', { name: 'Change password' }).click();
  await password.locator('[data-output=password].ok').waitFor();
  await photograph('profile');
});

test('device page: overview, status polling, DRPR, debug switch, monitor data and settings, alerts', async () => {
  const { page } = browser;
  await open(`#/devices/${deviceId}`);
  await page.locator('h1', { hasText: 'Mast nine (mast-9)' }).waitFor();
  // Labelled fields; the record's internal keys and zero times are not shown.
  const details = page.locator('[data-box=details]');
  await details.locator('dt', { hasText: 'Board type' }).waitFor();
  // The status poll may have seen this device already: a time ago, or never.
  await details.locator('[data-key=last_seen] dd', { hasText: /^(never|\d+ (s|min|h|d) ago|just now)$/ }).waitFor();
  const shown = await details.innerText();
  for (const hidden of ['CreatedAt', 'DeletedAt', 'node_id', '0001-01-01', 'signal_strength']) assert.ok(!shown.includes(hidden), `the details show ${hidden}`);
  // A device that never reported a measurement shows none, not zeros with a unit.
  assert.match(shown, /Signal strength\s+not measured/);
  assert.doesNotMatch(shown, /\b0 (dBm|dB)\b/);
  assert.equal(await page.getByRole('tab', { name: 'FPGA' }).count(), 0, 'no FPGA tab on a radio board');
  // A device without an address is never polled: it was never seen.
  const blank = await call('POST', '/api/devices', { token, body: { node_id: 'blank-1', name: 'Blank', type: 'relay', board_type: 'board_2.0_mesh' } });
  assert.equal(blank.status, 200, JSON.stringify(blank.data));
  await open(`#/devices/${blank.data.device.ID}`);
  await page.locator('[data-box=details] [data-key=last_seen] dd', { hasText: /^never$/ }).waitFor();
  await page.locator('[data-box=device-summary]', { hasText: 'last seen never' }).waitFor();
  assert.equal((await call('DELETE', `/api/devices/${blank.data.device.ID}`, { token })).status, 200);
  await open(`#/devices/${deviceId}`);
  await page.locator('h1', { hasText: 'Mast nine (mast-9)' }).waitFor();

  const health = page.locator('[data-section=health]');
  await health.getByRole('button', { name: 'Read health information' }).click();
  await health.locator('[data-output=health].error, [data-box=health] dl').first().waitFor();
  const checkCard = page.locator('[data-section=status]');
  await checkCard.getByRole('button', { name: 'Check reachability now' }).click();
  await checkCard.locator('[data-output=check-status]', { hasText: '127.0.0.51 is' }).waitFor();
  await page.locator('[data-section=logs]').getByRole('button', { name: 'Refresh' }).click();
  await page.locator('[data-output=logs]', { hasText: 'The newest' }).waitFor();
  await photograph('device-overview');

  await page.getByRole('tab', { name: 'Monitors' }).click();
  const polling = page.locator('[data-section=status-monitoring]');
  const pollingOut = polling.locator('[data-output=status-monitoring]');
  const start = polling.locator('button', { hasText: /^Start$/ });
  const stop = polling.locator('button', { hasText: /^Stop$/ });
  // Only the step that changes the state is offered, whichever it is.
  const offers = async (step) => {
    await (step === 'Start' ? start : stop).waitFor();
    assert.equal(await (step === 'Start' ? stop : start).isVisible(), false, `${step} is not the only step offered`);
  };
  // The card tells as the page opens whether the server polls the device; start-up may already poll it.
  await pollingOut.filter({ hasText: /^Status polling is (on|off)$/ }).waitFor();
  if ((await pollingOut.innerText()) === 'Status polling is on') {
    await offers('Stop');
    await stop.click();
    await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring stopped successfully' }).waitFor();
  }
  await offers('Start');
  // Polling started behind the page's back: the refused Start shows the server's words, then Stop is offered.
  assert.equal((await call('POST', `/api/devices/${deviceId}/status-monitoring/start`, { token })).status, 200);
  await start.click();
  await polling.locator('[data-output=status-monitoring].error', { hasText: 'already active' }).waitFor();
  await offers('Stop');
  await stop.click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring stopped successfully' }).waitFor();
  await offers('Start');
  await start.click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring started successfully' }).waitFor();
  await offers('Stop');
  await polling.getByRole('button', { name: 'State' }).click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Status polling is on' }).waitFor();
  // Opened afresh, the page shows the polling that runs.
  await open(`#/devices/${deviceId}`);
  await page.getByRole('tab', { name: 'Monitors' }).click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: /^Status polling is on$/ }).waitFor();
  await offers('Stop');
  await stop.click();
  await polling.locator('[data-output=status-monitoring].ok', { hasText: 'Device status monitoring stopped successfully' }).waitFor();
  await offers('Start');

  const drpr = page.locator('[data-section=drpr]');
  await drpr.getByRole('button', { name: 'Switch on' }).click();
  await drpr.locator('[data-output=drpr].ok, [data-output=drpr].warn, [data-output=drpr].error').waitFor();
  await drpr.getByRole('button', { name: 'State' }).click();
  await drpr.locator('[data-output=drpr]', { hasText: /DRPR monitoring is (on|off)/ }).waitFor();
  await drpr.getByRole('button', { name: 'Switch off' }).click();
  await drpr.locator('[data-output=drpr].ok, [data-output=drpr].error').filter({ hasNotText: /DRPR monitoring is/ }).waitFor();
  await drpr.getByRole('button', { name: 'Latest reports' }).click();
  await drpr.locator('[data-output=drpr]', { hasText: 'reports' }).waitFor();

  const debug = page.locator('[data-section=debug-switch]');
  await debug.getByRole('button', { name: 'Debug on' }).click();
  await debug.locator('[data-output=debug-switch].ok', { hasText: 'Debug switch active successfully' }).waitFor();
  await debug.getByRole('button', { name: 'Debug off' }).click();
  await debug.locator('[data-output=debug-switch].ok', { hasText: 'Debug switch inactive successfully' }).waitFor();

  const samples = page.locator('[data-section=monitor-data]');
  await samples.getByRole('button', { name: 'Load' }).click();
  await samples.locator('[data-output=monitor-data]', { hasText: /sample/ }).waitFor();

  // Monitor settings as a form, not JSON text.
  const settings = page.locator('[data-section=monitor-config]');
  await settings.getByRole('button', { name: 'Load' }).click();
  await settings.getByLabel('Interval in s (stored only)').fill('120');
  await settings.getByRole('button', { name: 'Save settings' }).click();
  await settings.locator('[data-output=monitor-config].ok', { hasText: 'Monitor settings saved' }).waitFor();
  assert.equal(await settings.getByLabel('Interval in s (stored only)').inputValue(), '120');
  assert.equal(await settings.locator('textarea').count(), 0);

  const alerts = page.locator('[data-section=alerts]');
  await alerts.getByRole('button', { name: 'All alerts' }).click();
  await alerts.locator('[data-output=alerts]', { hasText: '0 alerts' }).waitFor();
  await alerts.getByRole('button', { name: 'Active alerts' }).click();
  await alerts.locator('[data-box=alerts] .muted', { hasText: 'No alerts.' }).waitFor();
  // Each severity in its own colour, as on the dashboard and the alarms page.
  const raised = (level, message) => `INSERT INTO monitor_alerts (device_id, type, level, message, value, threshold, status, created_at, updated_at)
VALUES (${deviceId}, 'high_cpu', '${level}', '${message}', 99, 90, 'active', strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'), strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'));`;
  await server.query([raised('critical', 'CPU usage is critical'), raised('warning', 'CPU usage is high'), raised('info', 'CPU usage noted')].join('\n'));
  await alerts.getByRole('button', { name: 'Active alerts' }).click();
  await alerts.locator('[data-output=alerts]', { hasText: '3 alerts' }).waitFor();
  const colours = [];
  for (const [level, message] of [['critical', 'is critical'], ['warning', 'is high'], ['info', 'noted']]) {
    const shown = alerts.locator('[data-box=alerts] tbody tr', { hasText: message }).locator(`.badge-${level}`, { hasText: level });
    colours.push(await shown.evaluate((node) => getComputedStyle(node).backgroundColor));
  }
  assert.equal(new Set(colours).size, 3, `severity colours ${colours.join(', ')}`);
  await photograph('device-monitors');
  // Resolved from the page, they leave the active ones.
  for (const message of ['is critical', 'is high', 'noted']) {
    await alerts.locator('[data-box=alerts] tbody tr', { hasText: message }).getByRole('button', { name: 'Resolve' }).click();
    await alerts.locator('[data-box=alerts] tbody tr', { hasText: message }).waitFor({ state: 'detached' });
  }
  await alerts.locator('[data-box=alerts] .muted', { hasText: 'No alerts.' }).waitFor();
});

test('a 1.0 star board: its status polling card says polling from here is for 2.0 mesh boards', async () => {
  const { page } = browser;
  const star = await call('POST', '/api/devices', { token, body: { node_id: 'star-1', name: 'Old star', type: 'relay', board_type: 'board_1.0_star', ip: '127.0.0.71' } });
  assert.equal(star.status, 200, JSON.stringify(star.data));
  await open(`#/devices/${star.data.device.ID}`);
  await page.getByRole('tab', { name: 'Monitors' }).click();
  const polling = page.locator('[data-section=status-monitoring]');
  await polling.locator('h2', { hasText: 'Status polling (2.0 mesh boards only)' }).waitFor();
  await polling.getByRole('button', { name: 'State' }).click();
  await polling.locator('[data-output=status-monitoring]', { hasText: 'for 2.0 mesh boards only' }).waitFor();
  assert.doesNotMatch(await polling.locator('[data-output=status-monitoring]').innerText(), /^Status polling is on$/);
  await polling.getByRole('button', { name: 'Start' }).click();
  await polling.locator('[data-output=status-monitoring].error', { hasText: 'only supported for 2.0 mesh devices' }).waitFor();
  assert.equal((await call('DELETE', `/api/devices/${star.data.device.ID}`, { token })).status, 200);
});

test('device page: wireless settings, AT catalogue, reboot', async () => {
  const { page } = browser;
  await open(`#/devices/${deviceId}`);
  await page.getByRole('tab', { name: 'Wireless' }).click();
  const wireless = page.locator('[data-section=wireless]');
  await wireless.getByRole('button', { name: 'Read' }).click();
  await wireless.locator('[data-box=wireless] dt', { hasText: 'Bandwidth' }).waitFor();
  // Every row of band boxes has its own caption.
  for (const caption of ['Bands of the chosen cell', 'Primary cell bands', 'Secondary cell bands']) {
    await page.locator('[data-section=frequency-band] legend', { hasText: caption }).waitFor();
  }
  const band = page.locator('[data-section=frequency-band]');
  await band.locator('fieldset[data-bands=bands]').getByLabel('1.4G').check();
  await band.getByRole('button', { name: 'Set frequency band' }).click();
  await band.locator('[data-output=frequency-band].ok, [data-output=frequency-band].error').waitFor();
  const width = page.locator('[data-section=bandwidth]');
  await width.getByLabel('Bandwidth').selectOption('10M');
  await width.getByRole('button', { name: 'Set bandwidth' }).click();
  await width.locator('[data-output=bandwidth].ok, [data-output=bandwidth].error').waitFor();
  const chain = page.locator('[data-section=building-chain]');
  await chain.getByLabel(/Frequency ranges/).fill('5660-5700');
  await chain.getByRole('button', { name: 'Set building chain' }).click();
  await chain.locator('[data-output=building-chain].ok, [data-output=building-chain].error').waitFor();
  const hop = page.locator('[data-section=frequency-hopping]');
  await hop.getByLabel('Enabled').check();
  await hop.getByRole('button', { name: 'Apply' }).click();
  await hop.locator('[data-output=frequency-hopping].ok, [data-output=frequency-hopping].error').waitFor();
  await photograph('device-wireless');

  await page.getByRole('tab', { name: 'Control' }).click();
  const reboot = page.locator('[data-section=reboot]');
  page.once('dialog', (dialog) => dialog.dismiss());
  await reboot.getByRole('button', { name: 'Reboot the device' }).click();
  await reboot.locator('[data-output=reboot]', { hasText: 'Not rebooted.' }).waitFor();
  page.once('dialog', (dialog) => dialog.accept());
  await reboot.getByRole('button', { name: 'Reboot the device' }).click();
  await reboot.locator('[data-output=reboot].ok', { hasText: 'Device reboot command sent successfully: OK' }).waitFor();
  await photograph('device-control');
  await page.getByRole('tab', { name: 'AT console' }).click();
  await page.locator('[data-output=commands]', { hasText: 'commands in the board' }).waitFor();
  await photograph('device-at-console');
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await page.locator('[data-box=categories] button', { hasText: /^Network$/ }).click();
  const network = page.locator('[data-section=category][data-category=net_setting]');
  await network.getByLabel(/IP address/).waitFor();
  await network.locator('.default-mark').first().waitFor();
  await photograph('device-configuration');
});

test('FPGA board: only its page has the FPGA tab; configuration, update and upload reach the board', async () => {
  const { page } = browser;
  await open(`#/devices/${fpgaId}`);
  await page.locator('h1', { hasText: 'Field FPGA (fpga-1)' }).waitFor();
  await page.getByRole('tab', { name: 'FPGA' }).click();
  const config = page.locator('[data-section=fpga-config]');
  await config.getByRole('button', { name: 'Send configuration' }).click();
  await config.locator('[data-output=fpga-config].error', { hasText: 'Give at least one setting' }).waitFor();
  await config.getByLabel('Setting').fill('frequency');
  await config.getByLabel('Value').fill('1400');
  await config.getByRole('button', { name: 'Add setting' }).click();
  await config.getByLabel('Setting').nth(1).fill('spare');
  await config.locator('[data-setting=row]').nth(1).getByRole('button', { name: 'Remove' }).click();
  await config.getByRole('button', { name: 'Send configuration' }).click();
  await config.locator('[data-output=fpga-config].ok', { hasText: 'FPGA config updated' }).waitFor();

  const update = page.locator('[data-section=fpga-update]');
  await update.getByRole('button', { name: 'Start FPGA update' }).click();
  await update.locator('[data-output=fpga-update].ok, [data-output=fpga-update].error').waitFor();
  assert.equal(await update.locator('[data-output=fpga-update]').innerText(), 'The board answered: update started');

  // The upload goes to the board's port 8080; the test board has none there, so the server's refusal shows.
  const uploadCard = page.locator('[data-section=fpga-upload]');
  await uploadCard.getByRole('button', { name: 'Upload' }).click();
  await uploadCard.locator('[data-output=fpga-upload].error', { hasText: 'Choose a file first' }).waitFor();
  await uploadCard.locator('input[type=file]').setInputFiles({ name: 'bitstream.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(64 * 1024, 7) });
  await uploadCard.getByRole('button', { name: 'Upload' }).click();
  await uploadCard.locator('[data-output=fpga-upload].error, [data-output=fpga-upload].ok').filter({ hasNotText: 'Choose a file' }).waitFor();
  assert.equal(await uploadCard.locator('[data-box=upload-progress]').isVisible(), true);
  await photograph('device-fpga');
});

test('inventory: edit the device, search, filter, sort, select and check, delete it', async () => {
  const { page } = browser;
  await open(`#/devices/${deviceId}`);
  const edit = page.locator('[data-section=edit]');
  await edit.getByLabel('Name').fill('Mast nine north');
  await edit.getByRole('button', { name: 'Save' }).click();
  await edit.locator('[data-output=edit].ok', { hasText: 'Device updated successfully' }).waitFor();
  await page.locator('h1', { hasText: 'Mast nine north (mast-9)' }).waitFor();
  const status = page.locator('[data-section=status]');
  await status.getByLabel('Status text').fill('Offline');
  await status.getByRole('button', { name: 'Set status' }).click();
  await status.locator('[data-output=status].ok').waitFor();

  await open('#/devices');
  const rows = page.locator('[data-section=devices] tbody tr');
  await rows.filter({ hasText: 'mast-9' }).waitFor();
  assert.equal(await rows.count(), 2);
  const search = page.getByLabel('Search');
  await search.fill('127.0.0.61');
  await page.locator('[data-box=match-count]', { hasText: '1 of 2 devices match' }).waitFor();
  assert.equal(await rows.count(), 1);
  await search.fill('MAST-9');
  await rows.filter({ hasText: 'mast-9' }).waitFor();
  assert.equal(await rows.count(), 1);
  await search.fill('');
  await page.locator('select[name=board-filter]').selectOption('board_fpga');
  await page.locator('[data-box=match-count]', { hasText: '1 of 2' }).waitFor();
  assert.match(await rows.first().innerText(), /fpga-1/);
  await page.locator('select[name=board-filter]').selectOption('');
  // The status poll may change statuses meanwhile: every row shown has the one chosen.
  for (const status of ['Online', 'Offline']) {
    await page.locator('select[name=status-filter]').selectOption(status);
    await page.locator('[data-box=match-count]', { hasText: /^(\d of 2 devices match|2 devices)$/ }).waitFor();
    for (const text of await rows.allInnerTexts()) assert.match(text, new RegExp(status));
  }
  await page.locator('select[name=status-filter]').selectOption('');
  await page.getByLabel('Rows').selectOption('25');
  // Sort by name, then the other way round.
  await page.locator('button[data-sort=name]').click();
  await page.locator('th[aria-sort=descending] button[data-sort=name]').waitFor();
  assert.match(await rows.first().innerText(), /Mast nine north/);
  await page.locator('button[data-sort=name]').click();
  await page.locator('th[aria-sort=ascending] button[data-sort=name]').waitFor();
  assert.match(await rows.first().innerText(), /Field FPGA/);
  for (const column of ['node_id', 'board_type', 'ip', 'status', 'last_seen', 'location']) {
    await page.locator(`button[data-sort=${column}]`).click();
    await page.locator(`th[aria-sort=ascending] button[data-sort=${column}]`).waitFor();
  }
  // The filter survives a refresh.
  await search.fill('mast');
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('[data-box=match-count]', { hasText: '1 of 2 devices match' }).waitFor();
  assert.equal(await search.inputValue(), 'mast');

  // The page's select-all box picks every row shown, and clears them again.
  const pageBox = page.getByLabel('Select the devices of this page');
  await pageBox.check();
  await page.getByRole('button', { name: 'Check selected (1)' }).waitFor();
  await page.getByLabel('Select the devices of this page').uncheck();
  await page.getByRole('button', { name: 'Check selected (0)' }).waitFor();
  // Paging: one row a page is not offered, so two pages need a narrower filter; Previous and Next stay put at the ends.
  assert.equal(await page.locator('[data-pager=devices]').getByRole('button', { name: '‹ Previous' }).isDisabled(), true);

  // Check the selected device; then every device, with a count while it runs.
  await rows.first().getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Check selected (1)' }).click();
  const check = page.locator('[data-section=check-all]');
  await check.locator('[data-output=check-all].ok, [data-output=check-all].warn', { hasText: /^Checked 1 device: / }).waitFor();
  await search.fill('');
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/devices/check-all-status', async (route) => {
    const reply = await route.fetch();
    await held;
    await route.fulfill({ response: reply });
  });
  await check.getByRole('button', { name: 'Check all devices' }).click();
  await check.locator('[data-output=check-all].busy', { hasText: /^Checking 2 devices… \d+ s$/ }).waitFor();
  release();
  await check.locator('[data-output=check-all]', { hasText: /^Checked 2 devices at .*: \d online, \d offline, \d unknown$/ }).waitFor();
  await page.unroute('**/api/devices/check-all-status');
  await rows.filter({ hasText: 'mast-9' }).locator('.badge-online').waitFor();
  await photograph('devices');

  page.once('dialog', (dialog) => dialog.accept());
  await rows.filter({ hasText: 'mast-9' }).getByRole('button', { name: 'Delete' }).click();
  await page.locator('[data-output=devices].ok', { hasText: 'Device deleted successfully' }).waitFor();
  await rows.filter({ hasText: 'mast-9' }).waitFor({ state: 'detached' });
  const listed = await call('GET', '/api/devices', { token });
  assert.deepEqual(listed.data.devices.map((d) => d.node_id), ['fpga-1']);
});

test('the login page fits both widths', async () => {
  const { page } = browser;
  await page.evaluate(() => localStorage.removeItem('velmora.token'));
  await open('#/login');
  await page.locator('[data-section=login]').waitFor();
  await photograph('login');
  await page.evaluate((value) => localStorage.setItem('velmora.token', value), token);
});

test('no unknown route beyond the rewritten one, nothing beyond the server, no secret on the console', () => {
  browser.apiCalls = browser.apiCalls.filter((c) => c.path !== '/api/no-such-route');
  assertCleanRun(browser, [PASSWORD, 'new-pass-4', token]);
});
