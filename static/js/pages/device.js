// One device: details, AT console, configuration, control, wireless, monitors
// and, on FPGA boards, the FPGA controls. While one action on the device
// runs, the device's other controls wait (data-lock).
import { severityBadge } from '../alerts.js';
import { api, upload } from '../api.js';
import { CATEGORY_LABELS, SYNC_TYPES, is20Mesh, isFpga } from '../boards.js';
import { withEnglish } from '../server_texts.js';
import {
  action, badge, busy, card, check, clear, field, fields, form, h, holdControls, humanize, idOf, isSecretName, list,
  localTime, onLeave, output, select, showBusy, showDeviceReply, showError, showOk, showQuiet, showWarn, table, timeCell,
} from '../ui.js';
import { commandOutcome, configEditor, judgeReadBack } from './config_editor.js';

const TABS = [
  ['overview', 'Overview'], ['at', 'AT console'], ['config', 'Configuration'], ['control', 'Control'],
  ['wireless', 'Wireless'], ['monitors', 'Monitors'], ['fpga', 'FPGA'],
];

// How the fields of a device read.
const DEVICE_FIELDS = {
  name: { label: 'Name' }, node_id: { label: 'Node ID' }, type: { label: 'Type' }, board_type: { label: 'Board type' },
  ip: { label: 'IP address' }, status: { label: 'Status' }, last_seen: { label: 'Last seen' },
  // The server keeps 0 in these until the device reports a measurement.
  signal_strength: { label: 'Signal strength', unit: 'dBm', measure: true }, snr: { label: 'SNR', unit: 'dB', measure: true },
  rssi1: { label: 'RSSI 1', unit: 'dBm', measure: true }, rssi2: { label: 'RSSI 2', unit: 'dBm', measure: true },
  snr1: { label: 'SNR 1', unit: 'dB', measure: true }, snr2: { label: 'SNR 2', unit: 'dB', measure: true },
  noise_level1: { label: 'Noise level 1', measure: true }, noise_level2: { label: 'Noise level 2', measure: true },
  airtime: { label: 'Airtime', measure: true }, data_rate: { label: 'Data rate', measure: true }, distance: { label: 'Distance', measure: true },
  location: { label: 'Location' }, description: { label: 'Description' },
  config: { label: 'Configuration read at the last full sync', secret: true },
  created_at: { label: 'Added' }, updated_at: { label: 'Changed' },
};

function deviceDetails(device) {
  const shown = { ...device };
  const extra = {
    status: badge(device.status),
    last_seen: timeCell(device.last_seen),
  };
  const node = fields(shown, DEVICE_FIELDS, { order: Object.keys(DEVICE_FIELDS) });
  for (const [key, content] of Object.entries(extra)) {
    const cell = node.querySelector(`[data-key="${key}"] dd`);
    if (cell) clear(cell, content);
  }
  // "never" is worth saying for a device not seen yet, where the zero time hides the field.
  if (!node.querySelector('[data-key="last_seen"]') && node.tagName === 'DL') {
    node.insertBefore(h('div', { class: 'field', dataset: { key: 'last_seen' } }, h('dt', {}, 'Last seen'), h('dd', {}, 'never')), node.children[6] || null);
  }
  return node;
}

export function renderDevice(view, id) {
  const base = `/api/devices/${id}`;
  const title = h('h1', {}, `Device ${id}`);
  const summary = h('p', { 'data-box': 'device-summary' });
  const headOut = output('device');
  const syncNotice = h('p', { class: 'notice', hidden: true, 'data-box': 'sync-notice', role: 'status' });
  const tabBar = h('div', { class: 'tabs', role: 'tablist', 'data-free': true });
  const body = h('div', { 'data-box': 'tab' });
  const built = new Map();
  let device = null;

  async function loadDevice() {
    try {
      device = (await api('GET', base)).device;
      title.textContent = `${device.name} (${device.node_id})`;
      clear(summary, badge(device.status), ` ${device.board_type} at ${device.ip || 'no address'} · last seen `, timeCell(device.last_seen));
      showQuiet(headOut);
    } catch (failure) {
      showError(headOut, failure);
    }
    return device;
  }

  const builders = {
    overview: () => overviewTab(base, () => device, loadDevice),
    at: () => atTab(base),
    config: () => configTab(base, () => device, syncNotice),
    control: () => controlTab(base, () => device),
    wireless: () => wirelessTab(base),
    monitors: () => monitorsTab(base, () => device),
    fpga: () => fpgaTab(base),
  };

  // Tabs are built once and kept, so that work running on one goes on while another shows.
  function open(name) {
    for (const button of tabBar.children) button.setAttribute('aria-selected', String(button.dataset.tab === name));
    if (!built.has(name)) {
      const panel = h('div', { role: 'tabpanel', dataset: { panel: name } }, builders[name]());
      built.set(name, panel);
      body.append(panel);
    }
    for (const [key, panel] of built) panel.hidden = key !== name;
  }

  clear(view, h('div', { 'data-lock': true, 'data-box': 'device' },
    h('p', {}, h('a', { href: '#/devices' }, '← All devices')), title, summary, headOut, syncNotice, tabBar, body));
  loadDevice().then((loaded) => {
    const tabs = TABS.filter(([name]) => name !== 'fpga' || (loaded && isFpga(loaded.board_type)));
    clear(tabBar, tabs.map(([name, label]) => h('button', { type: 'button', role: 'tab', 'data-free': true, dataset: { tab: name }, onclick: () => open(name) }, label)));
    if (!loaded) return;
    // Every tab is built at once, so that a running action holds the controls of all of them.
    for (const [name] of tabs) open(name);
    open('overview');
  });
}

