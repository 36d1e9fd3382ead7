// An expired login: the page and what the operator entered stay, the page
// says the login expired, and once logged in again the operator is where
// they were (also after a reload, which keeps only the token in storage).
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { after, before, test } from 'node:test';
import { BASE_URL, call, startSignedIn, stopAll } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow, assertOnlyTokenStored } from './lib/checks.mjs';

const USER = 'session';
const PASSWORD = 'session-pass-5';
// The signing key the harness starts the server with.
const SIGNING_KEY = 'browser-test-signing-key';
let server;
let browser;
let token;

before(async () => {
  ({ server, browser, token } = await startSignedIn(USER, PASSWORD, '#/profile'));
});

after(() => stopAll(browser, server));

const base64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');

// A token of this user, signed with the server's key, that expired a minute ago.
function expiredToken() {
  const { user_id: userId } = JSON.parse(Buffer.from(token.split('.')[1], 'base64url').toString());
  const head = `${base64url({ alg: 'HS256', typ: 'JWT' })}.${base64url({ exp: Math.floor(Date.now() / 1000) - 60, user_id: userId, username: USER })}`;
  return `${head}.${createHmac('sha256', SIGNING_KEY).update(head).digest('base64url')}`;
}

async function expireLogin() {
  const stale = expiredToken();
  assert.equal((await call('GET', '/api/auth/validate', { token: stale })).status, 401);
  await browser.page.evaluate((value) => localStorage.setItem('velmora.token', value), stale);
}

async function logInThroughDialog() {
  const dialog = browser.page.locator('dialog[data-section=relogin]');
  await dialog.getByLabel('User name').fill(USER);
  await dialog.getByLabel('Password').fill(PASSWORD);
  await dialog.getByRole('button', { name: 'Log in' }).click();
  await dialog.waitFor({ state: 'detached' });
}

test('a save under an expired login keeps the edit and the page, and is done after logging in again', async () => {
  const { page } = browser;
  await page.locator('h1', { hasText: 'Profile' }).waitFor();
  const form = page.locator('#profile-form');
  await form.getByLabel('Full name').waitFor();
  await form.getByLabel('Full name').fill('Ada Operator');
  await form.getByLabel('Phone').fill('+1 555 0101');
  await expireLogin();
  await form.getByRole('button', { name: 'Save profile' }).click();

  const dialog = page.locator('dialog[data-section=relogin]');
  await dialog.waitFor();
  assertFitsWindow('relogin-dialog', await browser.screenshotWidths('relogin-dialog'));
  const reason = await dialog.locator('[data-box=relogin-reason]').innerText();
  assert.match(reason, /no longer accepts your login/);
  assert.match(reason, /Invalid token/);
  assert.match(await dialog.locator('h2').innerText(), /login has expired/);
  // Underneath, the page and the edit are as the operator left them.
  assert.equal(new URL(page.url()).hash, '#/profile');
  assert.equal(await form.getByLabel('Full name').inputValue(), 'Ada Operator');
  assert.equal(await page.locator('[data-section=login]').count(), 0, 'no log-in page replaced the profile');
  // Escape does not drop the dialog and leave a page that cannot work.
  await page.keyboard.press('Escape');
  assert.equal(await dialog.isVisible(), true);

  await logInThroughDialog();
  await page.locator('[data-output=profile].ok', { hasText: 'Profile saved' }).waitFor();
  assert.equal(new URL(page.url()).hash, '#/profile');
  const fresh = await page.evaluate(() => localStorage.getItem('velmora.token'));
  const profile = await call('GET', '/api/user/profile', { token: fresh });
  assert.equal(profile.data.fullName, 'Ada Operator');
  assert.equal(profile.data.phone, '+1 555 0101');
  await assertOnlyTokenStored(browser, [PASSWORD]);
  token = fresh;
});

test('the menu: one link per page of the route table, each opening its page and marked while it is shown', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/#/dashboard`);
  const links = page.locator('#nav a');
  await links.first().waitFor();
  const menu = await links.evaluateAll((nodes) => nodes.map((node) => [node.textContent, node.getAttribute('href')]));
  assert.deepEqual(menu.map(([text]) => text), ['Dashboard', 'Devices', 'Topology', 'Monitoring', 'Alarms', 'Nodes', 'Groups', 'FPGA', 'Profile']);
  const headings = { Dashboard: 'Dashboard', Devices: 'Devices', Topology: 'Topology', Monitoring: 'Monitoring', Alarms: 'Alarms', Nodes: 'Nodes', Groups: 'Groups', FPGA: 'FPGA boards', Profile: 'Profile' };
  for (const [text, href] of menu) {
    await page.locator('#nav a', { hasText: text }).click();
    await page.locator('h1', { hasText: headings[text] }).first().waitFor();
    assert.equal(new URL(page.url()).hash.split('?')[0], href);
    assert.deepEqual(await page.locator('#nav a.active').allInnerTexts(), [text]);
    // Every page at both widths, in one place.
    assertFitsWindow(`page-${href.slice(2)}`, await browser.screenshotWidths(`page-${href.slice(2)}`));
  }
  const created = await call('POST', '/api/devices', { token, body: { node_id: 'shot-1', name: 'Shot mast', type: 'relay', board_type: 'board_2.0_mesh', ip: '127.0.0.91' } });
  assert.equal(created.status, 200);
  await page.goto(`${BASE_URL}/#/devices/${created.data.device.ID}`);
  await page.locator('h1', { hasText: 'Shot mast (shot-1)' }).waitFor();
  assertFitsWindow('page-device', await browser.screenshotWidths('page-device'));
  // The menu has no copy in the page's own markup: the route table alone makes it.
  const html = await (await fetch(`${BASE_URL}/`)).text();
  assert.doesNotMatch(html, /data-page|href="#\//);
});

test('a reload under an expired login returns to the page the operator was on', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/#/groups`);
  await page.locator('h1', { hasText: 'Groups' }).waitFor();
  await expireLogin();
  await page.reload();
  // The page asks the server, which refuses: a log-in over the same page.
  await page.locator('dialog[data-section=relogin]').waitFor();
  await logInThroughDialog();
  await page.locator('h1', { hasText: 'Groups' }).waitFor();
  assert.equal(new URL(page.url()).hash, '#/groups');

  // Logged out, the address keeps the page asked for, which opens after the log-in.
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.locator('[data-section=login]').waitFor();
  await page.goto(`${BASE_URL}/#/alarms`);
  const login = page.locator('[data-section=login]');
  await login.waitFor();
  assertFitsWindow('page-login', await browser.screenshotWidths('page-login'));
  await login.getByLabel('User name').fill(USER);
  await login.getByLabel('Password').fill(PASSWORD);
  await login.getByRole('button', { name: 'Log in' }).click();
  await page.locator('h1', { hasText: 'Alarms' }).waitFor();
  assert.equal(new URL(page.url()).hash, '#/alarms');
  assertCleanRun(browser, [PASSWORD]);
});
