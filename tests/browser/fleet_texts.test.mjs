// Texts an operator reads: counts in the number they take ("1 alert",
// "1 neighbour"), and the avatar as a picture, not as its file name.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, call, startSignedIn, stopAll } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow } from './lib/checks.mjs';

let server;
let browser;
let token;
const ids = {};

before(async () => {
  ({ server, browser, token } = await startSignedIn('reader', 'reader-pass-17', '#/login'));
  for (const [nodeId, ip] of [['hill', '127.0.0.81'], ['vale', '127.0.0.82']]) {
    const created = await call('POST', '/api/devices', { token, body: { node_id: nodeId, name: `Mast ${nodeId}`, type: 'relay', board_type: 'board_2.0_mesh', ip } });
    assert.equal(created.status, 200);
    ids[nodeId] = created.data.device.ID;
    assert.equal((await call('PUT', `/api/devices/${ids[nodeId]}/status`, { token, body: { status: 'Online' } })).status, 200);
  }
  assert.equal((await call('POST', `/api/devices/${ids.hill}/links`, { token, body: { neighbors: ['vale'] } })).status, 200);
  // One active alert, on the first device.
  await server.query(`INSERT INTO monitor_alerts (device_id, type, level, message, value, threshold, status, created_at, updated_at)
VALUES (${ids.hill}, 'high_cpu', 'warning', 'CPU usage is high', 95, 90, 'active', strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'), strftime('%Y-%m-%d %H:%M:%S+00:00', 'now'));`);
});

after(() => stopAll(browser, server));

test('one alert, one device, one neighbour are counted in the singular', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?t=1#/dashboard`);
  await page.locator('[data-box=alert-counts]', { hasText: '1 active alert on 1 device:' }).waitFor();

  await page.goto(`${BASE_URL}/?t=2#/alarms`);
  const alerts = page.locator('[data-section=device-alerts]');
  await alerts.getByLabel('Find the device').fill('hill');
  await alerts.getByRole('button', { name: 'Show alerts: Mast hill' }).click();
  await alerts.locator('[data-output=device-alerts]', { hasText: /^1 alert$/ }).waitFor();

  await page.goto(`${BASE_URL}/?t=3#/topology`);
  const find = page.locator('[data-box=find-device]');
  await page.locator('[data-section=topology] canvas').waitFor();
  await find.getByLabel('Find a device').fill('Mast vale');
  await find.getByRole('button', { name: 'Find' }).click();
  await page.locator('[data-output=find-device].ok', { hasText: 'is in the middle, ringed with its 1 neighbour.' }).waitFor();
});

test('the profile shows the avatar picture uploaded, not its file name', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?t=4#/profile`);
  const profile = page.locator('[data-section=profile]');
  // No picture yet: the user's initials stand in.
  await profile.locator('[data-box=avatar-picture] .avatar-initials', { hasText: 'R' }).waitFor();
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  const avatar = page.locator('[data-section=avatar]');
  await avatar.locator('input[type=file]').setInputFiles({ name: 'portrait.png', mimeType: 'image/png', buffer: png });
  await avatar.getByRole('button', { name: 'Upload avatar' }).click();
  await avatar.locator('[data-output=avatar].ok', { hasText: 'Avatar saved' }).waitFor();
  const picture = profile.locator('[data-box=avatar-picture] img');
  await picture.waitFor();
  assert.equal(await picture.evaluate((img) => img.complete && img.naturalWidth), 1);
  assert.doesNotMatch(await profile.innerText(), /portrait\.png/);
  assert.equal((await call('GET', '/api/user/profile', { token })).data.avatar, 'portrait.png');
  assertFitsWindow('profile-avatar', await browser.screenshotWidths('profile-avatar'));
  // A new visit has no picture to show (the server keeps none) and says so.
  await page.reload();
  await profile.locator('[data-box=avatar-picture] figcaption', { hasText: 'keeps only the name of the picture' }).waitFor();
  assert.doesNotMatch(await profile.innerText(), /portrait\.png/);
  assertCleanRun(browser, ['reader-pass-17', token]);
});
