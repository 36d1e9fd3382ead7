// The operator's main road in headless Chromium against the real server and a
// fake board: register, log in, add a device, talk to it, sync and read its
// configuration with progress and cancel, refusals shown as refusals, secrets
// kept as dots until revealed, device login and key, and a refused token.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, FakeBoard, Server, call, holdSyncAt, registerThroughPage, stopAll } from './lib/harness.mjs';
import { assertCleanRun, assertOnlyTokenStored } from './lib/checks.mjs';

const USER = 'operator';
const PASSWORD = 'operator-pass-1';
const BOARD_IP = '127.0.0.21';
const WEB_PASSWORD = 'web-pass-7';
const KEY = '00112233445566778899aabbccddeeff';
// What the board reports as its link access key when the configuration is read.
const ACCESS_KEY = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const ABSENT_IP = '127.0.0.29';

let server;
let board;
let browser;
let token;

before(async () => {
  server = await new Server().start();
  board = await new FakeBoard(BOARD_IP, {
    replies: {
      'AT^DGMR?': '^DGMR: "V2.5.1"\\r\\nOK',
      'AT^DUIP?': `^DUIP: 1,"${BOARD_IP}"\\r\\nOK`,
      'AT^DDTC?': '^DDTC: 1,2\\r\\nOK',
      'AT^DAPI?': `^DAPI: "${ACCESS_KEY}"\\r\\nOK`,
      'AT^NOPE': 'ERROR',
      'AT^CMEE?': '+CME ERROR: 10',
    },
    login: { username: 'admin', password: WEB_PASSWORD, cookie: 'session=browser' },
  }).start();
  browser = await new Browser().start();
});

after(() => stopAll(browser, board, server));

test('register, then log out and back in; a wrong password shows the server text', async () => {
  const { page } = browser;
  token = await registerThroughPage(page, USER, PASSWORD);
  assert.ok(token && token.split('.').length === 3, 'the page keeps the token it was given');
  await assertOnlyTokenStored(browser, [PASSWORD]);
  await page.locator('#who', { hasText: USER }).waitFor();

  await page.getByRole('button', { name: 'Log out' }).click();
  const login = page.locator('[data-section=login]');
  await login.getByLabel('User name').fill(USER);
  await login.getByLabel('Password').fill('not-the-password');
  await login.getByRole('button', { name: 'Log in' }).click();
  await login.locator('[data-output=login].error', { hasText: 'Invalid password' }).waitFor();
  await browser.screenshot('login');

  await login.getByLabel('Password').fill(PASSWORD);
  await login.getByRole('button', { name: 'Log in' }).click();
  await page.locator('h1', { hasText: 'Dashboard' }).waitFor();
  token = await page.evaluate(() => localStorage.getItem('velmora.token'));
  const validated = await call('GET', '/api/auth/validate', { token });
  assert.equal(validated.status, 200);
});

