// Helpers of the device page tests: fake boards that record every AT text
// they read, and the steps an operator takes on a device's page.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { BASE_URL, FakeBoard, call } from './harness.mjs';

// A fake board whose AT texts are written to a file of its own (the fake
// board appends every AT text it reads to the file VELMORA_FAKE_AT_RECORD
// names), so that a test can say what the board received.
export class RecordingBoard extends FakeBoard {
  async start() {
    this.recordDir = await mkdtemp(path.join(os.tmpdir(), 'velmora-at-'));
    this.recordFile = path.join(this.recordDir, 'at.txt');
    const before = process.env.VELMORA_FAKE_AT_RECORD;
    process.env.VELMORA_FAKE_AT_RECORD = this.recordFile;
    try {
      return await super.start();
    } finally {
      if (before === undefined) delete process.env.VELMORA_FAKE_AT_RECORD;
      else process.env.VELMORA_FAKE_AT_RECORD = before;
    }
  }

  // Every AT text received so far, in order (escapes of the record undone).
  async received() {
    let text = '';
    try {
      text = await readFile(this.recordFile, 'utf8');
    } catch {
      return [];
    }
    return text.split('\n').filter(Boolean).map((line) => line.replace(/\\(r|n|\\)/g, (_, c) => ({ r: '\r', n: '\n', '\\': '\\' })[c]));
  }

  // The AT texts received from here on: call mark() first, then since().
  async mark() {
    this.seen = (await this.received()).length;
  }

  async since() {
    return (await this.received()).slice(this.seen || 0);
  }

  async stop() {
    await super.stop();
    if (this.recordDir) await rm(this.recordDir, { recursive: true, force: true });
  }
}

// The AT texts of `list` that set something (not queries).
export const settings = (list) => list.filter((text) => !/\?$/.test(text) && !/=\?$/.test(text));

let loads = 0;
// Opens a page of the console afresh (a new load, not a hash change).
export async function openPage(page, hash) {
  loads += 1;
  await page.goto(`${BASE_URL}/?load=${loads}${hash}`);
}

// Marks a device Online: the server refuses to sync an Offline device.
export async function online(token, device) {
  const reply = await call('PUT', `/api/devices/${device.id}/status`, { token, body: { status: 'Online' } });
  if (reply.status !== 200) throw new Error(`status: ${JSON.stringify(reply.data)}`);
}

// Adds the radio board "Board <name>" (node "<name>-1") at `ip` and marks it
// Online; returns its { id, ip }.
export async function addOnlineBoard(token, name, ip, boardType = 'board_2.0_mesh') {
  const created = await call('POST', '/api/devices', { token, body: { node_id: `${name}-1`, name: `Board ${name}`, type: 'radio', board_type: boardType, ip } });
  assert.equal(created.status, 200, JSON.stringify(created.data));
  const device = { id: created.data.device.ID, ip };
  await online(token, device);
  return device;
}

// Opens the device's Configuration tab and one category; returns the form's section.
export async function openCategory(page, device, label, name) {
  await openPage(page, `#/devices/${device.id}`);
  await page.getByRole('tab', { name: 'Configuration' }).click();
  await page.locator('[data-box=categories] button', { hasText: new RegExp(`^${label.replace('/', '\\/')}$`) }).click();
  const form = page.locator(`[data-section=category][data-category=${name}]`);
  await form.locator('[data-key]').first().waitFor();
  return form;
}

// Clicks Save and waits for the outcome the page states: { kind, text }.
export async function saveAndWait(form) {
  await form.getByRole('button', { name: 'Save' }).click();
  const out = form.locator('[data-output=category]');
  await out.and(form.locator('.output.ok, .output.warn, .output.error, .output:not(.busy):not(:empty)')).waitFor({ timeout: 120000 });
  const kind = (await out.getAttribute('class')).split(' ').find((name) => ['ok', 'warn', 'error'].includes(name)) || 'quiet';
  return { kind, text: await out.innerText() };
}

// Syncs one category from the Configuration tab and waits for the verdict.
export async function syncCategory(page, label) {
  const sync = page.locator('[data-section=sync]');
  await sync.locator('select[name=type]').selectOption({ label });
  await sync.getByRole('button', { name: 'Sync this category' }).click();
  await sync.locator('[data-output=sync].ok, [data-output=sync].warn, [data-output=sync].error').waitFor({ timeout: 120000 });
  return sync.locator('[data-output=sync]').innerText();
}
