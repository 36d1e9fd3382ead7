// The Configuration tab: syncs from the device (all categories one after
// another, or one), the category forms, and every value the server keeps.
import { api } from '../../api.js';
import { isFpga } from '../../boards.js';
import { withEnglish } from '../../server_texts.js';
import {
  action, card, clear, fields, h, holdControls, humanize, list, localTime, onLeave, output, select, showBusy, showError, showOk, showQuiet, showWarn, table,
} from '../../ui.js';
import { commandOutcome, configEditor, judgeReadBack } from '../config_editor.js';
import { CATEGORIES, DEVICE_WAIT_S, categoryLabel, rememberReadings } from './categories.js';

// The answers of one category's commands as table rows.
function resultRows(label, result) {
  return Object.entries((result && result.sync_results) || {}).map(([command, entry]) => ({ label, command, ...(entry && typeof entry === 'object' ? entry : {}) }));
}

// The values a command gave; a reply the server could not read is no value to show.
function readValues(config) {
  if (!config || typeof config !== 'object') return '';
  const readable = Object.fromEntries(Object.entries(config).filter(([key]) => key !== 'raw_response'));
  return Object.keys(readable).length ? fields(readable) : h('span', { class: 'muted' }, 'nothing readable');
}

const ANSWER_BADGES = { answered: 'answered', refused: 'refused', silent: 'no answer', unreadable: 'unreadable reply' };

// The server calls every sync a success; the page judges by the answers:
// refused when the device said ERROR, did not answer when nothing came back.
function judgeSync(out, tally, words) {
  const { answered, total, refused, silent } = tally;
  const counted = `${words}: ${answered} of ${total} commands answered`;
  if (total === 0) showWarn(out, `${words}: nothing was read (the board's catalogue has no command for it, or the board gave nothing)`);
  else if (answered === total) showOk(out, counted);
  else if (answered === 0 && refused === 0 && silent > 0) showError(out, { message: `The device did not answer — ${counted}: ${tally.silence}` });
  else if (answered === 0 && refused > 0) showError(out, { message: `The device refused — ${counted}; the device said: ${tally.refusal}` });
  else {
    const parts = [refused ? `${refused} refused (the device said: ${tally.refusal})` : '', silent ? `${silent} not answered (${tally.silence})` : '',
      tally.unreadable ? `${tally.unreadable} with a reply that could not be read` : ''].filter(Boolean);
    showWarn(out, `Not every command was answered — ${counted}; ${parts.join('; ')}`);
  }
}

function addTally(tally, judged) {
  for (const key of ['answered', 'total', 'refused', 'silent', 'unreadable']) tally[key] += judged[key];
  tally.refusal ||= judged.refusal;
  tally.silence ||= judged.silence;
}

// The step of a sync in flight, kept in the browser's storage (the category
// and when it started, nothing else), so that a page loaded while it may
// still run (after a reload, in another tab) can say so.
const IN_FLIGHT_KEY = 'velmora.sync-in-flight';
// Longest a category is taken to keep the server busy with the device.
const IN_FLIGHT_LIMIT_MS = 15 * 60 * 1000;

function inFlight() {
  try {
    return JSON.parse(localStorage.getItem(IN_FLIGHT_KEY) || '{}') || {};
  } catch {
    return {};
  }
}

function markInFlight(base, step) {
  const all = inFlight();
  if (step) all[base] = step;
  else delete all[base];
  try {
    if (Object.keys(all).length) localStorage.setItem(IN_FLIGHT_KEY, JSON.stringify(all));
    else localStorage.removeItem(IN_FLIGHT_KEY);
  } catch {
    // Without storage a reload cannot tell about the sync; the sync itself goes on.
  }
}

// A sync outlives the page it was started from: an operator who goes to
// another page and comes back finds it still running (its progress, its
// Cancel and the device's controls held) or, once it ended, its outcome.
const runs = new Map();  // device path → SyncRun

// Once the page is going away its requests are cut off: a sync then stops
// without an outcome, and its step stays noted for the page that comes next.
let unloading = false;
window.addEventListener('pagehide', () => { unloading = true; });

// A reload or close ends the page's part of a running sync: ask first.
window.addEventListener('beforeunload', (event) => {
  // Requests cut off by the unload fail first; an operator who stays is back in a moment.
  unloading = true;
  setTimeout(() => { unloading = false; }, 1000);
  if (![...runs.values()].some((run) => !run.finished)) return;
  event.preventDefault();
  event.returnValue = '';
});

