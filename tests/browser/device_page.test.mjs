// The device page says only what the device confirmed: saves read back from
// the device field by field, syncs judged by their answers, a sync that holds
// the device's controls (also on forms opened meanwhile and after the
// operator left and came back), the newest journal entries, defaults and
// unmeasured values marked, actions behind their own confirmed buttons, and
// the server's Chinese texts with English beside them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { BASE_URL, Browser, FakeBoard, Server, call, holdSyncAt, signIn, stopAll } from './lib/harness.mjs';
import { assertCleanRun, assertFitsWindow } from './lib/checks.mjs';

const PASSWORD = 'device-pass-1';
const KEY = 'abcdef0123456789';
// Three boards: one refusing every command, one refusing every connection,
// one that reports back whatever it was set to.
const BOARDS = {
  error: { ip: '127.0.0.71', options: { defaultReply: 'ERROR' } },
  refuse: { ip: '127.0.0.72', options: { refuse: true } },
  echo: { ip: '127.0.0.73', options: { echo: true, replies: { 'AT^DDTC?': '^DDTC: 1,0\\r\\nOK', 'AT^DSTC?': '^DSTC: 2\\r\\nOK' } } },
};

let server;
let browser;
let token;
const boards = [];
const devices = {};

before(async () => {
  server = await new Server().start();
  for (const [name, { ip, options }] of Object.entries(BOARDS)) {
    boards.push(await new FakeBoard(ip, options).start());
    devices[name] = { ip };
  }
  browser = await new Browser().start();
  token = await signIn(browser.page, 'devices', PASSWORD, '#/devices');
  for (const [name, device] of Object.entries(devices)) {
    const created = await call('POST', '/api/devices', { token, body: { node_id: `${name}-1`, name: `Board ${name}`, type: 'radio', board_type: 'board_2.0_mesh', ip: device.ip } });
    assert.equal(created.status, 200, JSON.stringify(created.data));
    device.id = created.data.device.ID;
  }
});

after(() => stopAll(browser, boards, server));

let loads = 0;
async function open(hash) {
  loads += 1;
  await browser.page.goto(`${BASE_URL}/?load=${loads}${hash}`);
}

// The server refuses to sync an Offline device, and the status poll may mark
// a board that refuses connections Offline: the operator marks it Online.
async function online(device) {
  const reply = await call('PUT', `/api/devices/${device.id}/status`, { token, body: { status: 'Online' } });
  assert.equal(reply.status, 200);
}

async function openCategory(device, label, name) {
  const { page } = browser;
  await open(`#/devices/${device.id}`);
  await page.locator('h1', { hasText: `(${Object.keys(devices).find((key) => devices[key] === device)}-1)` }).waitFor();
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await page.locator('[data-box=categories] button', { hasText: new RegExp(`^${label.replace('/', '\\/')}$`) }).click();
  const form = page.locator(`[data-section=category][data-category=${name}]`);
  await form.locator('[data-key]').first().waitFor();
  return form;
}

// The outcome of a save once the page has said it: 'ok' or 'warn' (or 'error').
async function saveOutcome(form, device) {
  await online(device);
  await form.getByRole('button', { name: 'Save' }).click();
  const out = form.locator('[data-output=category]');
  await out.and(form.locator('.output.ok, .output.warn, .output.error')).waitFor({ timeout: 60000 });
  const kind = (await out.getAttribute('class')).split(' ').find((name) => ['ok', 'warn', 'error'].includes(name));
  return { kind, text: await out.innerText() };
}

const SAVES = [
  {
    label: 'Up/down link', name: 'up_down',
    fill: async (form) => form.locator('select[name=setting]').selectOption('uplink'),
    // No board has a query for the up/down direction: even a board that took it cannot confirm it.
    expected: { error: 'warn', refuse: 'warn', echo: 'warn' },
  },
  {
    label: 'Security', name: 'security',
    fill: async (form) => {
      await form.locator('select[name=encryption_algorithm]').selectOption('2');
      await form.locator('input[name=encryption_key]').fill(KEY);
    },
    expected: { error: 'warn', refuse: 'warn', echo: 'ok' },
  },
  {
    label: 'Network', name: 'net_setting',
    fill: async (form) => {
      await form.locator('input[name=ip]').fill('127.0.0.200');
      await form.locator('input[name=subnet_mask]').fill('255.0.0.0');
      await form.locator('input[name=gateway]').fill('127.0.0.1');
    },
    expected: { error: 'warn', refuse: 'warn', echo: 'ok' },
  },
  {
    label: 'Device type', name: 'device_type',
    fill: async (form) => form.locator('input[name=device_type]').fill('2'),
    expected: { error: 'warn', refuse: 'warn', echo: 'ok' },
  },
];