const JOURNAL_SIZE = 50;

function overviewTab(base, current, reload) {
  const detailsBox = h('div', { 'data-box': 'details' });
  const editOut = output('edit');
  const statusOut = output('status');
  const checkOut = output('check-status');
  const logsOut = output('logs');
  const logsBox = h('div', { 'data-box': 'logs' });
  const healthOut = output('health');
  const healthBox = h('div', { 'data-box': 'health' });
  const device = current() || {};

  let statusInput = null;
  const showDetails = (d) => {
    clear(detailsBox, d ? deviceDetails(d) : null);
    if (d && statusInput) statusInput.value = d.status;
  };
  showDetails(current());

  // The server lists a journal oldest first and cuts it there, so the page
  // reads all of it and keeps the newest.
  async function loadLogs() {
    try {
      const all = list(await api('GET', `${base}/logs`, { query: { limit: -1 } }), 'logs');
      const logs = [...all].sort((a, b) => (Number(idOf(b)) || 0) - (Number(idOf(a)) || 0)).slice(0, JOURNAL_SIZE);
      clear(logsBox, logs.length ? table([[(l) => localTime(l.created_at), 'Time'], [(l) => humanize(l.type), 'Kind'], [(l) => withEnglish(l.message), 'Entry']], logs)
        : h('p', { class: 'muted' }, 'No journal entries.'));
      showQuiet(logsOut, logs.length === all.length ? `The newest ${logs.length} entries, newest first (all of them)` : `The newest ${logs.length} of ${all.length} entries, newest first`);
    } catch (failure) {
      showError(logsOut, failure);
    }
  }
  loadLogs();

  const statusForm = form({ id: 'set-status' }, [field('Status text', { name: 'status', value: device.status, required: true, list: 'status-words' }),
    h('datalist', { id: 'status-words' }, h('option', { value: 'Online' }), h('option', { value: 'Offline' }))],
  'Set status', statusOut, 'Saving…', async (values) => {
    showOk(statusOut, withEnglish((await api('PUT', `${base}/status`, { body: values })).message));
    showDetails(await reload());
  });
  statusInput = statusForm.querySelector('input[name=status]');

  return h('div', {},
    card('Details', 'details', detailsBox),
    card('Edit', 'edit',
      form({ id: 'edit-device' }, [
        field('Node ID', { name: 'node_id', value: device.node_id }),
        field('Name', { name: 'name', value: device.name }),
        field('Type', { name: 'type', value: device.type }),
        field('IP address', { name: 'ip', value: device.ip }),
        field('Location', { name: 'location', value: device.location }),
        field('Description', { name: 'description', value: device.description }),
      ], 'Save', editOut, 'Saving…', async (values) => {
        const reply = await api('PUT', base, { body: values });
        showOk(editOut, withEnglish(reply.message));
        showDetails(await reload());
      }),
      editOut),
    card('Status', 'status',
      statusForm,
      statusOut,
      action('Check reachability now', checkOut, 'Pinging the device…', async () => {
        const reply = await api('GET', `${base}/check-status`);
        const text = `${reply.ip} is ${reply.status} (checked ${localTime(reply.last_seen) || 'now'})`;
        if (reply.status === 'Online') showOk(checkOut, text);
        else showWarn(checkOut, text);
        showDetails(await reload());
      }, { class: 'secondary' }),
      checkOut),
    card('Health information', 'health',
      action('Read health information', healthOut, 'Asking the device…', async () => {
        clear(healthBox, fields(await api('GET', `${base}/health-info`)));
        showQuiet(healthOut);
      }, { class: 'secondary' }),
      healthOut, healthBox),
    card('Activity journal', 'logs', action('Refresh', logsOut, 'Loading…', loadLogs, { class: 'secondary' }), logsOut, logsBox));
}