test('add a device through the inventory page; a taken node id shows the server text', async () => {
  const { page } = browser;
  await page.locator('#nav a', { hasText: 'Devices' }).click();
  await page.locator('h1', { hasText: 'Devices' }).waitFor();
  await page.locator('[data-section=devices] .muted', { hasText: 'No devices yet.' }).waitFor();
  // The add form is a dialog over the list, not a card below it.
  const create = page.locator('dialog[data-section=create]');
  assert.equal(await create.isVisible(), false);
  await page.getByRole('button', { name: 'Add device…' }).click();
  await create.waitFor();
  const fill = async (values) => {
    for (const [label, value] of Object.entries(values)) await create.getByLabel(label, { exact: true }).fill(value);
  };
  await fill({ 'Node ID': 'roof-1', Name: 'Roof relay', Type: 'relay', 'IP address': BOARD_IP, Location: 'roof' });
  await create.getByLabel('Board type').selectOption('board_2.0_mesh');
  await create.getByRole('button', { name: 'Add device' }).click();
  // Added, and checked at once: the board at the address answers.
  await create.locator('[data-output=create].ok', { hasText: `Device created successfully: Roof relay (ID 1); ${BOARD_IP} is Online.` }).waitFor();
  // The form is emptied for the next device, with its defaults back.
  assert.equal(await create.getByLabel('Type', { exact: true }).inputValue(), 'radio');
  assert.equal(await create.getByLabel('Node ID', { exact: true }).inputValue(), '');
  const row = page.locator('[data-section=devices] tbody tr', { hasText: 'roof-1' });
  await row.waitFor();
  assert.match(await row.innerText(), /board_2\.0_mesh[\s\S]*127\.0\.0\.21[\s\S]*Online/);
  await row.locator('.badge-online', { hasText: 'Online' }).waitFor();
  await page.locator('[data-box=stats]', { hasText: '1 device:' }).waitFor();

  await fill({ 'Node ID': 'roof-1', Name: 'Second', Type: 'relay' });
  await create.getByRole('button', { name: 'Add device' }).click();
  // Without an address the page asks first; the server refuses the node ID.
  await create.locator('[data-output=create].warn', { hasText: 'No IP address' }).waitFor();
  await create.getByRole('button', { name: 'Add anyway' }).click();
  await create.locator('[data-output=create].error', { hasText: 'Node ID already exists' }).waitFor();
  await browser.screenshot('devices-add-dialog');
  await create.getByRole('button', { name: 'Close' }).click();
  assert.equal(await create.isVisible(), false);

  // A second device with nothing at its address, for the refusals below.
  const absent = await call('POST', '/api/devices', { token, body: { node_id: 'gone-1', name: 'Gone', type: 'relay', board_type: 'board_2.0_mesh', ip: ABSENT_IP } });
  assert.equal(absent.status, 200, JSON.stringify(absent.data));
  assert.equal((await call('PUT', `/api/devices/${absent.data.device.ID}/status`, { token, body: { status: 'Online' } })).status, 200);

  const listed = await call('GET', '/api/devices', { token });
  assert.deepEqual(listed.data.devices.map((d) => [d.node_id, d.ip]), [['roof-1', BOARD_IP], ['gone-1', ABSENT_IP]]);
});

test('send AT commands by text and by catalogue name and see the board reply', async () => {
  const { page } = browser;
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('[data-section=devices] tbody tr', { hasText: 'gone-1' }).waitFor();
  await page.locator('[data-section=devices] tbody tr a', { hasText: 'Roof relay' }).click();
  await page.locator('h1', { hasText: 'Roof relay (roof-1)' }).waitFor();

  // Sync refuses an Offline device; the operator marks it Online first.
  const status = page.locator('[data-section=status]');
  await status.getByLabel('Status text').fill('Online');
  await status.getByRole('button', { name: 'Set status' }).click();
  await status.locator('[data-output=status].ok', { hasText: 'Device status updated successfully' }).waitFor();

  await page.getByRole('tab', { name: 'AT console' }).click();
  const raw = page.locator('[data-section=at]');
  await raw.getByLabel('AT command').fill('AT^DGMR?');
  await raw.getByRole('button', { name: 'Send' }).click();
  await raw.locator('[data-output=at].ok', { hasText: 'AT command sent successfully: ^DGMR: "V2.5.1"' }).waitFor();
  const transcript = page.locator('[data-box=transcript]');
  await transcript.locator('.reply', { hasText: 'V2.5.1' }).waitFor();

  const named = page.locator('[data-section=at-command]');
  await named.locator('[data-output=commands]', { hasText: 'commands in the board' }).waitFor();
  await named.getByLabel('Command').selectOption('get_device_info');
  await named.locator('[data-box=command-description]', { hasText: 'AT^DGMR?' }).waitFor();
  await named.getByRole('button', { name: 'Send command' }).click();
  await named.locator('[data-output=at-command].ok', { hasText: 'AT command sent successfully' }).waitFor();
  assert.equal(await transcript.locator('.reply', { hasText: 'V2.5.1' }).count(), 2);

  // A text that is no AT command comes back with the server's refusal.
  await raw.getByLabel('AT command').fill('HELLO');
  await raw.getByRole('button', { name: 'Send' }).click();
  await raw.locator('[data-output=at].error', { hasText: 'invalid AT command format' }).waitFor();

  // The server relays the device's refusals with its success message; the page shows refusals.
  for (const [command, words] of [['AT^NOPE', 'The device refused (ERROR): ERROR'], ['AT^CMEE?', 'The device refused (+CME ERROR): +CME ERROR: 10']]) {
    await raw.getByLabel('AT command').fill(command);
    await raw.getByRole('button', { name: 'Send' }).click();
    await raw.locator('[data-output=at].error', { hasText: words }).waitFor();
    assert.equal(await raw.locator('[data-output=at].ok').count(), 0, `${command} is no success`);
    await transcript.locator('.failed', { hasText: words.split(': ').pop() }).last().waitFor();
  }
  // The access key a board reports is masked in the reply shown.
  await raw.getByLabel('AT command').fill('AT^DAPI?');
  await raw.getByRole('button', { name: 'Send' }).click();
  await raw.locator('[data-output=at].ok', { hasText: '^DAPI: ••••••••' }).waitFor();
  assert.ok(!(await page.locator('body').innerText()).includes(ACCESS_KEY), 'the access key is in the page text');
  // The catalogue fold-out lists the board's commands.
  await named.locator('summary', { hasText: 'Catalogue' }).click();
  await named.locator('[data-box=catalogue] tbody tr', { hasText: 'get_device_info' }).waitFor();
  await browser.screenshot('device-at-console');
});

