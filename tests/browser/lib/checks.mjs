// Checks every browser test makes at its end.
import assert from 'node:assert/strict';
import { isRoute } from './routes.mjs';

// No page called a path the server has no route for, nothing left the
// server's origin, no script failed and no secret reached the console.
export function assertCleanRun(browser, secrets) {
  const unknown = browser.apiCalls.filter((callMade) => !isRoute(callMade.method, callMade.path));
  assert.deepEqual(unknown, [], 'the pages called routes that do not exist');
  assert.deepEqual(browser.foreign, [], 'the pages asked for something beyond the server');
  assert.deepEqual(browser.pageErrors, [], 'a script of the pages failed');
  for (const secret of secrets.filter(Boolean)) {
    for (const line of browser.console) assert.ok(!line.includes(secret), `a secret reached the console: ${line}`);
  }
}

// The browser keeps the token in localStorage and nothing else anywhere.
export async function assertOnlyTokenStored(browser, secrets) {
  const stored = await browser.page.evaluate(() => ({
    local: Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)])),
    session: Object.keys(sessionStorage),
    cookie: document.cookie,
  }));
  assert.deepEqual(Object.keys(stored.local), ['velmora.token']);
  assert.deepEqual(stored.session, []);
  assert.equal(stored.cookie, '');
  assert.deepEqual(await browser.context.cookies(), []);
  for (const secret of secrets.filter(Boolean)) {
    assert.ok(!JSON.stringify(stored).includes(secret) || stored.local['velmora.token'] === secret, 'a secret was stored in the browser');
  }
}

// Every width measured (Browser.screenshotWidths) kept the page inside its window.
export function assertFitsWindow(name, measured) {
  for (const { window: width, document, body } of measured) {
    assert.ok(document <= width && body <= width, `${name} at ${width} px is ${Math.max(document, body)} px wide`);
  }
}

// The number of elements the page holds.
export function elementCount(page) {
  return page.evaluate(() => document.getElementsByTagName('*').length);
}