function atTab(base) {
  const transcript = h('div', { class: 'console', 'data-box': 'transcript' });
  const rawOut = output('at');
  const namedOut = output('at-command');
  const catalogueOut = output('commands');
  const commandSelect = h('select', { name: 'commandName' });
  const paramsBox = h('div', { class: 'grid', 'data-box': 'params' });
  const describe = h('p', { class: 'muted', 'data-box': 'command-description' });
  const catalogueBox = h('div', { 'data-box': 'catalogue' }, h('p', { class: 'muted' }, 'Loading the catalogue…'));
  let catalogue = {};

  // Replies are shown as the device gave them, but a key the device reports is masked.
  const mask = (text) => String(text ?? '').replace(/(\^DAPI:\s*).*/g, '$1••••••••');
  const note = (kind, text) => {
    transcript.append(h('div', { class: kind }, mask(text)));
    transcript.scrollTop = transcript.scrollHeight;
  };

  function showParams() {
    const entry = catalogue[commandSelect.value];
    clear(paramsBox);
    describe.textContent = entry ? `${entry.at_command}${entry.description ? ` — ${entry.description}` : ''}` : '';
    for (const parameter of (entry && entry.parameters) || []) {
      const name = parameter.Name;
      const hint = [parameter.Type, parameter.Values ? parameter.Values.join('|') : '', parameter.Range ? parameter.Range.join('..') : '', parameter.Optional ? 'optional' : '']
        .filter(Boolean).join(', ');
      const attrs = { name, dataset: { kind: parameter.Type || '' }, placeholder: hint, type: isSecretName(name) ? 'password' : 'text', autocomplete: 'off' };
      paramsBox.append(parameter.Values && parameter.Values.length
        ? select(`${name} (${hint})`, name, ['', ...parameter.Values.map(String)], '')
        : field(`${name} (${hint})`, attrs));
    }
  }
  commandSelect.addEventListener('change', showParams);

  async function loadCatalogue() {
    try {
      catalogue = (await api('GET', `${base}/commands`)).commands || {};
      const names = Object.keys(catalogue).sort();
      clear(commandSelect, names.map((name) => h('option', { value: name }, name)));
      showParams();
      showQuiet(catalogueOut, `${names.length} commands in the board's catalogue`);
      clear(catalogueBox, names.length ? table([['name', 'Name'], ['at', 'AT text'], ['description', 'What it does'], ['reply', 'Reply']],
        names.map((name) => ({ name, at: catalogue[name].at_command, description: catalogue[name].description, reply: catalogue[name].response_format })))
        : h('p', { class: 'muted' }, 'The catalogue is empty.'));
    } catch (failure) {
      showError(catalogueOut, failure);
      clear(catalogueBox, h('p', { class: 'error' }, failure.message));
    }
  }
  loadCatalogue();

  function namedParams() {
    const params = {};
    for (const input of paramsBox.querySelectorAll('input, select')) {
      if (input.value === '') continue;
      const kind = (input.dataset.kind || '').toLowerCase();
      const number = Number(input.value);
      params[input.name] = (kind.startsWith('int') || kind === 'number' || kind === 'float') && input.value.trim() !== '' && !Number.isNaN(number) ? number : input.value;
    }
    return params;
  }

  async function send(out, text, request) {
    note('sent', `> ${text}`);
    try {
      const reply = await request();
      const accepted = showDeviceReply(out, reply.message, mask(reply.response));
      note(accepted ? 'reply' : 'failed', reply.response);
    } catch (failure) {
      note('failed', failure.message);
      throw failure;
    }
  }

  const rawForm = form({ id: 'at-form' }, [field('AT command', { name: 'command', required: true, placeholder: 'AT^DGMR?', autocomplete: 'off', size: 30 })],
    'Send', rawOut, 'Waiting for the device…', (values) => send(rawOut, values.command, () => api('POST', `${base}/at`, { body: { command: values.command } })));

  const namedForm = h('form', { id: 'at-command-form' },
    h('div', { class: 'row' }, h('label', {}, 'Command', commandSelect)), describe, paramsBox,
    h('button', { type: 'submit' }, 'Send command'));
  namedForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const button = namedForm.querySelector('button[type=submit]');
    busy(button, namedOut, 'Waiting for the device…', () => {
      const name = commandSelect.value;
      return send(namedOut, name, () => api('POST', `${base}/at/command`, { body: { commandName: name, params: namedParams() } }));
    });
  });

  return h('div', {},
    card('Replies', 'transcript', transcript),
    card('Command by text', 'at', rawForm, rawOut),
    card('Command from the catalogue', 'at-command', namedForm, namedOut, catalogueOut,
      h('details', { 'data-free': true }, h('summary', {}, 'Catalogue'), catalogueBox)));
}