test('a full sync runs category by category, shows n of 8 and can be cancelled; the device waits meanwhile', async () => {
  const { page } = browser;
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const sync = page.locator('[data-section=sync]');
  const syncButton = sync.getByRole('button', { name: 'Sync everything' });
  // The second category is held back until the test lets it go.
  const { asked, release, reached } = await holdSyncAt(page, 'wireless');
  await syncButton.click();
  await reached;
  await sync.locator('[data-box=sync-step]', { hasText: '2 of 8: Wireless' }).waitFor();
  assert.equal(await syncButton.isDisabled(), true);
  assert.equal(await syncButton.getAttribute('aria-busy'), 'true');
  // The device's other controls wait, on this tab and on the others; tabs stay usable.
  assert.equal(await sync.getByRole('button', { name: 'Sync this category' }).isDisabled(), true);
  await page.getByRole('tab', { name: 'Control' }).click();
  assert.equal(await page.getByRole('button', { name: 'Reboot the device' }).isDisabled(), true);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await sync.getByRole('button', { name: 'Cancel' }).click();
  await sync.getByRole('button', { name: /Cancelling after this category/ }).waitFor();
  release();
  await sync.locator('[data-box=sync-step]', { hasText: 'Cancelled after 2 of 8' }).waitFor();
  await sync.locator('[data-output=sync].warn', { hasText: 'Cancelled after 2 of 8 categories' }).waitFor();
  assert.deepEqual(asked, ['system', 'wireless'], 'nothing is asked after the category in flight');
  assert.equal(await syncButton.isDisabled(), false, 'the button is free again after the sync');
  assert.equal(await syncButton.getAttribute('aria-busy'), null);
  await page.getByRole('tab', { name: 'Control' }).click();
  assert.equal(await page.getByRole('button', { name: 'Reboot the device' }).isDisabled(), false);
  await page.getByRole('tab', { name: 'Configuration' }).click();

  // The whole sync: all eight categories, every command answered by the board.
  asked.length = 0;
  await syncButton.click();
  await sync.locator('[data-box=sync-step]', { hasText: '8 of 8 done' }).waitFor();
  await page.unroute('**/api/devices/*/sync-config/*');
  assert.deepEqual(asked, ['system', 'wireless', 'security', 'network_settings', 'up_down', 'debug', 'device_type', 'uart']);
  await sync.locator('[data-output=sync].ok', { hasText: /^Read 8 categories: (\d+) of \1 commands answered$/ }).waitFor();
  const keyRow = sync.locator('[data-box=sync] tbody tr', { hasText: 'Security' }).filter({ hasText: 'get_access_password' });
  await keyRow.waitFor();
  assert.ok(!(await sync.innerText()).includes(ACCESS_KEY), 'the sync results show the access key');
  const toggles = keyRow.locator('.secret-box button');
  const count = await toggles.count();
  for (let i = 0; i < count; i += 1) await toggles.nth(i).click();
  await keyRow.locator('.secret', { hasText: ACCESS_KEY }).first().waitFor();
  for (let i = 0; i < count; i += 1) await toggles.nth(i).click();
  assert.ok(!(await sync.innerText()).includes(ACCESS_KEY));
  await browser.screenshot('device-configuration-sync');
});