class SyncRun {
  // `steps`: [{ category, type, label }]; a step without type is the whole
  // configuration in one request (the only read of an FPGA board).
  constructor(base, steps, words) {
    this.base = base;
    this.steps = steps;
    this.words = words;
    this.rows = [];
    this.done = 0;
    this.current = steps[0];
    this.cancelled = false;
    this.finished = false;
    this.failure = null;
    this.tally = { answered: 0, total: 0, refused: 0, silent: 0, unreadable: 0, refusal: '', silence: '' };
    this.listeners = new Set();
  }

  watch(listener) {
    this.listeners.add(listener);
    listener(this);
    return () => this.listeners.delete(listener);
  }

  changed() {
    for (const listener of [...this.listeners]) listener(this);
  }

  async run() {
    const { base } = this;
    try {
      for (const step of this.steps) {
        if (this.cancelled) break;
        this.current = step;
        markInFlight(base, { label: step.label, type: step.type || '', step: this.done + 1, steps: this.steps.length, started: new Date().toISOString() });
        this.changed();
        const path = step.type ? `${base}/sync-config/${encodeURIComponent(step.type)}` : `${base}/sync-config`;
        const reply = await api('POST', path);
        this.rows.push(...resultRows(step.label, reply.result));
        addTally(this.tally, judgeReadBack(reply.result));
        rememberReadings(base, step.category, reply.result);
        this.done += 1;
        document.dispatchEvent(new CustomEvent('velmora:config-read', { detail: { base, category: step.category } }));
      }
    } catch (failure) {
      // Cut off without the server's answer (the page going away, the
      // network gone): the server may still be at it, so the step stays noted.
      if (unloading || !failure || !failure.status) {
        this.failure = failure;
        this.finished = true;
        if (!unloading) this.changed();
        return;
      }
      this.failure = failure;
    }
    markInFlight(base, null);
    this.finished = true;
    this.changed();
  }
}

// Whether the device's journal holds the server's note that it finished the
// step (it writes one when a sync request ends), written after `since`.
async function journalSaysDone(base, step) {
  const entries = list(await api('GET', `${base}/logs`, { query: { limit: -1 } }), 'logs');
  const since = Date.parse(step.started) - 2000;
  const words = step.type ? `Device ${step.type} configuration synchronized` : 'Device configuration synchronized';
  return entries.some((entry) => entry.type === 'config_sync' && String(entry.message || '').includes(words) && Date.parse(entry.created_at) >= since);
}

