// The operator's main road in headless Chromium against the real server and a
// fake board: register, log in, add a device, talk to it, sync and read its
// configuration, device login and key, and a refused token.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, FakeBoard, Server, call, registerThroughPage } from './lib/harness.mjs';
import { assertCleanRun, assertOnlyTokenStored } from './lib/checks.mjs';

const USER = 'operator';
const PASSWORD = 'operator-pass-1';
const BOARD_IP = '127.0.0.21';
const WEB_PASSWORD = 'web-pass-7';
const KEY = '00112233445566778899aabbccddeeff';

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
    },
    login: { username: 'admin', password: WEB_PASSWORD, cookie: 'session=browser' },
  }).start();
  browser = await new Browser().start();
});

after(async () => {
  await browser?.stop();
  await board?.stop();
  await server?.stop();
});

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
  await page.locator('h1', { hasText: 'Devices' }).waitFor();
  token = await page.evaluate(() => localStorage.getItem('velmora.token'));
  const validated = await call('GET', '/api/auth/validate', { token });
  assert.equal(validated.status, 200);
});

test('add a device through the inventory page; a taken node id shows the server text', async () => {
  const { page } = browser;
  const create = page.locator('[data-section=create]');
  const fill = async (values) => {
    for (const [label, value] of Object.entries(values)) await create.getByLabel(label, { exact: true }).fill(value);
  };
  await fill({ 'Node ID': 'roof-1', Name: 'Roof relay', Type: 'relay', 'IP address': BOARD_IP, Location: 'roof' });
  await create.getByLabel('Board type').selectOption('board_2.0_mesh');
  await create.getByRole('button', { name: 'Add device' }).click();
  await create.locator('[data-output=create].ok', { hasText: 'Device created successfully: Roof relay' }).waitFor();
  const row = page.locator('[data-section=devices] tbody tr', { hasText: 'roof-1' });
  await row.waitFor();
  assert.match(await row.innerText(), /board_2\.0_mesh[\s\S]*127\.0\.0\.21[\s\S]*Offline/);
  await page.locator('[data-section=stats] td', { hasText: '1' }).first().waitFor();

  await fill({ 'Node ID': 'roof-1', Name: 'Second', Type: 'relay' });
  await create.getByRole('button', { name: 'Add device' }).click();
  await create.locator('[data-output=create].error', { hasText: 'Node ID already exists' }).waitFor();
  await browser.screenshot('devices');

  const listed = await call('GET', '/api/devices', { token });
  assert.equal(listed.data.devices.length, 1);
  assert.equal(listed.data.devices[0].ip, BOARD_IP);
});

test('send AT commands by text and by catalogue name and see the board reply', async () => {
  const { page } = browser;
  await page.locator('[data-section=devices] a', { hasText: /^\d+$/ }).first().click();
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
  await raw.locator('[data-output=at].ok', { hasText: 'AT command sent successfully' }).waitFor();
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
  await browser.screenshot('device-at-console');
});

test('sync the configuration, open a category, save it', async () => {
  const { page } = browser;
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const sync = page.locator('[data-section=sync]');
  const syncButton = sync.getByRole('button', { name: 'Sync everything' });
  // Hold the server's reply back to see the busy state while the sync runs.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/devices/*/sync-config', async (route) => {
    const reply = await route.fetch();
    await held;
    await route.fulfill({ response: reply });
  });
  await syncButton.click();
  await sync.locator('[data-output=sync].busy', { hasText: 'Reading every setting from the device' }).waitFor();
  assert.equal(await syncButton.isDisabled(), true);
  assert.equal(await syncButton.getAttribute('aria-busy'), 'true');
  // The page stays live meanwhile: another tab's controls answer.
  await page.locator('[data-box=categories] button', { hasText: /^debug$/ }).click();
  await page.locator('[data-section=category][data-category=debug]').waitFor();
  release();
  await sync.locator('[data-output=sync].ok', { hasText: 'Device configuration synchronized successfully' }).waitFor();
  await page.unroute('**/api/devices/*/sync-config');
  assert.equal(await syncButton.isDisabled(), false, 'the button is free again after the sync');
  assert.equal(await syncButton.getAttribute('aria-busy'), null);
  assert.match(await sync.locator('[data-output=sync]').innerText(), /\(\d+\/\d+ commands answered\)/);

  await page.locator('[data-box=categories] button', { hasText: /^system$/ }).click();
  const category = page.locator('[data-section=category][data-category=system]');
  const version = category.locator('input[data-key=device_version]');
  await version.waitFor();
  assert.match(await version.inputValue(), /V2\.5\.1/);
  await browser.screenshot('device-configuration');

  await category.getByRole('button', { name: 'Save' }).click();
  await category.locator('[data-output=category].ok', { hasText: 'System configuration updated successfully' }).waitFor();

  // UART is read-only: the page offers no save, and reading it shows the view or the server's refusal.
  await page.locator('[data-box=categories] button', { hasText: /^uart$/ }).click();
  const uart = page.locator('[data-section=category][data-category=uart]');
  await uart.locator('.muted', { hasText: 'read-only' }).waitFor();
  assert.equal(await uart.getByRole('button', { name: 'Save' }).count(), 0);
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
  await page.locator('[data-section=logs] td', { hasText: 'Device configuration synchronized from board' }).waitFor();
  await assertOnlyTokenStored(browser, [PASSWORD, WEB_PASSWORD, KEY]);
});

test('a refused token returns to the login page with the server text', async () => {
  const { page } = browser;
  await page.evaluate(() => localStorage.setItem('velmora.token', 'not.a.token'));
  await page.goto(`${BASE_URL}/#/devices`);
  const login = page.locator('[data-section=login]');
  await login.locator('[data-output=login].error', { hasText: 'Invalid token' }).waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('velmora.token')), null);
  assert.equal(await page.locator('#top').isHidden(), true);
});

test('no unknown route, no request beyond the server, no secret on the console', () => {
  assert.ok(browser.apiCalls.length > 10);
  assertCleanRun(browser, [PASSWORD, WEB_PASSWORD, KEY, token]);
});