// The answers of one category's commands as table rows.
function resultRows(category, result) {
  return Object.entries((result && result.sync_results) || {}).map(([command, entry]) => ({ category, command, ...(entry && typeof entry === 'object' ? entry : {}) }));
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
  if (total === 0) showWarn(out, `${words}: the board's catalogue has no commands for this, so nothing was read`);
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

// A sync outlives the page it was started from: an operator who leaves and
// comes back finds it still running (its progress, its Cancel and the
// device's controls held) or, once it ended, its outcome.
const runs = new Map();  // device path → SyncRun

class SyncRun {
  constructor(base, types, words) {
    this.base = base;
    this.types = types;
    this.words = words;
    this.rows = [];
    this.done = 0;
    this.current = types[0];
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
      for (const type of this.types) {
        if (this.cancelled) break;
        this.current = type;
        this.changed();
        const reply = await api('POST', `${base}/sync-config/${encodeURIComponent(type)}`);
        this.rows.push(...resultRows(type, reply.result));
        addTally(this.tally, judgeReadBack(reply.result));
        this.done += 1;
      }
    } catch (failure) {
      this.failure = failure;
    }
    this.finished = true;
    this.changed();
  }
}

function configTab(base, current, notice) {
  const syncOut = output('sync');
  const progressLine = h('div', { class: 'progress-line', hidden: true, 'data-box': 'sync-progress' });
  const syncBox = h('div', { 'data-box': 'sync' });
  const categoryBar = h('div', { class: 'tabs', 'data-box': 'categories', 'data-free': true });
  const editorBox = h('div', { 'data-box': 'category' });
  const overviewOut = output('config-overview');
  const overviewBox = h('div', { 'data-box': 'config-overview' });
  const typeSelect = select('Category', 'type', SYNC_TYPES.map((type) => [type, CATEGORY_LABELS[type] || type]), 'system');
  const label = (type) => CATEGORY_LABELS[type] || type;

  function showResults(rows) {
    clear(syncBox, rows.length ? table([
      [(r) => label(r.category), 'Category'], ['command', 'Command'],
      [(r) => {
        const kind = commandOutcome(r).kind;
        return h('span', { class: `badge badge-${kind === 'answered' ? 'online' : kind === 'silent' ? 'offline' : 'warn'}`, 'data-status': ANSWER_BADGES[kind] }, ANSWER_BADGES[kind]);
      }, 'Answer'],
      [(r) => readValues(r.config), 'Values read'],
      [(r) => withEnglish(r.error || r.note || ''), 'Note'],
    ], rows) : null);
  }

  const cancel = h('button', { type: 'button', class: 'danger', 'data-free': true, hidden: true }, 'Cancel');
  const meter = h('progress', { max: SYNC_TYPES.length, value: 0 });
  const progressText = h('span', { 'data-box': 'sync-step' });
  const syncAll = h('button', { type: 'button' }, 'Sync everything');
  const syncOne = h('button', { type: 'button', class: 'secondary' }, 'Sync this category');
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
    const full = run.types.length > 1;
    progressLine.hidden = !full;
    meter.max = run.types.length;
    meter.value = run.done;
    showResults(run.rows);
    if (!run.finished) {
      const step = `${run.done + 1} of ${run.types.length}: ${label(run.current)}`;
      if (full) progressText.textContent = run.cancelled ? `${step} (cancelling after this category)` : step;
      showBusy(syncOut, `Reading ${label(run.current)} from the device${full ? ` (${run.done + 1} of ${run.types.length})` : ''}…`);
      clear(notice, h('span', { class: 'badge badge-warn' }, 'sync running'), ` Reading the configuration from the device: ${step}. The device's controls wait until it ends.`);
      notice.hidden = false;
      return;
    }
    detach();
    notice.hidden = true;
    cancel.hidden = true;
    syncAll.removeAttribute('aria-busy');
    runs.delete(base);
    if (run.failure) {
      if (full) progressText.textContent = `Stopped at ${run.done + 1} of ${run.types.length}`;
      showError(syncOut, run.failure);
      return;
    }
    if (full && run.cancelled && run.done < run.types.length) {
      progressText.textContent = `Cancelled after ${run.done} of ${run.types.length}`;
      judgeSync(syncOut, run.tally, `Cancelled after ${run.done} of ${run.types.length} categories`);
      if (syncOut.classList.contains('ok')) showWarn(syncOut, syncOut.textContent);
    } else {
      if (full) progressText.textContent = `${run.done} of ${run.types.length} done`;
      judgeSync(syncOut, run.tally, run.words(run.done));
    }
  }

  // Shows a run (new, or one started before the operator left) and holds the device's controls while it lasts.
  function attach(run) {
    shown = run;
    const scope = node.closest('[data-lock]');
    if (!run.finished) {
      release = scope ? holdControls(scope, null) : null;
      if (run.types.length > 1) {
        cancel.hidden = false;
        cancel.disabled = run.cancelled;
        cancel.textContent = run.cancelled ? 'Cancelling after this category…' : 'Cancel';
        syncAll.setAttribute('aria-busy', 'true');
      }
    }
    stopWatching = run.watch(draw);
  }

  function start(types, words) {
    if (runs.has(base)) return;
    const run = new SyncRun(base, types, words);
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
  syncAll.addEventListener('click', () => start([...SYNC_TYPES], (done) => `Read ${done} categories`));
  syncOne.addEventListener('click', () => {
    const type = typeSelect.querySelector('select').value;
    start([type], () => `Read ${label(type)}`);
  });

  function openCategory(name) {
    for (const button of categoryBar.children) button.setAttribute('aria-selected', String(button.dataset.category === name));
    clear(editorBox, configEditor(base, name, (current() || {}).board_type || ''));
  }
  clear(categoryBar, SYNC_TYPES.map((name) => h('button', { type: 'button', 'data-free': true, dataset: { category: name }, onclick: () => openCategory(name) }, label(name))));

  clear(progressLine, meter, progressText, cancel);
  clear(node,
    card('Read the configuration from the device', 'sync',
      h('p', { class: 'muted' }, `A full sync reads the ${SYNC_TYPES.length} categories one after another; Cancel stops after the category being read. Leaving the page does not stop it: it shows again when you come back.`),
      h('div', { class: 'row' }, syncAll, typeSelect, syncOne),
      progressLine, syncOut, syncBox),
    card('Categories', 'categories', categoryBar, editorBox),
    card('All stored values', 'config-overview',
      action('Show', overviewOut, 'Loading…', async () => {
        const overview = await api('GET', `${base}/config/overview`);
        const names = Object.keys(overview || {});
        clear(overviewBox, names.length ? names.map((name) => h('div', { dataset: { category: name } }, h('h3', {}, CATEGORY_LABELS[name] || humanize(name)), fields(overview[name])))
          : h('p', { class: 'muted' }, 'Nothing stored yet: sync the configuration first.'));
        showQuiet(overviewOut);
      }, { class: 'secondary' }),
      overviewOut, overviewBox));
  // A sync still running from an earlier visit is shown once the page is in place.
  queueMicrotask(() => {
    const running = runs.get(base);
    if (running && node.isConnected) attach(running);
  });
  return node;
}

