// The dashboard over a fleet: its pace is stated on the page, stays below
// 50 requests in every second, and stops while the tab is hidden; its
// "All devices" link opens the whole list, not the last search.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, Server, signIn } from './lib/harness.mjs';
import { assertCleanRun } from './lib/checks.mjs';

// Enough devices that a pass over their alerts lasts well beyond the test's looks.
const COUNT = 1500;
const SEED = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT})
INSERT INTO devices (node_id, name, type, board_type, ip, status, last_seen, created_at, updated_at)
SELECT printf('pace-%04d', i), printf('paced %d', i), 'radio', 'board_1.0_star', printf('127.3.%d.%d', i / 250, 1 + i % 250),
       'Offline', '0001-01-01 00:00:00+00:00', '2026-12-16 10:00:00+00:00', '2026-12-16 10:00:00+00:00'
FROM n;`;
let server;
let browser;
let token;

before(async () => {
  server = await new Server({ seed: SEED }).start();
  browser = await new Browser().start();
  browser.page.setDefaultTimeout(60000);
  token = await signIn(browser.page, 'pace', 'pace-pass-12', '#/dashboard');
});

after(async () => {
  await browser?.stop();
  await server?.stop();
});

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The most requests asked for in any one second between `from` and `to`.
function busiestSecond(from, to) {
  const times = browser.apiCalls.map((c) => c.at).filter((at) => at >= from && at <= to).sort((a, b) => a - b);
  let most = 0;
  for (let first = 0, last = 0; last < times.length; last += 1) {
    while (times[last] - times[first] >= 1000) first += 1;
    most = Math.max(most, last - first + 1);
  }
  return { most, total: times.length };
}

async function setHidden(page, hidden) {
  await page.evaluate((value) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

test('the pace is stated, at most 50 requests a second, and nothing is asked while the tab is hidden', async () => {
  const { page } = browser;
  const note = page.locator('[data-box=feed-note]');
  await note.filter({ hasText: 'This pass: alerts of' }).waitFor();
  const from = Date.now();
  await delay(5000);
  const shown = busiestSecond(from, Date.now());
  assert.ok(shown.most <= 50, `${shown.most} requests in one second`);
  assert.ok(shown.total >= 50, `the pass went on (${shown.total} requests in 5 s)`);
  assert.match(await note.innerText(), /at most 40 requests a second, none while this tab is hidden/);
  assert.match(await page.locator('[data-box=refreshed]').innerText(), /refreshes every 30 s while this tab is shown/);

  await setHidden(page, true);
  // Requests already on their way finish; none starts after.
  const hiddenAt = Date.now();
  const readBefore = Number(await note.getAttribute('data-read'));
  await delay(4000);
  const whileHidden = browser.apiCalls.filter((c) => c.at > hiddenAt + 200);
  assert.deepEqual(whileHidden, [], 'requests while the tab was hidden');
  assert.ok(Number(await note.getAttribute('data-read')) - readBefore <= 6);

  await setHidden(page, false);
  const shownAgain = Date.now();
  await delay(3000);
  const resumed = busiestSecond(shownAgain, Date.now());
  assert.ok(resumed.total >= 30, `the pass goes on once shown (${resumed.total} requests)`);
  assert.ok(resumed.most <= 50, `${resumed.most} requests in one second`);
  assert.ok(Number(await note.getAttribute('data-read')) > readBefore + 6);
});

test('"All devices →" opens every device, not the last search', async () => {
  const { page } = browser;
  await page.goto(`${BASE_URL}/?search=1#/devices`);
  await page.getByLabel('Search').fill('paced 14');
  await page.locator('[data-box=match-count]', { hasText: `of ${COUNT} devices match` }).waitFor();
  await page.locator('#nav a', { hasText: 'Dashboard' }).click();
  await page.locator('h1', { hasText: 'Dashboard' }).waitFor();
  await page.getByRole('link', { name: 'All devices →' }).click();
  await page.locator('[data-box=match-count]', { hasText: `${COUNT} devices` }).waitFor();
  assert.equal(await page.locator('[data-box=match-count]').innerText(), `${COUNT} devices`);
  assert.equal(await page.getByLabel('Search').inputValue(), '');
  assert.equal(new URL(page.url()).hash, '#/devices');
  // The menu's link still brings back the view the operator left.
  await page.getByLabel('Search').fill('paced 14');
  await page.locator('#nav a', { hasText: 'Dashboard' }).click();
  await page.locator('#nav a', { hasText: 'Devices' }).click();
  await page.locator('[data-box=match-count]', { hasText: `of ${COUNT} devices match` }).waitFor();
  assertCleanRun(browser, ['pace-pass-12', token]);
});