test('categories are forms; secrets stay dots until revealed', async () => {
  const { page } = browser;
  await page.locator('[data-box=categories] button', { hasText: /^System$/ }).click();
  const category = page.locator('[data-section=category][data-category=system]');
  const version = category.getByLabel('Firmware version');
  await version.waitFor();
  assert.match(await version.inputValue(), /V2\.5\.1/);
  await category.locator('input[name=timezone]').fill('Europe/Paris');
  await category.getByRole('button', { name: 'Save' }).click();
  // After the sync the server shows the board's readings, not the stored System settings: a save, which replaces all of them, waits for them all.
  await category.locator('[data-output=category].error', { hasText: 'Nothing was stored: a System save replaces every stored System setting' }).waitFor();

  // The access key read from the board: a password field with a Show button.
  await page.locator('[data-box=categories] button', { hasText: /^Security$/ }).click();
  const security = page.locator('[data-section=category][data-category=security]');
  const secretInput = security.locator('input[name=access_password]');
  await secretInput.waitFor();
  assert.equal(await secretInput.inputValue(), ACCESS_KEY);

  // Every category opens as a form and reloads.
  for (const [label, name] of [['Wireless', 'wireless'], ['Network', 'net_setting'], ['Up/down link', 'up_down'], ['Debug', 'debug'], ['Device type', 'device_type']]) {
    await page.locator('[data-box=categories] button', { hasText: new RegExp(`^${label.replace('/', '\\/')}$`) }).click();
    const form = page.locator(`[data-section=category][data-category=${name}]`);
    await form.locator('label').first().waitFor();
    await form.getByRole('button', { name: 'Reload' }).click();
    await form.locator('label').first().waitFor();
    assert.doesNotMatch(await form.innerText(), /created_at|device_id|CreatedAt/);
  }

  // UART is read-only: no save, and values the board never gave are marked as defaults.
  await page.locator('[data-box=categories] button', { hasText: /^UART$/ }).click();
  const uart = page.locator('[data-section=category][data-category=uart]');
  await uart.locator('.muted', { hasText: 'read-only' }).waitFor();
  assert.equal(await uart.getByRole('button', { name: 'Save' }).count(), 0);
  await uart.getByLabel(/UART 0 baud rate/).waitFor();

  await page.locator('[data-section=config-overview]').getByRole('button', { name: 'Show' }).click();
  const overview = page.locator('[data-box=config-overview] > *').first();
  await overview.waitFor();
  const stored = (await call('GET', `/api/devices/${new URL(page.url()).hash.split('/').pop()}/config/overview`, { token })).data;
  for (const name of Object.keys(stored)) await page.locator('[data-box=config-overview] h3', { hasText: { system: 'System', security: 'Security' }[name] || name }).first().waitFor();
  const text = await page.locator('body').innerText();
  assert.ok(!text.includes(ACCESS_KEY), 'the access key is in the page text');
  await browser.screenshot('device-configuration');

  // A full sync through the one-call route (as other clients make it) stores
  // the configuration text with the key in it: dots until revealed.
  const deviceId = Number(new URL(page.url()).hash.split('/').pop());
  const full = await call('POST', `/api/devices/${deviceId}/sync-config`, { token });
  assert.equal(full.status, 200, JSON.stringify(full.data));
  assert.ok((await call('GET', `/api/devices/${deviceId}`, { token })).data.device.config.includes(ACCESS_KEY));
  await page.goto(page.url().replace(/\/?#/, `/?again=1#`));
  await page.locator('[data-box=details] [data-key=config]').waitFor();
  assert.ok(!(await page.locator('body').innerText()).includes(ACCESS_KEY), 'the stored configuration shows the key');
  await page.locator('[data-box=details] [data-key=config]').getByRole('button', { name: 'Reveal' }).click();
  await page.locator('[data-box=details] [data-key=config] .secret', { hasText: ACCESS_KEY }).waitFor();
  await page.locator('[data-box=details] [data-key=config]').getByRole('button', { name: 'Hide' }).click();
  assert.ok(!(await page.locator('body').innerText()).includes(ACCESS_KEY));
});

test('a sync of a device with nothing at its address shows as a refusal', async () => {
  const { page } = browser;
  const listed = await call('GET', '/api/devices', { token });
  const gone = listed.data.devices.find((d) => d.node_id === 'gone-1');
  await page.goto(`${BASE_URL}/#/devices/${gone.ID}`);
  await page.locator('h1', { hasText: 'Gone (gone-1)' }).waitFor();
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const sync = page.locator('[data-section=sync]');
  await sync.getByRole('button', { name: 'Sync this category' }).click();
  await sync.locator('[data-output=sync].error', { hasText: /The device did not answer — .*: 0 of \d+ commands answered/ }).waitFor();
  assert.equal(await sync.locator('[data-output=sync].ok').count(), 0);
  await sync.locator('[data-box=sync] .badge', { hasText: 'no answer' }).first().waitFor();
  await browser.screenshot('device-sync-refused');
  await page.goBack();
});

test('device login and key; refusals show the server text and no secret is kept', async () => {
  const { page } = browser;
  await page.getByRole('tab', { name: 'Control' }).click();
  const login = page.locator('[data-section=device-login]');
  await login.getByLabel('User name').fill('admin');
  await login.getByLabel('Password').fill('wrong');
  await login.getByRole('button', { name: 'Log in' }).click();
  await login.locator('[data-output=device-login].error').waitFor();
  await login.getByLabel('User name').fill('admin');
  await login.getByLabel('Password').fill(WEB_PASSWORD);
  await login.getByRole('button', { name: 'Log in' }).click();
  await login.locator('[data-output=device-login].ok', { hasText: 'Device logged in successfully' }).waitFor();
  assert.equal(await login.getByLabel('Password').inputValue(), '', 'the password field is emptied');

  const key = page.locator('[data-section=key]');
  await key.getByLabel('New key').fill('abc');
  await key.getByRole('button', { name: 'Set key' }).click();
  await key.locator('[data-output=key].error', { hasText: 'Key length must be even' }).waitFor();
  await key.getByLabel('New key').fill(KEY);
  await key.getByRole('button', { name: 'Set key' }).click();
  await key.locator('[data-output=key].ok', { hasText: 'Key updated successfully' }).waitFor();
  assert.equal(await key.getByLabel('New key').inputValue(), '');
  await browser.screenshot('device-control');

  await page.getByRole('tab', { name: 'Overview' }).click();
  await page.locator('[data-section=logs] td', { hasText: 'configuration synchronized from board' }).first().waitFor();
  await assertOnlyTokenStored(browser, [PASSWORD, WEB_PASSWORD, KEY, ACCESS_KEY]);
});

test('a refused token opens a log-in over the page with the server text; the page stays', async () => {
  const { page } = browser;
  await page.evaluate(() => localStorage.setItem('velmora.token', 'not.a.token'));
  await page.goto(`${BASE_URL}/#/devices`);
  const dialog = page.locator('dialog[data-section=relogin]');
  await dialog.locator('[data-box=relogin-reason]', { hasText: 'Invalid token' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.token')), null);
  assert.equal(new URL(page.url()).hash, '#/devices');
  await page.locator('h1', { hasText: 'Devices' }).waitFor();
  await dialog.getByLabel('User name').fill(USER);
  await dialog.getByLabel('Password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Log in' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('[data-section=devices] tbody tr', { hasText: 'roof-1' }).waitFor();
  token = await page.evaluate(() => localStorage.getItem('velmora.token'));
});

test('no unknown route, no request beyond the server, no secret on the console', () => {
  assert.ok(browser.apiCalls.length > 10);
  assertCleanRun(browser, [PASSWORD, WEB_PASSWORD, KEY, ACCESS_KEY, token]);
});
