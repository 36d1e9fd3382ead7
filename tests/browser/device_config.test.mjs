// A device's configuration forms, judged by what the operator sees and what
// the board received: a Save sends only what the device reported or the
// operator entered and never wipes a stored value, every field of a record
// is shown, marks follow where a value came from, syncs use the server's own
// types, an FPGA board is read through its JSON service, and the stored
// values are shown per category.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Browser, FakeBoard, Server, call, signIn, stopAll } from './lib/harness.mjs';
import { RecordingBoard, addOnlineBoard, openCategory, openPage, saveAndWait, settings, syncCategory } from './lib/device_helpers.mjs';
import { assertCleanRun } from './lib/checks.mjs';

const PASSWORD = 'config-pass-1';
const NEW_KEY = 'a1b2c3d4';
// A 2.0 mesh board that reports back what it was set to, and starts with
// settings of its own: algorithm 2, device type 1, a key, firmware V3.1.
const REPLIES = {
  'AT^DCIAC?': '^DCIAC: 2\\r\\nOK', 'AT^DDTC?': '^DDTC: 1,0\\r\\nOK', 'AT^DAPI?': '^DAPI: "0011aabb"\\r\\nOK',
  'AT^NETIFCFG?': '^NETIFCFG: 4,"127.0.0.61","255.0.0.0","127.0.0.1"\\r\\nOK', 'AT^DGMR?': '^DGMR: "V3.1"\\r\\nOK',
  'AT^DUBR?': '^DUBR: 9600\\r\\nOK', 'AT^DSONSCAP?': '^DSONSCAP: 1,2\\r\\nOK', 'AT^DSONSBR?': '^DSONSBR: 5660,5700\\r\\nOK',
};
const FPGA_ROUTES = [
  ['GET', '/config', 200, '{"Enable FEC":"Yes","hop_mode":"2","Default Freq":"1430"}'],
  ['GET', '/status', 200, '{"temperature":"41"}'],
  ['GET', '/statusadvanced', 200, '{"uptime":"99"}'],
  ['GET', '/spectrum', 200, '{"noise":"-90"}'],
];

let server;
let browser;
let token;
const boards = {};
const devices = {};

async function addDevice(name, ip, boardType) {
  devices[name] = await addOnlineBoard(token, name, ip, boardType);
}

before(async () => {
  server = await new Server().start();
  for (const [name, ip] of [['fresh', '127.0.0.61'], ['system', '127.0.0.62'], ['marks', '127.0.0.63']]) {
    boards[name] = await new RecordingBoard(ip, { echo: true, replies: REPLIES }).start();
  }
  boards.refuse = await new RecordingBoard('127.0.0.64', { refuse: true }).start();
  boards.fpga = await new FakeBoard('127.0.0.65', { routes: FPGA_ROUTES }).start();
  browser = await new Browser().start();
  token = await signIn(browser.page, 'configs', PASSWORD, '#/devices');
  for (const name of ['fresh', 'system', 'marks', 'refuse']) await addDevice(name, boards[name].ip, 'board_2.0_mesh');
  await addDevice('fpga', '127.0.0.65', 'board_fpga');
});

after(() => stopAll(browser, Object.values(boards), server));

const saveButton = (form) => form.getByRole('button', { name: 'Save' });

test('an untouched form offers no Save, and a Save sends only what the device reported or the operator entered', async () => {
  const { page } = browser;
  const device = devices.fresh;
  const board = boards.fresh;
  await board.mark();
  // Nothing was read from this board: the values the server would push start empty, and nothing is offered to save.
  const security = await openCategory(page, device, 'Security', 'security');
  assert.equal(await saveButton(security).isDisabled(), true, 'Save of an untouched Security form');
  assert.equal(await security.locator('select[name=encryption_algorithm]').inputValue(), '');
  await security.locator('input[name=encryption_key]').fill(NEW_KEY);
  assert.equal(await saveButton(security).isDisabled(), false, 'Save after an edit');
  const refused = await saveAndWait(security);
  assert.equal(refused.kind, 'error');
  assert.match(refused.text, /Encryption algorithm would be sent to the device without having been read from it/);

  const network = await openCategory(page, device, 'Network', 'net_setting');
  assert.equal(await saveButton(network).isDisabled(), true, 'Save of an untouched Network form');
  assert.equal(await network.locator('input[name=ip]').inputValue(), '', 'the built-in address is offered as the device\'s');
  await network.locator('[data-note=ip]', { hasText: 'Not read from the device (built-in: 192.168.1.100)' }).waitFor();
  await network.locator('input[name=subnet_mask]').fill('255.255.0.0');
  const noAddress = await saveAndWait(network);
  assert.equal(noAddress.kind, 'error');
  assert.match(noAddress.text, /enter IP address/);

  const type = await openCategory(page, device, 'Device type', 'device_type');
  assert.equal(await saveButton(type).isDisabled(), true, 'Save of an untouched Device type form');
  assert.equal(await type.locator('input[name=device_type]').inputValue(), '');
  const system = await openCategory(page, device, 'System', 'system');
  assert.equal(await saveButton(system).isDisabled(), true, 'Save of an untouched System form');
  assert.deepEqual(settings(await board.since()), [], 'the board was set without an operator\'s value');

  // Once read from the device, the algorithm it reported goes out with the key entered.
  await syncCategory(page, 'Security');
  const read = page.locator('[data-section=category][data-category=security]');
  await page.locator('[data-box=categories] button', { hasText: /^Security$/ }).click();
  await read.locator('label:has(select[name=encryption_algorithm]) [data-mark=device]').waitFor();
  assert.equal(await read.locator('select[name=encryption_algorithm]').inputValue(), '2');
  await board.mark();
  await read.locator('input[name=encryption_key]').fill(NEW_KEY);
  const saved = await saveAndWait(read);
  assert.equal(saved.kind, 'ok', saved.text);
  assert.deepEqual(settings(await board.since()), ['AT^DCIAC=2', `AT^DAPI="${NEW_KEY}"`]);
  assert.ok(!(await page.locator('body').innerText()).includes(NEW_KEY), 'the key is shown');
});