function controlTab(base) {
  const rebootOut = output('reboot');
  const loginOut = output('device-login');
  const keyOut = output('key');
  return h('div', {},
    card('Reboot', 'reboot',
      action('Reboot the device', rebootOut, 'Sending the reboot command…', async () => {
        if (!window.confirm('Reboot this device?')) {
          showQuiet(rebootOut, 'Not rebooted.');
          return;
        }
        const reply = await api('POST', `${base}/reboot`);
        showDeviceReply(rebootOut, reply.message, reply.response);
      }, { class: 'danger' }),
      rebootOut),
    card('Log in to the device', 'device-login',
      form({ id: 'device-login-form', autocomplete: 'off' }, [
        field('User name', { name: 'username', required: true, autocomplete: 'off' }),
        field('Password', { name: 'password', type: 'password', required: true, autocomplete: 'new-password' }),
      ], 'Log in', loginOut, 'Logging in to the device…', async (values, node) => {
        const reply = await api('POST', `${base}/login`, { body: values });
        node.reset();
        showOk(loginOut, reply.message);
      }),
      loginOut),
    card('Encryption key', 'key',
      h('p', { class: 'muted' }, 'Up to 64 hexadecimal digits. The key is sent to the device and never shown again.'),
      form({ id: 'key-form', autocomplete: 'off' }, [field('New key', { name: 'key', type: 'password', autocomplete: 'new-password' })],
        'Set key', keyOut, 'Sending the key…', async (values, node) => {
          const reply = await api('POST', `${base}/key`, { body: { key: values.key } });
          node.reset();
          showDeviceReply(keyOut, reply.message, reply.response);
        }),
      keyOut));
}

const BANDS = ['1.4G', '600M', '2.4G', '800M'];
const BANDWIDTHS = ['1.4M', '3M', '5M', '10M', '20M'];
const WIRELESS_FIELDS = {
  bandwidth: { label: 'Bandwidth' }, building_chain: { label: 'Building chain (100 kHz ranges)' },
  frequency_band: { label: 'Frequency bands' }, frequency_hopping: { label: 'Frequency hopping' },
  primary_frequency_band: { label: 'Primary cell bands' }, secondary_frequency_band: { label: 'Secondary cell bands' },
};