test('a save of a category sent to the device is read back field by field: refused and unanswered are warnings, confirmed is green', async () => {
  for (const save of SAVES) {
    for (const board of ['error', 'refuse', 'echo']) {
      const form = await openCategory(devices[board], save.label, save.name);
      await save.fill(form);
      const { kind, text } = await saveOutcome(form, devices[board]);
      const where = `${save.name} on the ${board} board: ${text}`;
      assert.equal(kind, save.expected[board], where);
      assert.doesNotMatch(text, /updated successfully/, where);
      const rows = form.locator('[data-box=read-back] tbody tr');
      assert.ok(await rows.count() >= 1, `${where}: no field by field result`);
      if (board === 'error') assert.match(text, /The device refused: ERROR/, where);
      if (board === 'refuse') assert.match(text, /The device did not answer: .*connection refused/, where);
      if (board === 'echo' && save.name === 'up_down') assert.match(text, /did not confirm Up\/down direction\. No query of the board reports it/, where);
      if (kind === 'ok') {
        assert.match(text, /^Stored, sent, and confirmed: the device reports the saved /, where);
        assert.equal(await form.locator('[data-box=read-back] [data-state=confirmed]').count(), await rows.count(), where);
      } else {
        assert.match(text, /^Stored on the server, but the device did not confirm /, where);
        assert.ok(await form.locator('[data-box=read-back] [data-state]:not([data-state=confirmed])').count() >= 1, where);
      }
      // A key never shows in clear.
      assert.ok(!(await form.innerText()).includes(KEY), `${where}: the key is shown`);
    }
  }
  // The field by field result of a confirmed network save, as the operator sees it.
  const network = await openCategory(devices.echo, 'Network', 'net_setting');
  await network.locator('input[name=ip]').fill('127.0.0.201');
  await network.locator('input[name=subnet_mask]').fill('255.255.0.0');
  await network.locator('input[name=gateway]').fill('');
  assert.equal((await saveOutcome(network, devices.echo)).kind, 'ok');
  const rows = await network.locator('[data-box=read-back] tbody tr').allInnerTexts();
  assert.deepEqual(rows.map((row) => row.split('\t').slice(0, 4)), [['IP address', '127.0.0.201', '127.0.0.201', 'confirmed'], ['Subnet mask', '255.255.0.0', '255.255.0.0', 'confirmed']]);
  assertFitsWindow('device-save-confirmed', await browser.screenshotWidths('device-save-confirmed'));
  // And one the device refused.
  const refused = await openCategory(devices.error, 'Network', 'net_setting');
  await refused.locator('input[name=ip]').fill('127.0.0.202');
  // The mask and gateway stored before were never read from the device: they are entered again, not sent unseen.
  const unseen = await saveOutcome(refused, devices.error);
  assert.equal(unseen.kind, 'error');
  assert.match(unseen.text, /enter Subnet mask, Gateway \(not read from the device\)/);
  await refused.locator('input[name=subnet_mask]').fill('255.0.0.0');
  await refused.locator('input[name=gateway]').fill('127.0.0.1');
  assert.equal((await saveOutcome(refused, devices.error)).kind, 'warn');
  assertFitsWindow('device-save-refused', await browser.screenshotWidths('device-save-refused'));

  // Values the server stored but the device never reported are marked; values read from the device are not.
  const stored = await openCategory(devices.refuse, 'Network', 'net_setting');
  await stored.locator('label:has(input[name=ip]) [data-mark=stored]').waitFor();
  const read = await openCategory(devices.echo, 'Network', 'net_setting');
  assert.equal(await read.locator('input[name=ip]').inputValue(), '127.0.0.201');
  assert.deepEqual(await read.locator('label:has(input[name=ip]) [data-mark]').evaluateAll((marks) => marks.map((mark) => mark.dataset.mark)), ['device']);
});