export function configTab(base, current, notice) {
  const device = current() || {};
  const fpga = isFpga(device.board_type);
  const syncOut = output('sync');
  const progressLine = h('div', { class: 'progress-line', hidden: true, 'data-box': 'sync-progress' });
  const syncBox = h('div', { 'data-box': 'sync' });
  const categoryBar = h('div', { class: 'tabs', 'data-box': 'categories', 'data-free': true });
  const editorBox = h('div', { 'data-box': 'category' });
  const overviewOut = output('config-overview');
  const overviewBox = h('div', { 'data-box': 'config-overview' });
  const steps = fpga ? [{ category: '', type: '', label: 'Board configuration' }] : CATEGORIES.map(({ name, syncType, label }) => ({ category: name, type: syncType, label }));
  const typeSelect = select('Category', 'type', CATEGORIES.map(({ name, label }) => [name, label]), 'system');
  typeSelect.hidden = fpga;

  function showResults(rows) {
    clear(syncBox, rows.length ? table([
      ['label', 'Category'], ['command', 'Command'],
      [(r) => {
        const kind = commandOutcome(r).kind;
        return h('span', { class: `badge badge-${kind === 'answered' ? 'online' : kind === 'silent' ? 'offline' : 'warn'}`, 'data-status': ANSWER_BADGES[kind] }, ANSWER_BADGES[kind]);
      }, 'Answer'],
      [(r) => readValues(r.config), 'Values read'],
      [(r) => withEnglish(r.error || r.note || ''), 'Note'],
    ], rows) : null);
  }

  const cancel = h('button', { type: 'button', class: 'danger', 'data-free': true, hidden: true }, 'Cancel');
  const meter = h('progress', { max: steps.length, value: 0 });
  const progressText = h('span', { 'data-box': 'sync-step' });
  const syncAll = h('button', { type: 'button' }, fpga ? 'Read the board\'s configuration' : 'Sync everything');
  const syncOne = h('button', { type: 'button', class: 'secondary', hidden: fpga }, 'Sync this category');
  const node = h('div', {});
  let shown = null;  // the run this page shows
  let release = null;
  let stopWatching = null;

  function detach() {
    if (stopWatching) stopWatching();
    if (release) release();
    stopWatching = null;
    release = null;
  }
  onLeave(detach);

  function draw(run) {
    const full = run.steps.length > 1;
    progressLine.hidden = !full;
    meter.max = run.steps.length;
    meter.value = run.done;
    showResults(run.rows);
    if (!run.finished) {
      const step = `${run.done + 1} of ${run.steps.length}: ${run.current.label}`;
      if (full) progressText.textContent = run.cancelled ? `${step} (cancelling after this category)` : step;
      const waits = `the server sends its commands one by one and waits up to ${DEVICE_WAIT_S} s for each answer of the device`;
      showBusy(syncOut, run.cancelled
        ? `Cancelling: the server first finishes ${run.current.label} with the device (${waits}); nothing is read after it…`
        : `Reading ${run.current.label} from the device${full ? ` (${run.done + 1} of ${run.steps.length})` : ''}: ${waits}…`);
      clear(notice, h('span', { class: 'badge badge-warn' }, 'sync running'),
        ` Reading the configuration from the device: ${step}. The device's controls wait until it ends. A reload or closing the tab ends the sync after ${run.current.label}; the server still finishes that category with the device.`);
      notice.hidden = false;
      return;
    }
    detach();
    notice.hidden = true;
    cancel.hidden = true;
    syncAll.removeAttribute('aria-busy');
    runs.delete(base);
    if (run.failure) {
      if (full) progressText.textContent = `Stopped at ${run.done + 1} of ${run.steps.length}`;
      showError(syncOut, run.failure);
      return;
    }
    if (full && run.cancelled && run.done < run.steps.length) {
      progressText.textContent = `Cancelled after ${run.done} of ${run.steps.length}`;
      judgeSync(syncOut, run.tally, `Cancelled after ${run.done} of ${run.steps.length} categories`);
      if (syncOut.classList.contains('ok')) showWarn(syncOut, syncOut.textContent);
    } else {
      if (full) progressText.textContent = `${run.done} of ${run.steps.length} done`;
      judgeSync(syncOut, run.tally, run.words(run.done));
    }
  }

  // Shows a run (new, or one started before the operator left) and holds the device's controls while it lasts.
  function attach(run) {
    shown = run;
    const scope = node.closest('[data-lock]');
    if (!run.finished) {
      release = scope ? holdControls(scope, null) : null;
      if (run.steps.length > 1) {
        cancel.hidden = false;
        cancel.disabled = run.cancelled;
        cancel.textContent = run.cancelled ? 'Cancelling after this category…' : 'Cancel';
        syncAll.setAttribute('aria-busy', 'true');
      }
    }
    stopWatching = run.watch(draw);
  }

  function start(chosen, words) {
    if (runs.has(base)) return;
    leftOver = null;
    const run = new SyncRun(base, chosen, words);
    runs.set(base, run);
    attach(run);
    run.run();
  }

  cancel.addEventListener('click', () => {
    if (!shown) return;
    shown.cancelled = true;
    cancel.disabled = true;
    cancel.textContent = 'Cancelling after this category…';
    draw(shown);
  });
  syncAll.addEventListener('click', () => start(steps, (done) => (fpga ? 'Read the board\'s configuration' : `Read ${done} categories`)));
  syncOne.addEventListener('click', () => {
    const name = typeSelect.querySelector('select').value;
    start(steps.filter((step) => step.category === name), () => `Read ${categoryLabel(name)}`);
  });

  // A sync of this device that a page before a reload (or another tab)
  // started may still keep the server busy with the device: the controls
  // wait until the device's journal says the server finished it, the
  // operator frees them, or the time a category can take has passed.
  let leftOver = null;
  function showLeftOver(step) {
    const scope = node.closest('[data-lock]');
    const hold = scope ? holdControls(scope, null) : () => {};
    let timer = null;
    const end = (text, kind) => {
      if (leftOver !== end) return;
      leftOver = null;
      clearTimeout(timer);
      hold();
      markInFlight(base, null);
      notice.hidden = true;
      if (kind === 'ok') showQuiet(syncOut, text);
      else showWarn(syncOut, text);
    };
    leftOver = end;
    const free = h('button', { type: 'button', class: 'secondary', 'data-free': true }, 'Use the controls now');
    free.addEventListener('click', () => end(`The controls were freed while the server may still be reading ${step.label} from the device.`, 'warn'));
    clear(notice, h('span', { class: 'badge badge-warn' }, 'board may be busy'),
      ` A sync started ${localTime(step.started)} was reading ${step.label}${step.steps > 1 ? ` (${step.step} of ${step.steps})` : ''} when its page was reloaded or closed. `
      + `The server may still be reading ${step.label} from the device (up to ${DEVICE_WAIT_S} s per command); the categories after it were not read. `
      + 'The device\'s controls wait until the server has finished. ', free);
    notice.hidden = false;
    showWarn(syncOut, `The sync stopped with the page before: ${step.label} may still be in progress on the server; sync again once it is done.`);
    const deadline = Date.parse(step.started) + IN_FLIGHT_LIMIT_MS;
    const poll = async () => {
      if (leftOver !== end) return;
      if (!node.isConnected && node.ownerDocument.contains(notice) === false) return;
      try {
        if (await journalSaysDone(base, step)) {
          end(`The server has finished reading ${step.label} that the sync before the reload had started; the categories after it were not read.`, 'ok');
          document.dispatchEvent(new CustomEvent('velmora:config-read', { detail: { base, category: step.category } }));
          return;
        }
      } catch {
        // The journal could not be read this time; ask again.
      }
      if (Date.now() > deadline) {
        end(`No word from the server about ${step.label} since ${localTime(step.started)}; it has had its time with the device. The controls are free again.`, 'warn');
        return;
      }
      timer = setTimeout(poll, 3000);
    };
    poll();
    onLeave(() => {
      clearTimeout(timer);
      if (leftOver === end) {
        leftOver = null;
        hold();
      }
    });
  }

  function openCategory(name) {
    for (const button of categoryBar.children) button.setAttribute('aria-selected', String(button.dataset.category === name));
    clear(editorBox, configEditor(base, name, (current() || {}).board_type || ''));
  }
  clear(categoryBar, CATEGORIES.map(({ name, label }) => h('button', { type: 'button', 'data-free': true, dataset: { category: name }, onclick: () => openCategory(name) }, label)));

  // Every stored value, as the server shows it per category.
  async function showStored() {
    const shownCategories = [];
    for (const { name, label } of CATEGORIES) {
      try {
        const reply = await api('GET', `${base}/configs/${encodeURIComponent(name)}`);
        const view = reply && typeof reply === 'object' && 'config' in reply && Object.keys(reply).length === 1 ? reply.config : reply;
        const values = Object.fromEntries(Object.entries(view || {}).filter(([key]) => !['id', 'device_id', 'created_at', 'updated_at'].includes(key)));
        shownCategories.push(h('div', { dataset: { category: name } }, h('h3', {}, label), fields(values, Object.fromEntries(Object.keys(values).map((key) => [key, { label: humanize(key) }])))));
      } catch (failure) {
        shownCategories.push(h('div', { dataset: { category: name } }, h('h3', {}, label), h('p', { class: 'error' }, withEnglish(failure.message))));
      }
    }
    clear(overviewBox, shownCategories);
    showQuiet(overviewOut, `What the server shows for each of the ${CATEGORIES.length} categories: values read by a sync, stored by a save, or its built-in defaults (marked in each category's form).`);
  }

  clear(progressLine, meter, progressText, cancel);
  clear(node,
    card(fpga ? 'Read the configuration from the board' : 'Read the configuration from the device', 'sync',
      h('p', { class: 'muted' }, fpga
        ? 'The server reads the board\'s settings, status and spectrum from its JSON service in one request.'
        : `A full sync reads the ${steps.length} categories one after another; Cancel stops after the category being read. `
          + 'Going to another page of the console does not stop it: it shows again when you come back. '
          + 'A reload or closing the tab ends it after the category being read (the page asks first); the server still finishes that category with the device.'),
      h('div', { class: 'row' }, syncAll, typeSelect, syncOne),
      progressLine, syncOut, syncBox),
    card('Categories', 'categories', categoryBar, editorBox),
    card('All stored values', 'config-overview',
      action('Show', overviewOut, 'Loading…', showStored, { class: 'secondary' }),
      overviewOut, overviewBox));
  // A sync still running from an earlier visit is shown once the page is in
  // place; one that a reloaded or closed page left behind is said so.
  queueMicrotask(() => {
    if (!node.isConnected) return;
    const running = runs.get(base);
    if (running) {
      attach(running);
      return;
    }
    const step = inFlight()[base];
    if (step && Date.now() - Date.parse(step.started) < IN_FLIGHT_LIMIT_MS) showLeftOver(step);
    else if (step) markInFlight(base, null);
  });
  return node;
}