function wirelessTab(base) {
  const readOut = output('wireless');
  const readBox = h('div', { 'data-box': 'wireless' });
  const bandOut = output('frequency-band');
  const widthOut = output('bandwidth');
  const chainOut = output('building-chain');
  const hopOut = output('frequency-hopping');
  const bandChecks = (name, legend) => h('fieldset', { class: 'row', dataset: { bands: name } }, h('legend', {}, legend),
    BANDS.map((band) => check(band, { name, value: band, dataset: { band } })));

  async function read() {
    clear(readBox, fields((await api('GET', `${base}/wireless`)).config, WIRELESS_FIELDS));
    showQuiet(readOut);
  }
  const checkedBands = (node, name) => [...node.querySelectorAll(`input[name="${name}"]:checked`)].map((input) => input.value);

  const bandForm = h('form', { id: 'frequency-band-form' },
    h('div', { class: 'row' }, select('Cell', 'type', ['primary', 'secondary'], 'primary')),
    bandChecks('bands', 'Bands of the chosen cell'),
    h('h3', {}, 'Carrier aggregation'),
    bandChecks('primary_bands', 'Primary cell bands'), bandChecks('secondary_bands', 'Secondary cell bands'),
    h('button', { type: 'submit' }, 'Set frequency band'));
  bandForm.addEventListener('submit', (event) => {
    event.preventDefault();
    busy(bandForm.querySelector('button[type=submit]'), bandOut, 'Sending to the device…', async () => {
      const body = {
        type: bandForm.querySelector('select[name=type]').value,
        bands: checkedBands(bandForm, 'bands'),
        primary_bands: checkedBands(bandForm, 'primary_bands'),
        secondary_bands: checkedBands(bandForm, 'secondary_bands'),
      };
      const reply = await api('POST', `${base}/wireless/frequency-band`, { body });
      showDeviceReply(bandOut, reply.message, reply.response);
    });
  });
  const say = (out) => async (reply) => showDeviceReply(out, reply.message, reply.response);

  return h('div', {},
    card('Current wireless settings', 'wireless', action('Read', readOut, 'Loading…', read, { class: 'secondary' }), readOut, readBox),
    card('Frequency band', 'frequency-band', bandForm, bandOut),
    card('Bandwidth', 'bandwidth',
      form({ id: 'bandwidth-form' }, [select('Bandwidth', 'bandwidth', BANDWIDTHS, '20M')], 'Set bandwidth', widthOut, 'Sending to the device…',
        async (values) => say(widthOut)(await api('POST', `${base}/wireless/bandwidth`, { body: values }))),
      widthOut),
    card('Building chain', 'building-chain',
      form({ id: 'building-chain-form' }, [field('Frequency ranges (100 kHz units, e.g. 5660-5700)', { name: 'frequencyPoint', size: 30 })],
        'Set building chain', chainOut, 'Sending to the device…',
        async (values) => say(chainOut)(await api('POST', `${base}/wireless/building-chain`, { body: values }))),
      chainOut),
    card('Frequency hopping', 'frequency-hopping',
      form({ id: 'frequency-hopping-form' }, [check('Enabled', { name: 'enabled' })], 'Apply', hopOut, 'Sending to the device…',
        async (values) => say(hopOut)(await api('POST', `${base}/wireless/frequency-hopping`, { body: { enabled: values.enabled } }))),
      hopOut));
}

const MONITOR_FIELDS = {
  cpu_usage: { label: 'CPU', unit: '%' }, memory_usage: { label: 'Memory', unit: '%' }, temperature: { label: 'Temperature', unit: '°C' },
};

