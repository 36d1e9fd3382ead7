// Syncs that stay honest across reloads and say what they wait for: the page
// tells what leaving does, asks before a reload ends a sync, and after the
// reload shows that the board may still be busy with the category in flight
// until the server has finished it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Browser, Server, call, holdSyncAt, signIn, stopAll } from './lib/harness.mjs';
import { RecordingBoard, addOnlineBoard, openPage } from './lib/device_helpers.mjs';
import { assertCleanRun } from './lib/checks.mjs';

const PASSWORD = 'sync-pass-1';
let server;
let browser;
let token;
let board;
const device = {};
const silent = {};

before(async () => {
  server = await new Server().start();
  board = await new RecordingBoard('127.0.0.81', { echo: true }).start();
  browser = await new Browser().start();
  token = await signIn(browser.page, 'syncs', PASSWORD, '#/devices');
  for (const [target, name, ip] of [[device, 'echo', '127.0.0.81'], [silent, 'silent', '127.0.0.83']]) {
    Object.assign(target, await addOnlineBoard(token, name, ip));
  }
});

after(() => stopAll(browser, board, server));

test('a sync says what leaving does, asks before a reload ends it, and after the reload shows the category the board may still be busy with', async () => {
  const { page } = browser;
  await openPage(page, `#/devices/${device.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const sync = page.locator('[data-section=sync]');
  assert.match(await sync.innerText(), /A reload or closing the tab ends it after the category being read \(the page asks first\); the server still finishes that category/);
  assert.doesNotMatch(await sync.innerText(), /Leaving the page does not stop it/);
  const { release, reached } = await holdSyncAt(page, 'wireless');
  await sync.getByRole('button', { name: 'Sync everything' }).click();
  await reached;
  // What the running sync waits for.
  await sync.locator('[data-output=sync]', { hasText: 'Reading Wireless from the device (2 of 8): the server sends its commands one by one and waits up to 30 s for each answer' }).waitFor();
  await sync.getByRole('button', { name: 'Cancel' }).click();
  await sync.locator('[data-output=sync]', { hasText: 'Cancelling: the server first finishes Wireless with the device' }).waitFor();
  // A reload or close is asked about while the sync runs.
  const asks = await page.evaluate(() => {
    const event = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(asks, true, 'a reload during the sync is not asked about');
  // Until the test lets go, the journal reads as it stood before the server
  // noted the end of Wireless, as while a slow board keeps the server busy.
  let journalHeld = true;
  const journal = (await call('GET', `/api/devices/${device.id}/logs?limit=-1`, { token })).data;
  const before = { ...journal, logs: journal.logs.filter((entry) => !(entry.type === 'config_sync' && /wireless/.test(entry.message))) };
  assert.ok(before.logs.length < journal.logs.length, 'the server noted the end of Wireless');
  await page.route('**/api/devices/*/logs*', (route) => (journalHeld ? route.fulfill({ json: before }) : route.continue()));
  const dialogs = [];
  page.once('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.accept(); });
  await page.reload();
  release();
  await page.unroute('**/api/devices/*/sync-config/*');
  assert.deepEqual(dialogs, ['beforeunload'], 'the reload was not asked about');

  // The reloaded page: the board may still be busy with Wireless; the device's controls wait.
  const notice = page.locator('[data-box=sync-notice]');
  await notice.waitFor();
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const state = await page.evaluate(() => ({
    notice: document.querySelector('[data-box=sync-notice]').innerText,
    reboot: [...document.querySelectorAll('button')].find((button) => button.textContent === 'Reboot the device').disabled,
  }));
  assert.match(state.notice, /was reading Wireless \(2 of 8\) when its page was reloaded or closed/);
  assert.equal(state.reboot, true, 'the controls are free while the board may be busy');
  await page.getByRole('tab', { name: 'Control' }).click();
  assert.equal(await page.getByRole('button', { name: 'Reboot the device' }).isDisabled(), true);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await browser.screenshot('device-sync-after-reload');
  // The server has finished Wireless (the journal says so): the page says it and frees the controls.
  journalHeld = false;
  await sync.locator('[data-output=sync]', { hasText: 'The server has finished reading Wireless' }).waitFor({ timeout: 60000 });
  assert.equal(await notice.isHidden(), true);
  await page.getByRole('tab', { name: 'Control' }).click();
  assert.equal(await page.getByRole('button', { name: 'Reboot the device' }).isDisabled(), false);

  // The same page opened in a new tab meanwhile tells nothing stale.
  const other = await browser.context.newPage();
  await other.goto(page.url());
  await other.getByRole('tab', { name: 'Configuration' }).click();
  assert.equal(await other.locator('[data-box=sync-notice]').isHidden(), true);
  await other.close();
  await page.unroute('**/api/devices/*/logs*');
});

test('a slow Save says what it waits for', async () => {
  const { page } = browser;
  await openPage(page, `#/devices/${silent.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await page.locator('[data-box=categories] button', { hasText: /^Up\/down link$/ }).click();
  const form = page.locator('[data-section=category][data-category=up_down]');
  await form.locator('select[name=setting]').selectOption('uplink');
  // Held in the browser, as a board that does not answer holds the server.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/api/devices/*/configs/up_down', async (route) => {
    if (route.request().method() !== 'PUT') return route.continue();
    await held;
    return route.continue();
  });
  await form.getByRole('button', { name: 'Save' }).click();
  await form.locator('[data-output=category]', { hasText: 'Storing on the server and sending AT^DTC=1 to the device: the server answers once the device has answered each command (up to 30 s each for a device that does not answer)' }).waitFor();
  release();
  await form.locator('[data-output=category].warn, [data-output=category].ok, [data-output=category].error').waitFor({ timeout: 120000 });
  await page.unroute('**/api/devices/*/configs/up_down');
});

test('no unknown route, no request beyond the server, no secret on the console', () => {
  assertCleanRun(browser, [PASSWORD, token]);
});