test('a save of a category the server keeps to itself says it was stored and not sent', async () => {
  const edits = {
    system: (form) => form.locator('input[name=timezone]').fill('Europe/Berlin'),
    debug: (form) => form.locator('select[name=debug_switch]').selectOption('active'),
    wireless: (form) => form.locator('select[name=bandwidth]').selectOption('5M'),
  };
  for (const [label, name] of [['System', 'system'], ['Debug', 'debug'], ['Wireless', 'wireless']]) {
    const form = await openCategory(devices.echo, label, name);
    await edits[name](form);
    await form.getByRole('button', { name: 'Save' }).click();
    const out = form.locator('[data-output=category]');
    await out.filter({ hasText: 'Stored on the server' }).waitFor();
    assert.match(await out.innerText(), new RegExp(`^Stored on the server\\. The server does not send ${label} settings to the device`));
    assert.equal(await form.locator('.output.ok').count(), 0, `${name}: a store alone is shown as done`);
  }
});

test('a device that never reported: defaults marked, nothing measured shown as 0, actions behind their own confirmed buttons', async () => {
  const { page } = browser;
  const device = devices.error;
  await open(`#/devices/${device.id}`);
  const details = page.locator('[data-box=details]');
  await details.locator('[data-key=signal_strength] dd', { hasText: 'not measured' }).waitFor();
  for (const key of ['signal_strength', 'snr', 'rssi1', 'snr1']) {
    const cell = details.locator(`[data-key=${key}] dd`);
    if (await cell.count()) assert.equal(await cell.innerText(), 'not measured', key);
  }
  assert.doesNotMatch(await page.locator('body').innerText(), /\b0 (dBm|dB|%|°C)\b/);

  // Every value the System category shows was never read: each one is marked.
  const system = await openCategory(device, 'System', 'system');
  await system.locator('[data-box=category-note]', { hasText: 'Nothing shown here was read from the device: the values are the server\'s built-in defaults' }).waitFor();
  const labels = await system.locator('form label').count();
  assert.ok(labels >= 20, `${labels} fields`);
  assert.equal(await system.locator('form label [data-mark=default]').count(), labels, 'a default value without its mark');
  // Actions are no checkboxes beside Save.
  assert.equal(await system.locator('input[name=factory_reset], input[name=reset_to_defaults]').count(), 0);
  const reset = system.getByRole('button', { name: 'Factory reset…' });
  let asked = '';
  page.once('dialog', (dialog) => { asked = dialog.message(); dialog.dismiss(); });
  await reset.click();
  await system.locator('[data-output=category]', { hasText: 'Factory reset: nothing stored.' }).waitFor();
  assert.match(asked, /only stores this flag/);
  assert.match(asked, /does not send it to the device/);
  page.once('dialog', (dialog) => dialog.accept());
  await reset.click();
  await system.locator('[data-output=category]', { hasText: 'the flag is stored on the server only; nothing was sent to the device' }).waitFor();
  await system.locator('[data-action-field=factory_reset]', { hasText: 'flag stored on the server' }).waitFor();
  const stored = await call('GET', `/api/devices/${device.id}/configs/system`, { token });
  assert.equal(stored.data.config.factory_reset, true);
  // A plain Save keeps the flag as stored.
  await system.locator('input[name=led_brightness]').fill('60');
  await system.getByRole('button', { name: 'Save' }).click();
  await system.locator('[data-output=category]', { hasText: 'Stored on the server.' }).waitFor();
  assert.equal((await call('GET', `/api/devices/${device.id}/configs/system`, { token })).data.config.factory_reset, true);

  // The monitoring page: a device without samples has nothing measured.
  await open('#/monitoring');
  const all = page.locator('[data-section=monitor-all]');
  await all.getByRole('button', { name: 'Load' }).click();
  const row = all.locator('[data-box=monitor-all] tbody tr', { hasText: 'Board error' });
  await row.waitFor();
  assert.equal(await row.locator('[data-unmeasured]').count(), 4);
  assert.doesNotMatch(await all.innerText(), /\b0 (dBm|dB|%|°C)\b/);
});