function monitorsTab(base, current) {
  const statusOut = output('status-monitoring');
  const drprOut = output('drpr');
  const drprBox = h('div', { 'data-box': 'drpr-messages' });
  const debugOut = output('debug-switch');
  const dataOut = output('monitor-data');
  const dataBox = h('div', { 'data-box': 'monitor-data' });
  const configOut = output('monitor-config');
  const configBox = h('div', { 'data-box': 'monitor-config' });
  const alertsOut = output('alerts');
  const alertsBox = h('div', { 'data-box': 'alerts' });
  const device = current() || {};
  const pollable = is20Mesh(device.board_type);

  async function loadAlerts(status) {
    const alerts = list(await api('GET', `${base}/alerts`, { query: { status } }), 'alerts');
    clear(alertsBox, alerts.length === 0 ? h('p', { class: 'muted' }, 'No alerts.') : table(
      [[(a) => localTime(a.created_at), 'Time'], ['type', 'Kind'], [(a) => severityBadge(a.level), 'Level'], ['message', 'Message'], [(a) => badge(a.status), 'Status']], alerts,
      (alert) => [['acknowledged', 'Acknowledge'], ['resolved', 'Resolve']].map(([next, label]) => action(label, alertsOut, 'Saving…', async () => {
        showOk(alertsOut, (await api('PUT', `/api/alerts/${idOf(alert)}/status`, { body: { status: next } })).message);
        await loadAlerts(status);
      }, { class: 'secondary' }))));
    if (!alertsOut.classList.contains('ok')) showQuiet(alertsOut, `${alerts.length} alerts`);
  }

  async function monitorForm() {
    const config = await api('GET', `${base}/monitor/config`);
    const enabled = h('input', { type: 'checkbox', name: 'enable_monitoring', checked: Boolean(config.enable_monitoring) });
    const interval = h('input', { type: 'number', name: 'monitor_interval', min: 1, value: config.monitor_interval ?? 60 });
    const retention = h('input', { type: 'number', name: 'retention_period', min: 1, value: config.retention_period ?? 100 });
    const thresholds = h('input', { type: 'text', name: 'alert_thresholds', value: config.alert_thresholds ?? '{}', size: 30 });
    const save = action('Save settings', configOut, 'Saving…', async () => {
      const reply = await api('PUT', `${base}/monitor/config`, {
        body: {
          enable_monitoring: enabled.checked, monitor_interval: Number(interval.value) || 0,
          retention_period: Number(retention.value) || 0, alert_thresholds: thresholds.value,
        },
      });
      enabled.checked = Boolean(reply.enable_monitoring);
      interval.value = reply.monitor_interval;
      retention.value = reply.retention_period;
      thresholds.value = reply.alert_thresholds;
      showOk(configOut, 'Monitor settings saved');
    });
    clear(configBox, h('div', { class: 'row' },
      h('label', { class: 'check' }, enabled, 'Monitoring on'),
      h('label', {}, 'Sample every (s)', interval), h('label', {}, 'Keep samples (days)', retention),
      h('label', {}, 'Alert thresholds (as stored text)', thresholds), save));
    showQuiet(configOut);
  }

  const intervalInput = h('input', { name: 'interval', type: 'number', min: 1, value: 5 });
  // Only the step that changes the state is offered: Start while polling is
  // off, Stop while it is on; both while the state is not known.
  const startButton = action('Start', statusOut, 'Starting…', () => switchPolling(() => api('POST', `${base}/status-monitoring/start`)));
  const stopButton = action('Stop', statusOut, 'Stopping…', () => switchPolling(() => api('POST', `${base}/status-monitoring/stop`)), { class: 'secondary' });
  const offer = (active) => {
    startButton.hidden = active === true;
    stopButton.hidden = active === false;
  };
  const showPollState = (active) => {
    if (pollable) showOk(statusOut, active ? 'Status polling is on' : 'Status polling is off');
    else showQuiet(statusOut, active ? 'The server polls this board at start-up; starting and stopping from here is for 2.0 mesh boards only'
      : 'Status polling is off; starting it from here is for 2.0 mesh boards only');
  };
  const readPollState = async () => {
    const active = Boolean((await api('GET', `${base}/status-monitoring/status`)).is_active);
    offer(active);
    return active;
  };
  const pollState = async () => showPollState(await readPollState());
  // The server's answer stays shown; the buttons follow the state read after
  // it, also when the step was refused (polling started elsewhere meanwhile).
  async function switchPolling(send) {
    try {
      showOk(statusOut, withEnglish((await send()).message));
    } finally {
      await readPollState().catch(() => offer(null));
    }
  }
  // Read once as the page opens, outside busy(): a read holds no device controls.
  showBusy(statusOut, 'Asking whether the server polls this device…');
  pollState().catch((failure) => {
    offer(null);
    showError(statusOut, failure);
  });
  const debug = (enabled) => async () => {
    const reply = await api('POST', `${base}/debug/switch`, { body: { enabled } });
    showDeviceReply(debugOut, reply.message, reply.result);
  };
  return h('div', {},
    card(pollable ? 'Status polling' : 'Status polling (2.0 mesh boards only)', 'status-monitoring',
      h('div', { class: 'row' }, startButton, stopButton, action('State', statusOut, 'Asking…', pollState, { class: 'secondary' })),
      statusOut),
    card('DRPR radio reports', 'drpr',
      h('div', { class: 'row' },
        h('label', {}, 'Poll every (s)', intervalInput),
        action('Switch on', drprOut, 'Switching on…', async () => showOk(drprOut, (await api('POST', `${base}/debug/drpr`, { body: { enabled: true, interval: Number(intervalInput.value) || 0 } })).message)),
        action('Switch off', drprOut, 'Switching off…', async () => showOk(drprOut, (await api('POST', `${base}/debug/drpr`, { body: { enabled: false } })).message), { class: 'secondary' }),
        action('State', drprOut, 'Asking…', async () => showOk(drprOut, (await api('GET', `${base}/debug/drpr/status`)).is_active ? 'DRPR monitoring is on' : 'DRPR monitoring is off'), { class: 'secondary' }),
        action('Latest reports', drprOut, 'Loading…', async () => {
          const messages = list(await api('GET', `${base}/debug/drpr/messages`), 'messages');
          const keys = messages.length ? Object.keys(messages[0]).filter((key) => !['id', 'ID', 'device_id', 'raw_message'].includes(key) && typeof messages[0][key] !== 'object').slice(0, 10) : [];
          clear(drprBox, messages.length ? table(keys.map((key) => [key, humanize(key)]), messages) : h('p', { class: 'muted' }, 'No reports.'));
          showQuiet(drprOut, `${messages.length} reports`);
        }, { class: 'secondary' })),
      drprOut, drprBox),
    card('Debug switch', 'debug-switch',
      h('div', { class: 'row' },
        action('Debug on', debugOut, 'Sending…', debug(true)),
        action('Debug off', debugOut, 'Sending…', debug(false), { class: 'secondary' })),
      debugOut),
    card('Monitor samples (last day)', 'monitor-data',
      action('Load', dataOut, 'Loading…', async () => {
        const samples = list(await api('GET', `${base}/monitor`), 'data');
        const keys = samples.length ? Object.keys(samples[0]).filter((k) => !['ID', 'id', 'CreatedAt', 'UpdatedAt', 'DeletedAt', 'device_id'].includes(k) && typeof samples[0][k] !== 'object').slice(0, 10) : [];
        clear(dataBox, samples.length ? table(keys.map((k) => [k, MONITOR_FIELDS[k] ? MONITOR_FIELDS[k].label : humanize(k), MONITOR_FIELDS[k]]), samples) : h('p', { class: 'muted' }, 'No samples.'));
        showQuiet(dataOut, `${samples.length} samples`);
      }, { class: 'secondary' }),
      dataOut, dataBox),
    card('Monitor settings', 'monitor-config',
      action('Load', configOut, 'Loading…', monitorForm, { class: 'secondary' }),
      configOut, configBox),
    card('Alerts', 'alerts',
      h('div', { class: 'row' },
        action('All alerts', alertsOut, 'Loading…', () => loadAlerts(''), { class: 'secondary' }),
        action('Active alerts', alertsOut, 'Loading…', () => loadAlerts('active'), { class: 'secondary' })),
      alertsOut, alertsBox));
}