test('a System Save after a System sync keeps every stored System setting', async () => {
  const { page } = browser;
  const device = devices.system;
  const row = () => server.query(`SELECT timezone, language, log_level, led_brightness, factory_reset FROM system_configs WHERE device_id = ${Number(device.id)}`);
  let system = await openCategory(page, device, 'System', 'system');
  await system.locator('label:has(input[name=timezone]) [data-mark=default]').waitFor();
  await system.locator('input[name=timezone]').fill('Europe/Paris');
  assert.match((await saveAndWait(system)).text, /^Stored on the server\. The server does not send System settings/);
  assert.equal(await row(), 'Europe/Paris|en_US|info|50|0');
  await system.locator('label:has(input[name=timezone]) [data-mark=stored]').waitFor();

  // The sync makes the server show the board's readings: the form still has every setting of the record.
  await syncCategory(page, 'System');
  await system.locator('input[name=version]').waitFor();
  assert.equal(await system.locator('input[name=version]').inputValue(), 'V3.1');
  await system.locator('label:has(input[name=version]) [data-mark=device]').waitFor();
  assert.equal(await system.locator('input[name=language]').inputValue(), 'en_US');
  assert.equal(await system.locator('[data-key]').count() >= 24, true);
  await system.locator('input[name=log_level]').fill('debug');
  assert.match((await saveAndWait(system)).text, /^Stored on the server\./);
  assert.equal(await row(), 'Europe/Paris|en_US|debug|50|0', 'a setting the operator did not touch was changed');

  // A page that never saw the stored record cannot carry it: it says so and stores nothing.
  system = await openCategory(page, device, 'System', 'system');
  await system.locator('input[name=version]').waitFor();
  assert.equal(await system.locator('input[name=timezone]').inputValue(), '');
  await system.locator('label:has(input[name=timezone]) [data-mark=unknown]').waitFor();
  await system.locator('input[name=timezone]').fill('Asia/Tokyo');
  const refused = await saveAndWait(system);
  assert.equal(refused.kind, 'error');
  assert.match(refused.text, /replaces every stored System setting, and these have no value here: Language, /);
  assert.equal(await row(), 'Europe/Paris|en_US|debug|50|0');
});

test('marks follow where a value came from and are refreshed after every Save and sync', async () => {
  const { page } = browser;
  // A board that refuses connections: a saved address is stored, not read.
  const stored = await openCategory(page, devices.refuse, 'Network', 'net_setting');
  await stored.locator('label:has(input[name=ip]) [data-mark=default]').waitFor();
  await stored.locator('input[name=ip]').fill('127.0.0.210');
  assert.equal((await saveAndWait(stored)).kind, 'warn');
  await stored.locator('label:has(input[name=ip]) [data-mark=stored]').waitFor();
  await stored.locator('[data-note=ip]', { hasText: 'stored: 127.0.0.210' }).waitFor();
  assert.doesNotMatch(await stored.locator('[data-box=category-note]').innerText(), /built-in defaults/);

  // A board that takes the values: after the Save they read as the device's, and the old marks are gone.
  const read = await openCategory(page, devices.marks, 'Network', 'net_setting');
  await read.locator('input[name=ip]').fill('127.0.0.211');
  await read.locator('input[name=subnet_mask]').fill('255.255.255.0');
  const saved = await saveAndWait(read);
  assert.equal(saved.kind, 'ok', saved.text);
  assert.match(saved.text, /^Stored, sent, and confirmed/);
  await read.locator('label:has(input[name=ip]) [data-mark=device]').waitFor();
  assert.equal(await read.locator('[data-mark=default], [data-mark=stored]').count(), 0);
  assert.doesNotMatch(await read.locator('[data-box=category-note]').innerText(), /Nothing shown here was read/);

  // A value the board reports that equals a built-in one is still the device's; an open form follows a sync.
  const type = await openCategory(page, devices.marks, 'Device type', 'device_type');
  await type.locator('label:has(input[name=device_type]) [data-mark=default]').waitFor();
  await syncCategory(page, 'Device type');
  await type.locator('label:has(input[name=device_type]) [data-mark=device]').waitFor();
  assert.equal(await type.locator('input[name=device_type]').inputValue(), '1');
});