test('sync messages judge the answers: refused, did not answer, never "synchronized successfully"', async () => {
  const { page } = browser;
  for (const [board, expected] of [['error', /^The device refused — Read System: 0 of \d+ commands answered; the device said: ERROR$/], ['refuse', /^The device did not answer — Read System: 0 of \d+ commands answered: /]]) {
    await online(devices[board]);
    await open(`#/devices/${devices[board].id}`);
    await page.getByRole('tab', { name: 'Configuration' }).click();
    const sync = page.locator('[data-section=sync]');
    await sync.getByRole('button', { name: 'Sync this category' }).click();
    const out = sync.locator('[data-output=sync].error');
    await out.waitFor();
    assert.match(await out.innerText(), expected, board);
    assert.doesNotMatch(await sync.innerText(), /synchronized successfully/);
    await sync.locator('[data-box=sync] .badge', { hasText: board === 'error' ? 'refused' : 'no answer' }).first().waitFor();
  }
});

test('a running sync holds every control of the device, a category opened meanwhile too, and is shown again after leaving', async () => {
  const { page } = browser;
  const device = devices.echo;
  await online(device);
  await open(`#/devices/${device.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  const sync = page.locator('[data-section=sync]');
  const syncButton = sync.getByRole('button', { name: 'Sync everything' });
  const { asked, release, reached } = await holdSyncAt(page, 'wireless');
  await syncButton.click();
  await reached;
  await sync.locator('[data-box=sync-step]', { hasText: '2 of 8: Wireless' }).waitFor();

  // A category opened while the sync runs: its inputs and its Save wait too.
  await page.locator('[data-box=categories] button', { hasText: /^Network$/ }).click();
  const network = page.locator('[data-section=category][data-category=net_setting]');
  await network.locator('input[name=ip]').waitFor();
  const free = await network.locator('input, select, textarea, button').evaluateAll((nodes) => nodes
    .filter((node) => !node.disabled && !node.closest('[data-free]') && !node.hasAttribute('data-free')).map((node) => node.name || node.textContent));
  assert.deepEqual(free, [], 'controls of a category opened during the sync are free');
  assert.equal(await network.getByRole('button', { name: 'Save' }).isDisabled(), true);

  // Leaving and coming back: the sync is shown again, and the device still waits.
  await page.locator('#nav a', { hasText: 'Monitoring' }).click();
  await page.locator('h1', { hasText: 'Monitoring' }).waitFor();
  await page.goBack();
  await page.locator('[data-box=sync-notice]', { hasText: 'sync running' }).waitFor();
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await sync.locator('[data-box=sync-step]', { hasText: '2 of 8: Wireless' }).waitFor();
  assert.equal(await syncButton.isDisabled(), true, 'Sync everything is free again while the sync runs');
  assert.equal(await sync.getByRole('button', { name: 'Cancel' }).isVisible(), true);
  assert.equal(await page.locator('[data-section=edit] button[type=submit]').isDisabled(), true);
  await page.getByRole('tab', { name: 'Control' }).click();
  assert.equal(await page.getByRole('button', { name: 'Reboot the device' }).isDisabled(), true);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await browser.screenshot('device-sync-running');

  release();
  await sync.locator('[data-box=sync-step]', { hasText: '8 of 8 done' }).waitFor();
  await page.unroute('**/api/devices/*/sync-config/*');
  assert.deepEqual(asked, ['system', 'wireless', 'security', 'network_settings', 'up_down', 'debug', 'device_type', 'uart'], 'the sync was started once and read every category once');
  await sync.locator('[data-output=sync].ok, [data-output=sync].warn, [data-output=sync].error').waitFor();
  assert.equal(await page.locator('[data-box=sync-notice]').isHidden(), true);
  assert.equal(await syncButton.isDisabled(), false);
  assert.equal(await page.locator('[data-section=edit] button[type=submit]').isDisabled(), false);
});

test('the journal shows the newest 50 entries, newest first', async () => {
  const { page } = browser;
  const device = devices.refuse;
  const sample = await server.query('SELECT created_at FROM device_logs ORDER BY id LIMIT 1');
  assert.ok(sample, 'the server wrote a journal entry');
  await server.query('DELETE FROM device_logs WHERE device_id = ' + Number(device.id) + ';'
    + Array.from({ length: 65 }, (_, i) => `INSERT INTO device_logs (device_id, type, message, level, created_at) VALUES (${Number(device.id)}, 'update', 'Entry ${i + 1}', '', '${sample}');`).join(''));
  await open(`#/devices/${device.id}`);
  const logs = page.locator('[data-section=logs]');
  await logs.locator('[data-output=logs]', { hasText: 'The newest 50 of 65 entries, newest first' }).waitFor();
  const entries = await logs.locator('tbody tr td:nth-child(3)').allInnerTexts();
  assert.equal(entries.length, 50);
  assert.deepEqual(entries.slice(0, 3), ['Entry 65', 'Entry 64', 'Entry 63']);
  assert.equal(entries.at(-1), 'Entry 16');
});

test('a server text in Chinese comes with English beside it', async () => {
  const { page } = browser;
  await online(devices.error);
  await open(`#/devices/${devices.error.id}`);
  await page.getByRole('tab', { name: 'Wireless' }).click();
  const width = page.locator('[data-section=bandwidth]');
  await width.getByRole('button', { name: 'Set bandwidth' }).click();
  const out = width.locator('[data-output=bandwidth].error');
  await out.waitFor({ timeout: 60000 });
  assert.match(await out.innerText(), /[\u4e00-\u9fff].* \((Querying|Setting) [^)]*failed/);
});

test('screenshots of the device page and the monitoring page at 1366 and 800 px; no address broken inside', async () => {
  const { page } = browser;
  const device = devices.echo;
  const unbroken = async (where) => {
    await page.setViewportSize({ width: 800, height: 900 });
    const broken = await page.evaluate(() => {
      const found = [];
      for (const cell of document.querySelectorAll('td, dd')) {
        for (const node of [...cell.childNodes].filter((child) => child.nodeType === 3)) {
          for (const match of node.textContent.matchAll(/\d{1,3}(\.\d{1,3}){3}|board_[\w.]+/g)) {
            const range = document.createRange();
            range.setStart(node, match.index);
            range.setEnd(node, match.index + match[0].length);
            const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
            if (tops.size > 1) found.push(match[0]);
          }
        }
      }
      return found;
    });
    await page.setViewportSize({ width: 1280, height: 900 });
    assert.deepEqual(broken, [], `${where}: text broken inside`);
  };
  await open(`#/devices/${device.id}`);
  await page.locator('[data-box=details] dt', { hasText: 'Board type' }).waitFor();
  await page.locator('[data-output=logs]', { hasText: 'The newest' }).waitFor();
  assertFitsWindow('device-page-overview', await browser.screenshotWidths('device-page-overview'));
  await unbroken('overview');
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await page.locator('[data-section=sync]').getByRole('button', { name: 'Sync this category' }).click();
  await page.locator('[data-output=sync].ok, [data-output=sync].warn, [data-output=sync].error').waitFor();
  await page.locator('[data-box=categories] button', { hasText: /^Network$/ }).click();
  await page.locator('[data-section=category][data-category=net_setting] input[name=ip]').waitFor();
  assertFitsWindow('device-page-configuration', await browser.screenshotWidths('device-page-configuration'));
  await unbroken('configuration');
  await page.getByRole('tab', { name: 'Monitors' }).click();
  assertFitsWindow('device-page-monitors', await browser.screenshotWidths('device-page-monitors'));
  await open('#/monitoring');
  await page.locator('[data-section=monitor-all]').getByRole('button', { name: 'Load' }).click();
  await page.locator('[data-box=monitor-all] tbody tr').first().waitFor();
  assertFitsWindow('device-monitoring', await browser.screenshotWidths('device-monitoring'));
  await unbroken('monitoring');
});

test('no unknown route, no request beyond the server, no secret on the console', () => {
  assertCleanRun(browser, [PASSWORD, KEY, token]);
});