function fpgaTab(base) {
  const configOut = output('fpga-config');
  const uploadOut = output('fpga-upload');
  const updateOut = output('fpga-update');
  const progress = h('progress', { max: 1, value: 0, hidden: true, 'data-box': 'upload-progress' });
  const fileInput = h('input', { type: 'file', name: 'file', required: true, 'aria-label': 'FPGA file' });
  const rows = h('div', { 'data-box': 'fpga-settings' });
  const addRow = (key = '', value = '') => {
    const row = h('div', { class: 'row', dataset: { setting: 'row' } },
      h('label', {}, 'Setting', h('input', { name: 'setting-key', value: key, autocomplete: 'off' })),
      h('label', {}, 'Value', h('input', { name: 'setting-value', value, autocomplete: 'off' })),
      h('button', { type: 'button', class: 'secondary', onclick: () => row.remove() }, 'Remove'));
    rows.append(row);
  };
  addRow();
  const uploadButton = h('button', { type: 'button' }, 'Upload');
  uploadButton.addEventListener('click', () => {
    busy(uploadButton, uploadOut, 'Uploading…', async () => {
      const file = fileInput.files[0];
      if (!file) throw new Error('Choose a file first');
      progress.hidden = false;
      progress.value = 0;
      const reply = await upload(`${base}/fpga/upload`, 'file', file, (fraction) => {
        progress.value = fraction;
        uploadOut.textContent = `Uploading… ${Math.round(fraction * 100)}%`;
      });
      progress.value = 1;
      showDeviceReply(uploadOut, 'Uploaded; the board answered', String(reply.result ?? ''));
    });
  });
  return h('div', {},
    card('FPGA configuration', 'fpga-config',
      h('p', { class: 'muted' }, 'Settings sent to the board; a value that reads as a number or true/false is sent as one.'), rows,
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'secondary', onclick: () => addRow() }, 'Add setting'),
        action('Send configuration', configOut, 'Sending to the board…', async () => {
          const body = {};
          for (const row of rows.querySelectorAll('[data-setting=row]')) {
            const key = row.querySelector('[name=setting-key]').value.trim();
            const text = row.querySelector('[name=setting-value]').value.trim();
            if (!key) continue;
            body[key] = text === 'true' ? true : text === 'false' ? false : text !== '' && !Number.isNaN(Number(text)) ? Number(text) : text;
          }
          if (Object.keys(body).length === 0) throw new Error('Give at least one setting');
          showOk(configOut, (await api('POST', `${base}/fpga/config`, { body })).message);
        })),
      configOut),
    card('Upload an FPGA file', 'fpga-upload', h('div', { class: 'row' }, fileInput, uploadButton, progress), uploadOut),
    card('Start the update', 'fpga-update',
      action('Start FPGA update', updateOut, 'Waiting for the board…', async () => {
        const reply = await api('POST', `${base}/fpga/update`);
        showDeviceReply(updateOut, 'The board answered', String(reply.result ?? ''));
      }),
      updateOut));
}