test('a category sync uses the server\'s own type: Network reads the network settings only', async () => {
  const { page } = browser;
  await openPage(page, `#/devices/${devices.marks.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await boards.marks.mark();
  const asked = [];
  page.on('request', (request) => {
    if (request.url().includes('/sync-config')) asked.push(new URL(request.url()).pathname.split('/').pop());
  });
  const verdict = await syncCategory(page, 'Network');
  assert.deepEqual(asked, ['network_settings']);
  assert.match(verdict, /^Read Network: 1 of 1 commands answered$/);
  assert.deepEqual(await boards.marks.since(), ['AT^NETIFCFG?']);
  const rows = await page.locator('[data-box=sync] tbody tr td:nth-child(2)').allInnerTexts();
  assert.deepEqual(rows, ['get_network_config']);
});

test('an FPGA board\'s configuration is read through its JSON service', async () => {
  const { page } = browser;
  await openPage(page, `#/devices/${devices.fpga.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const sync = page.locator('[data-section=sync]');
  await sync.getByRole('button', { name: 'Read the board\'s configuration' }).click();
  await sync.locator('[data-output=sync].ok', { hasText: 'Read the board\'s configuration: 4 of 4 commands answered' }).waitFor();
  assert.ok(browser.apiCalls.some((entry) => entry.method === 'POST' && entry.path === `/api/devices/${devices.fpga.id}/sync-config`));
  await page.locator('[data-box=categories] button', { hasText: /^Wireless$/ }).click();
  const wireless = page.locator('[data-section=category][data-category=wireless]');
  await wireless.locator('input[name=freqDefault]').waitFor();
  assert.equal(await wireless.locator('input[name=freqDefault]').inputValue(), '1430');
  await wireless.locator('label:has(input[name=freqDefault]) [data-mark=device]').waitFor();
});

test('All stored values shows what the server keeps for each category', async () => {
  const { page } = browser;
  await openPage(page, `#/devices/${devices.refuse.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const card = page.locator('[data-section=config-overview]');
  await card.getByRole('button', { name: 'Show' }).click();
  const network = card.locator('[data-box=config-overview] [data-category=net_setting]');
  await network.locator('[data-key=ip] dd', { hasText: '127.0.0.210' }).waitFor();
  assert.doesNotMatch(await card.innerText(), /Nothing stored yet/);
  assert.equal(await card.locator('[data-box=config-overview] h3').count(), 8);
});

test('read-only fields look read-only; the Debug view keeps its switches after a sync; UART shows the baud rate read', async () => {
  const { page } = browser;
  const device = devices.marks;
  await openPage(page, `#/devices/${device.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await syncCategory(page, 'Wireless');
  await syncCategory(page, 'UART');
  await page.locator('[data-box=categories] button', { hasText: /^UART$/ }).click();
  const uart = page.locator('[data-section=category][data-category=uart]');
  const baud = uart.locator('input[name=uart_baud_rate]');
  await baud.waitFor();
  assert.equal(await baud.inputValue(), '9600');
  await uart.locator('label:has(input[name=uart_baud_rate]) [data-mark=device]').waitFor();
  for (const input of await uart.locator('input').all()) {
    assert.equal(await input.getAttribute('readonly'), '', 'a UART field is editable');
  }
  assert.equal(await uart.locator('label', { hasText: 'read-only' }).count(), await uart.locator('input').count());
  const editable = await openCategory(page, device, 'Network', 'net_setting');
  const look = (locator) => locator.evaluate((node) => getComputedStyle(node).backgroundColor);
  const other = await look(editable.locator('input[name=ip]'));
  const fixed = await look(editable.locator('input[name=interface_type]'));
  assert.notEqual(fixed, other, 'a read-only field looks like an editable one');

  // The wireless sync stored the board's CA and sub-band readings under Debug, where the server now shows them.
  const view = (await call('GET', `/api/devices/${device.id}/configs/debug`, { token })).data.config;
  assert.ok(Object.keys(view).some((key) => !['debug_switch', 'drpr_reporting', 'active_escalation_check'].includes(key)), JSON.stringify(view));
  assert.ok(!('debug_switch' in view), JSON.stringify(view));
  const debug = await openCategory(page, device, 'Debug', 'debug');
  for (const key of ['debug_switch', 'drpr_reporting', 'active_escalation_check']) await debug.locator(`select[name=${key}]`).waitFor();
  const text = await debug.innerText();
  assert.doesNotMatch(text, /ca_mimo|sub_band|Sub band|5660/i);
});

test('no unknown route, no request beyond the server, no secret on the console', () => {
  assertCleanRun(browser, [PASSWORD, NEW_KEY, token]);
});
