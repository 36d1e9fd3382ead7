// One configuration category of a device as a form: every field of the
// category's record, each marked by where its value came from (read from the
// device, stored on the server, or the server's built-in default). Save is
// offered once something changed, and it sends only what the device reported
// or the operator entered: a value the server would push to the device that
// was never read from it starts empty and must be entered.
import { api } from '../api.js';
import { changed, inputValue, inputsOf, settingInput } from '../components/form.js';
import { withEnglish } from '../server_texts.js';
import { action, busy, clear, h, humanize, isInternalKey, list, output, secret, showBusy, showError, showOk, showQuiet, showWarn, table } from '../ui.js';
import { DEVICE_WAIT_S, categoryLabel, readingsOf, syncTypeOf } from './device/categories.js';

const ACTIVE = ['active', 'inactive'];
const BANDWIDTHS = ['1.4M', '3M', '5M', '10M', '20M'];
const ALGORITHMS = [['0', '0 · none'], ['1', '1 · SNOW3G'], ['2', '2 · AES'], ['3', '3 · ZUC']];
const DIRECTIONS = [['', 'not sent'], ['uplink', 'uplink'], ['downlink', 'downlink'], ['bidirectional', 'bidirectional']];
const UP_DOWN_COMMANDS = { uplink: 'AT^DTC=1', downlink: 'AT^DTC=2', bidirectional: 'AT^DTC=3' };

// The records the server keeps per category: [key, kind, built-in value].
const SYSTEM_RECORD = [
  ['timezone', 'text', 'Asia/Shanghai'], ['language', 'text', 'en_US'], ['auto_update', 'boolean', true], ['update_schedule', 'text', 'daily'],
  ['log_level', 'text', 'info'], ['log_retention', 'number', 30], ['backup_enabled', 'boolean', true], ['backup_schedule', 'text', 'daily'],
  ['backup_retention', 'number', 30], ['remote_access', 'boolean', false], ['remote_access_port', 'number', 22], ['remote_access_ssl', 'boolean', false],
  ['snmp_enabled', 'boolean', false], ['snmp_community', 'text', 'corvid'], ['snmp_trap_server', 'text', ''], ['power_management', 'boolean', false],
  ['power_schedule', 'text', ''], ['temperature_unit', 'text', 'celsius'], ['fan_control', 'boolean', false], ['fan_speed_profile', 'text', ''],
  ['led_control', 'boolean', true], ['led_brightness', 'number', 50], ['reset_to_defaults', 'boolean', false], ['factory_reset', 'boolean', false],
];
const WIRELESS_RECORD = [
  ['ssid', 'text', ''], ['password', 'secret', ''], ['security_type', 'text', ''], ['channel', 'number', 0], ['channel_width', 'number', 0],
  ['transmit_power', 'number', 0], ['hidden_ssid', 'boolean', false], ['mac_filtering', 'boolean', false], ['mac_filter_list', 'text', ''],
  ['wps_enabled', 'boolean', false], ['guest_network', 'boolean', false], ['guest_ssid', 'text', ''], ['guest_password', 'secret', ''],
  ['guest_isolation', 'boolean', false], ['band_steering', 'boolean', false], ['auto_channel', 'boolean', false], ['roaming_enabled', 'boolean', false],
  ['roaming_threshold', 'number', 0], ['frequency_band', 'list', '[]'], ['primary_frequency_band', 'list', ''], ['secondary_frequency_band', 'list', ''],
  ['bandwidth', 'choice', '1.4M'], ['building_chain', 'text', ''], ['frequency_hopping', 'boolean', false],
];
const DEBUG_RECORD = [['debug_switch', 'choice', 'inactive'], ['drpr_reporting', 'choice', 'inactive'], ['active_escalation_check', 'choice', 'inactive']];
const NETWORK_RECORD = [['ip', 'text', '192.168.1.100'], ['subnet_mask', 'text', ''], ['gateway', 'text', '']];
const DEVICE_TYPE_DEFAULTS = { device_type: '0', working_type: '', current_type: '0' };
const UART_DEFAULTS = {
  uartMode0: '1', uartMode1: '1', uartMode2: '1', uartPort0: '1024', uartPort1: '1025', uartPort2: '1026',
  uartBaudrate0: '115200', uartBaudrate1: '115200', uartBaudrate2: '115200',
  uartIP0: '192.168.1.10', uartIP1: '192.168.1.10', uartIP2: '192.168.1.10', uartDebugPort: '1024',
};

// Actions, not settings: stored with the System settings behind their own
// confirmed buttons, never sent to the device.
const ACTIONS = {
  factory_reset: { label: 'Factory reset', does: 'a reset of the device to its factory settings' },
  reset_to_defaults: { label: 'Reset to defaults', does: 'a reset of the settings to their defaults' },
};

const LABELS = {
  device_version: 'Firmware version', version: 'Version', ip: 'IP address', subnet_mask: 'Subnet mask', gateway: 'Gateway',
  access_password: 'Access password', encryption_key: 'Encryption key', encryption_algorithm: 'Encryption algorithm',
  debug_switch: 'Debug switch', drpr_reporting: 'DRPR reporting', active_escalation_check: 'Active escalation check',
  bandwidth: 'Bandwidth', channel_width: 'Channel width', transmit_power: 'Transmit power', roaming_threshold: 'Roaming threshold',
  frequency_band: 'Frequency bands', primary_frequency_band: 'Primary cell bands', secondary_frequency_band: 'Secondary cell bands',
  building_chain: 'Building chain (100 kHz ranges)', current_setting: 'Current setting', setting: 'Up/down direction',
  current_type: 'Current type', device_type: 'Device type', working_type: 'Working type', uart_baud_rate: 'UART baud rate',
  tdd: 'TDD configuration', tdd_description: 'TDD pattern',
};
const UNITS = { channel_width: 'MHz', transmit_power: 'dBm', roaming_threshold: 'dBm' };

function labelOf(key) {
  if (LABELS[key]) return LABELS[key];
  const match = /^uart(Mode|Port|Baudrate|IP|DebugPort)(\d?)$/.exec(key);
  if (!match) return humanize(key);
  const names = { Mode: 'mode', Port: 'port', Baudrate: 'baud rate', IP: 'IP address', DebugPort: 'debug port' };
  return match[2] === '' ? `UART ${names[match[1]]}` : `UART ${match[2]} ${names[match[1]]}`;
}

// Record values this tab has seen, per device and category: a sync makes the
// server show the device's readings in place of the stored record, and a save
// of a whole record must still carry what the record holds.
const knownRecords = new Map();
// Device-type keys a save stored that the device did not confirm: their rows
// look like readings.
const unconfirmedKeys = new Map();

function bandList(value) {
  if (Array.isArray(value)) return value;
  const text = String(value ?? '').trim();
  if (text === '') return [];
  try {
    const parsed = JSON.parse(text);
    if (Array.isArray(parsed)) return parsed.map(String);
  } catch {
    // Plain text, as a sync stores it.
  }
  return text.split(',').map((item) => item.trim()).filter(Boolean);
}

const isRecordLike = (view) => Object.keys(view).length === 3 && view.access_password === view.encryption_key;
const sameValue = (a, b) => String(a ?? '') === String(b ?? '');

// The 2.0 boards, and 1.0 star boards, get the key only when one is given;
// the others always get it within AT+CONFIG.
const keyAlwaysSent = (boardType) => {
  const type = String(boardType || '');
  return !(type.includes('2.0') || (type.includes('1.0') && type.toLowerCase().includes('star')));
};

// What a category's view shows, field by field: [{key, kind, value, source,
// readOnly, pushed, blank, note, choices}], with notes for the whole form.
function describe(base, category, view, boardType, synced) {
  const specs = [];
  const notes = [];
  const add = (spec) => specs.push({ label: labelOf(spec.key), unit: UNITS[spec.key], ...spec });
  const isRecord = 'device_id' in view;
  const cacheKey = `${base}|${category}`;
  const record = (fieldsOf, source, values) => {
    for (const [key, kind, fallback] of fieldsOf) {
      const known = values && key in values;
      const value = known ? values[key] : undefined;
      add({
        key, kind, source: known ? source : 'unknown', value: kind === 'list' && known ? bandList(value) : value, blank: !known,
        choices: key === 'bandwidth' ? BANDWIDTHS : ACTIVE, fallback,
      });
    }
  };
  switch (category) {
    case 'system': {
      if (isRecord) {
        const builtIn = SYSTEM_RECORD.every(([key, , value]) => sameValue(view[key], value));
        const values = Object.fromEntries(SYSTEM_RECORD.map(([key]) => [key, view[key]]));
        knownRecords.set(cacheKey, values);
        record(SYSTEM_RECORD, builtIn ? 'default' : 'stored', values);
      } else {
        for (const key of Object.keys(view)) add({ key, kind: 'text', value: view[key], source: 'device', readOnly: true, extra: true });
        const cached = knownRecords.get(cacheKey);
        record(SYSTEM_RECORD, 'stored', cached);
        notes.push(cached ? 'The server now shows what a sync read from the device; the stored System settings below are as this page saw them before.'
          : 'The server now shows what a sync read from the device and no longer shows the stored System settings: they are left empty here.');
      }
      notes.push('A save replaces every stored System setting at once, so each one must have a value.');
      break;
    }
    case 'wireless': {
      if (boardType === 'board_fpga') {
        // Without a sync the server shows built-in FPGA values, the only view with an object among them.
        const builtIn = Object.values(view).some((value) => value && typeof value === 'object' && !Array.isArray(value));
        for (const key of Object.keys(view)) {
          const value = view[key];
          add({ key, kind: Array.isArray(value) ? 'list' : 'text', value: value && typeof value === 'object' && !Array.isArray(value) ? JSON.stringify(value) : value, source: builtIn ? 'default' : 'device', readOnly: true, extra: true });
        }
        notes.push('The settings of an FPGA board are read by a sync and set from its FPGA tab.');
      } else if (isRecord) {
        const builtIn = WIRELESS_RECORD.every(([key, kind, value]) => (kind === 'list' ? bandList(view[key]).length === 0 : sameValue(view[key], value) || (!view[key] && !value)));
        record(WIRELESS_RECORD, builtIn ? 'default' : 'stored', view);
      } else {
        const recordKeys = new Set(WIRELESS_RECORD.map(([key]) => key));
        for (const [key, kind] of WIRELESS_RECORD) {
          if (key in view) add({ key, kind: kind === 'boolean' ? 'choice' : kind, choices: kind === 'boolean' ? ['true', 'false'] : BANDWIDTHS, value: kind === 'list' ? bandList(view[key]) : view[key], source: 'device' });
          else add({ key, kind, choices: BANDWIDTHS, source: 'unknown', blank: true });
        }
        for (const key of Object.keys(view)) if (!recordKeys.has(key)) add({ key, kind: 'text', value: view[key], source: 'device', readOnly: true, extra: true });
        notes.push('The server shows what a sync read from the device; the stored wireless record is not shown. A save stores only the fields you change.');
      }
      break;
    }
    case 'debug': {
      if (isRecord) {
        const fresh = view.created_at && view.created_at === view.updated_at && DEBUG_RECORD.every(([key]) => view[key] === 'inactive');
        record(DEBUG_RECORD, fresh ? 'default' : 'stored', view);
      } else {
        const switches = DEBUG_RECORD.filter(([key]) => key in view);
        record(DEBUG_RECORD, 'stored', Object.fromEntries(switches.map(([key]) => [key, view[key]])));
        notes.push('Since a sync stored other debug values, the server no longer shows the stored switches; a save stores only the switches you set.');
      }
      break;
    }
    case 'security': {
      const keys = Object.keys(view);
      // A 2.0 board's reading has the record's three keys too: the journal tells whether a sync read them.
      const fromRecord = !synced && keys.length === 3 && ['encryption_algorithm', 'encryption_key', 'access_password'].every((key) => key in view) && view.access_password === view.encryption_key;
      const source = fromRecord ? (Number(view.encryption_algorithm) === 0 && view.encryption_key === '' ? 'default' : 'stored') : 'device';
      if (boardType === 'board_fpga') {
        for (const key of keys) add({ key, kind: 'text', value: view[key], source, readOnly: true, extra: true });
        notes.push('The server sends no security settings to an FPGA board.');
        break;
      }
      const algorithm = view.encryption_algorithm;
      add({
        key: 'encryption_algorithm', kind: 'choice', choices: ALGORITHMS, pushed: true, source, blank: source !== 'device', value: algorithm,
        note: source !== 'device' ? `Not read from the device (${source === 'default' ? 'built-in' : 'stored'}: ${algorithm}); choose the one to send.` : '',
      });
      add({
        key: 'encryption_key', kind: 'secret', pushed: true, blank: true, source: view.encryption_key ? source : null,
        note: keyAlwaysSent(boardType) ? 'This board gets the key with every security save: enter it.' : 'Left empty, no key is sent and the stored key stays.',
      });
      for (const key of keys.filter((name) => !['encryption_algorithm', 'encryption_key'].includes(name))) {
        add({ key, kind: /password|key/i.test(key) ? 'secret' : 'text', value: view[key], source, readOnly: true, extra: true });
      }
      break;
    }
    case 'net_setting': {
      const keys = Object.keys(view);
      const fromRecord = keys.length === 3 && NETWORK_RECORD.every(([key]) => key in view);
      const builtIn = fromRecord && NETWORK_RECORD.every(([key, , value]) => view[key] === value);
      const source = fromRecord ? (builtIn ? 'default' : 'stored') : 'device';
      for (const [key] of NETWORK_RECORD) {
        const value = view[key] ?? '';
        const unread = source !== 'device' && value !== '';
        add({
          key, kind: 'text', pushed: true, value, source: key in view ? source : 'unknown', blank: source !== 'device',
          note: unread ? `Not read from the device (${source === 'default' ? 'built-in' : 'stored'}: ${value}); enter the value to send.` : '',
          required: unread || (key === 'ip'),
        });
      }
      for (const key of keys.filter((name) => !NETWORK_RECORD.some(([field]) => field === name))) {
        add({ key, kind: /password|key/i.test(key) ? 'secret' : 'text', value: view[key], source, readOnly: true, extra: true });
      }
      break;
    }
    case 'device_type': {
      const keys = Object.keys(view);
      const builtIn = keys.length === 3 && Object.entries(DEVICE_TYPE_DEFAULTS).every(([key, value]) => view[key] === value);
      const stored = unconfirmedKeys.get(cacheKey) || new Set();
      for (const key of new Set([...Object.keys(DEVICE_TYPE_DEFAULTS), ...keys])) {
        const known = key in view;
        const source = !known ? 'unknown' : builtIn ? 'default' : stored.has(key) ? 'stored' : 'device';
        const pushed = key === 'device_type';
        add({
          key, kind: 'text', value: view[key], source, pushed, blank: pushed ? source !== 'device' : !known,
          note: pushed && source !== 'device' && known ? `Not read from the device (${source === 'default' ? 'built-in' : 'stored'}: ${view[key]}); enter the type to send.` : '',
        });
      }
      break;
    }
    case 'up_down': {
      const read = 'tdd' in view;
      for (const key of Object.keys(view)) {
        const source = read ? 'device' : view[key] === '' ? 'default' : 'stored';
        add({ key, kind: 'text', value: view[key], source, readOnly: true });
      }
      add({ key: 'setting', kind: 'choice', choices: DIRECTIONS, value: '', pushed: true, note: 'No board reports the direction: it is sent, and cannot be read back.' });
      break;
    }
    case 'uart': {
      const builtIn = Object.keys(view).length === Object.keys(UART_DEFAULTS).length && Object.entries(UART_DEFAULTS).every(([key, value]) => view[key] === value);
      for (const key of Object.keys(view)) add({ key, kind: 'text', value: view[key], source: builtIn ? 'default' : 'stored', readOnly: true });
      notes.push('This category is read-only.');
      break;
    }
    default:
      for (const key of Object.keys(view)) add({ key, kind: 'text', value: view[key], source: 'stored', readOnly: true });
  }
  return { specs, notes };
}

// The commands a save of a category makes the server send, field by field,
// with how to read each one back from the sync reply.
function pushedFields(category, body, boardType) {
  const read = (...keys) => (data) => keys.map((key) => data[key]).find((value) => value !== undefined);
  if (category === 'up_down') return UP_DOWN_COMMANDS[body.setting] ? [{ key: 'setting', command: UP_DOWN_COMMANDS[body.setting], read: null }] : [];
  if (category === 'security') {
    if (boardType === 'board_fpga') return [];
    const fields = [{ key: 'encryption_algorithm', command: 'AT^DCIAC', read: read('encryption_algorithm'), same: (a, b) => Number(a) === Number(b) }];
    if (body.encryption_key !== '' || keyAlwaysSent(boardType)) {
      fields.push({ key: 'encryption_key', command: keyAlwaysSent(boardType) ? 'AT+CONFIG' : 'AT^DAPI', read: read('encryption_key', 'access_password'), secret: true });
    }
    return fields;
  }
  if (category === 'net_setting') {
    if (!body.ip) return [];
    const fields = [{ key: 'ip', command: 'AT^NETIFCFG', read: read('ip') }];
    if (body.subnet_mask) fields.push({ key: 'subnet_mask', command: 'AT^NETIFCFG', read: read('subnet_mask') });
    if (body.subnet_mask && body.gateway) fields.push({ key: 'gateway', command: 'AT^NETIFCFG', read: read('gateway') });
    return fields;
  }
  if (category === 'device_type') return 'device_type' in body ? [{ key: 'device_type', command: 'AT^DDTC', read: read('device_type') }] : [];
  return [];
}
const SENT = new Set(['up_down', 'security', 'net_setting', 'device_type']);

// How one command of a read-back went: answered, refused by the device (with
// its words) or not answered at all (with the server's reason).
export function commandOutcome(entry) {
  if (entry && entry.success) return { kind: 'answered' };
  const error = String((entry && entry.error) || '');
  const refused = /^device (returned error|command failed):?\s*/i.exec(error);
  if (refused) return { kind: 'refused', words: error.slice(refused[0].length).trim() || error };
  if (/not supported by this device|No configuration data parsed/i.test(error)) return { kind: 'unreadable', words: error };
  return { kind: 'silent', words: error || 'no reply' };
}

// The outcome of a whole read-back: counts and the device's or server's words.
export function judgeReadBack(result) {
  const entries = Object.values((result && result.sync_results) || {});
  const outcomes = entries.map(commandOutcome);
  const count = (kind) => outcomes.filter((outcome) => outcome.kind === kind).length;
  const first = (kind) => (outcomes.find((outcome) => outcome.kind === kind) || {}).words || '';
  return {
    total: entries.length, answered: count('answered'), refused: count('refused'), silent: count('silent'), unreadable: count('unreadable'),
    refusal: first('refused'), silence: first('silent'), unread: first('unreadable'),
  };
}

const same = (field, saved, reported) => (field.same ? field.same(saved, reported) : String(saved ?? '').trim() === String(reported ?? '').trim());
const shownValue = (field, value) => (value === undefined ? h('span', { class: 'muted' }, '—') : field.secret ? secret(value) : String(value));

// Compares the saved values with what the device reports now, field by field.
function compare(fields, values, result, judged) {
  const data = (result && result.config_data) || {};
  return fields.map((field) => {
    const saved = values[field.key];
    if (!field.read) return { field, saved, state: 'unreadable', note: `Sent as ${field.command}; the board has no query that reports it, so the device did not confirm it` };
    const reported = field.read(data);
    if (reported === undefined) {
      const note = judged.refused ? `The device refused the read-back: ${judged.refusal}`
        : judged.silent ? `The device did not answer the read-back: ${judged.silence}`
          : judged.unreadable ? `The device's reply could not be read: ${judged.unread}` : 'The device did not report it';
      return { field, saved, state: 'unconfirmed', note };
    }
    return same(field, saved, reported)
      ? { field, saved, reported, state: 'confirmed', note: 'The device reports the saved value' }
      : { field, saved, reported, state: 'differs', note: 'The device reports another value' };
  });
}

// Whether the device's journal records a sync that read security values
// (the server notes every sync with its count of answered commands).
async function securityWasRead(base) {
  const entries = list(await api('GET', `${base}/logs`, { query: { limit: -1 } }), 'logs');
  return entries.some((entry) => {
    if (entry.type !== 'config_sync') return false;
    const match = /^Device (?:(\S+) )?configuration synchronized from board\. Success: (\d+)\//.exec(String(entry.message || ''));
    return Boolean(match) && Number(match[2]) > 0 && (!match[1] || ['security', 'encryption', 'basic'].includes(match[1]));
  });
}

// The fixed category routes wrap the view as {"config": view}; the others answer it bare.
function unwrap(reply) {
  if (reply && typeof reply === 'object' && !Array.isArray(reply) && Object.keys(reply).length === 1 && 'config' in reply) return reply.config;
  return reply;
}

export function configEditor(base, category, boardType = '') {
  const path = `${base}/configs/${encodeURIComponent(category)}`;
  const out = output('category');
  const note = h('p', { class: 'muted', 'data-box': 'category-note' });
  const checkBox = h('div', { 'data-box': 'read-back' });
  const actionsBox = h('div', { class: 'row', 'data-box': 'category-actions' });
  const formNode = h('form', { id: 'category-form', 'data-category': category, class: 'grid', onsubmit: (event) => event.preventDefault() });
  const label = categoryLabel(category);
  const readOnly = category === 'uart';
  const sent = SENT.has(category);
  const box = h('section', { class: 'card', 'data-section': 'category', 'data-category': category },
    h('h2', {}, `${label} settings`), note, out, formNode, actionsBox);
  let specs = [];
  let actionValues = {};
  const saveButton = readOnly ? null : h('button', { type: 'button', 'data-save': '' }, 'Save');
  // Save is offered once something changed; while the device's controls are
  // held it waits with them, and is judged again when they are released.
  const offerSave = () => {
    if (!saveButton || box.closest('[data-running]')) return;
    saveButton.disabled = changed(formNode).length === 0;
    saveButton.title = saveButton.disabled ? 'Nothing changed' : '';
  };
  if (saveButton) {
    saveButton.addEventListener('click', async () => {
      await busy(saveButton, out, 'Storing on the server…', save);
      offerSave();
    });
  }
  let watched = null;
  const watchHold = () => {
    const scope = box.closest('[data-lock]');
    if (!scope || watched === scope) return;
    watched = scope;
    new MutationObserver(() => {
      if (!scope.hasAttribute('data-running')) offerSave();
    }).observe(scope, { attributes: true, attributeFilter: ['data-running'] });
  };
  formNode.addEventListener('input', offerSave);
  formNode.addEventListener('change', offerSave);

  // The body of a save, or an error naming what must be entered first.
  function body() {
    const inputs = inputsOf(formNode);
    const edited = new Set(changed(formNode));
    const valueOf = (key) => {
      const element = inputs.get(key);
      return element ? inputValue(element) : undefined;
    };
    const missing = [];
    const values = {};
    if (category === 'system') {
      for (const [key] of SYSTEM_RECORD) {
        const value = key in actionValues ? actionValues[key] : valueOf(key);
        const unknown = (specs.find((spec) => spec.key === key) || {}).source === 'unknown';
        if (value === undefined || (unknown && value === '')) missing.push(labelOf(key));
        else values[key] = value;
      }
      if (missing.length) {
        throw new Error(`Nothing was stored: a System save replaces every stored System setting, and these have no value here: ${missing.join(', ')}. Enter them first.`);
      }
      return values;
    }
    if (category === 'security' && boardType !== 'board_fpga') {
      const algorithm = valueOf('encryption_algorithm');
      if (algorithm === '' || algorithm === undefined) missing.push('Encryption algorithm');
      const key = valueOf('encryption_key') || '';
      if (key === '' && keyAlwaysSent(boardType)) missing.push('Encryption key');
      if (missing.length) throw new Error(`Nothing was stored or sent: ${missing.join(' and ')} would be sent to the device without having been read from it. Enter ${missing.length > 1 ? 'them' : 'it'}, or sync Security first.`);
      return { encryption_algorithm: Number(algorithm), encryption_key: key };
    }
    if (category === 'net_setting') {
      for (const spec of specs.filter((entry) => entry.pushed)) {
        const value = valueOf(spec.key) || '';
        if (value === '' && spec.required && (spec.key === 'ip' || spec.blank)) missing.push(spec.label);
        values[spec.key] = value;
      }
      if (missing.length) throw new Error(`Nothing was stored or sent: enter ${missing.join(', ')} (not read from the device), or sync Network first.`);
      return values;
    }
    for (const key of edited) {
      const value = valueOf(key);
      if (value !== undefined && !(category === 'up_down' && value === '')) values[key] = value;
    }
    return values;
  }

  async function save() {
    const values = body();
    if (Object.keys(values).length === 0) {
      showQuiet(out, 'Nothing changed, so nothing was stored or sent.');
      return;
    }
    const fields = pushedFields(category, values, boardType);
    if (!sent) {
      showBusy(out, 'Storing on the server (not sent to the device)…');
      await api('PUT', path, { body: values });
      if (category === 'system') knownRecords.set(`${base}|system`, { ...values });
      clear(checkBox);
      await load(false);
      showQuiet(out, `Stored on the server. The server does not send ${label} settings to the device, so the device has not taken them.`);
      return;
    }
    const commands = [...new Set(fields.map((field) => field.command))];
    showBusy(out, commands.length
      ? `Storing on the server and sending ${commands.join(', ')} to the device: the server answers once the device has answered each command (up to ${DEVICE_WAIT_S} s each for a device that does not answer)…`
      : 'Storing on the server…');
    await api('PUT', path, { body: values });
    if (fields.length === 0) {
      clear(checkBox);
      await load(false);
      const why = category === 'up_down' ? 'No up/down direction was chosen, so nothing was sent to the device.'
        : category === 'device_type' ? 'The device type was not changed, so nothing was sent to the device.'
          : category === 'security' ? 'The server sends no security settings to an FPGA board: they were stored only.'
            : 'No IP address was given, so nothing was sent to the device.';
      showQuiet(out, `Stored on the server only. ${why}`);
      return;
    }
    showBusy(out, `Stored on the server and sent; reading ${label} back from the device to see whether it took the values (each command waits up to ${DEVICE_WAIT_S} s for the device's answer)…`);
    let result;
    try {
      result = (await api('POST', `${base}/sync-config/${encodeURIComponent(syncTypeOf(category))}`)).result;
    } catch (failure) {
      clear(checkBox);
      await load(false);
      showWarn(out, `Stored on the server, but the values could not be read back from the device: ${withEnglish(failure.message)}`);
      return;
    }
    const judged = judgeReadBack(result);
    const rows = compare(fields, values, result, judged);
    if (category === 'device_type') {
      const keys = unconfirmedKeys.get(`${base}|device_type`) || new Set();
      for (const key of Object.keys(values)) {
        if (rows.some((row) => row.field.key === key && row.state === 'confirmed')) keys.delete(key);
        else keys.add(key);
      }
      unconfirmedKeys.set(`${base}|device_type`, keys);
    }
    await load(false);
    clear(checkBox, table([
      [(row) => labelOf(row.field.key), 'Field'],
      [(row) => shownValue(row.field, row.saved), 'Saved'],
      [(row) => shownValue(row.field, row.reported), 'The device reports'],
      [(row) => h('span', { class: `badge badge-${row.state === 'confirmed' ? 'online' : 'warn'}`, dataset: { state: row.state } }, row.state === 'confirmed' ? 'confirmed' : row.state === 'differs' ? 'differs' : 'not confirmed'), 'Outcome'],
      [(row) => row.note, 'Note'],
    ], rows));
    const confirmed = rows.filter((row) => row.state === 'confirmed');
    const names = (list) => list.map((row) => labelOf(row.field.key)).join(', ');
    if (confirmed.length === rows.length) {
      showOk(out, `Stored, sent, and confirmed: the device reports the saved ${names(rows)}.`);
    } else {
      const open = rows.filter((row) => row.state !== 'confirmed');
      const reason = judged.refused ? ` The device refused: ${judged.refusal}.`
        : judged.total > 0 && judged.silent === judged.total ? ` The device did not answer: ${judged.silence}.`
          : open.every((row) => row.state === 'unreadable') ? ' No query of the board reports it, so the device cannot confirm it.' : '';
      showWarn(out, `Stored on the server, but the device did not confirm ${names(open)}.${reason}`);
    }
  }

  function actionButton(key) {
    const { label: name, does } = ACTIONS[key];
    const stored = actionValues[key];
    const button = action(`${name}…`, out, 'Storing the flag on the server…', async () => {
      const question = `${name}: this asks for ${does}.\n\nThe server only stores this flag with the ${label} settings; it does not send it to the device, so nothing happens on the device now.\n\nStore the flag?`;
      if (!window.confirm(question)) {
        showQuiet(out, `${name}: nothing stored.`);
        return;
      }
      const values = { ...body(), [key]: true };
      await api('PUT', path, { body: values });
      knownRecords.set(`${base}|system`, { ...values });
      await load(false);
      showQuiet(out, `${name}: the flag is stored on the server only; nothing was sent to the device.`);
    }, { class: 'danger', dataset: { action: key } });
    return h('span', { class: 'action-field', dataset: { actionField: key } }, button,
      h('span', { class: 'muted' }, stored === true ? ' flag stored on the server' : stored === false ? ' flag not set' : ' flag not shown by the server'));
  }

  async function load(quiet = true) {
    try {
      const view = unwrap(await api('GET', path));
      clear(actionsBox);
      clear(checkBox);
      actionValues = {};
      if (!view || typeof view !== 'object' || Array.isArray(view)) {
        clear(formNode, h('p', {}, String(view)));
        return view;
      }
      const shown = Object.fromEntries(Object.entries(view).filter(([key, value]) => !isInternalKey(key) && key !== 'id' && !(typeof value === 'string' && /_at$/.test(key))));
      if ('device_id' in view) shown.device_id = view.device_id;
      if ('created_at' in view) shown.created_at = view.created_at;
      if ('updated_at' in view) shown.updated_at = view.updated_at;
      const synced = category === 'security' && !isRecordLike(shown) ? false : category === 'security' ? await securityWasRead(base).catch(() => false) : false;
      const described = describe(base, category, shown, boardType, synced);
      specs = described.specs.filter((spec) => !['device_id', 'created_at', 'updated_at'].includes(spec.key));
      const inputs = [];
      for (const spec of specs) {
        if (category === 'system' && spec.key in ACTIONS && spec.source !== 'unknown') {
          actionValues[spec.key] = spec.value === true;
          continue;
        }
        inputs.push(settingInput({ ...spec, readOnly: spec.readOnly || readOnly }));
      }
      const reading = readingsOf(base, category);
      if (reading) {
        for (const [key, value] of Object.entries(reading.values)) {
          inputs.push(settingInput({ key, label: labelOf(key), value, source: 'device', readOnly: true, note: 'read by the last sync in this tab; the server does not store it' }));
        }
      }
      clear(formNode, inputs.length ? inputs : h('p', { class: 'muted' }, 'No values stored for this category.'));
      if (category === 'system') clear(actionsBox, Object.keys(actionValues).map(actionButton));
      const counts = specs.reduce((tally, spec) => ({ ...tally, [spec.source]: (tally[spec.source] || 0) + 1 }), {});
      const nothingRead = !counts.device && !reading;
      note.textContent = [
        nothingRead ? `Nothing shown here was read from the device${counts.default && !counts.stored ? ': the values are the server\'s built-in defaults' : ''}.` : '',
        ...described.notes,
        sent ? 'A save stores the values and sends them to the device; the page then reads them back to see whether the device took them.'
          : readOnly ? '' : 'A save only stores these values on the server: they are not sent to the device.',
      ].filter(Boolean).join(' ');
      watchHold();
      offerSave();
      if (quiet) showQuiet(out);
      return view;
    } catch (failure) {
      showError(out, failure);
      return null;
    }
  }

  // A sync of this device reads the category anew: the form follows it.
  const refresh = (event) => {
    if (!box.isConnected) {
      document.removeEventListener('velmora:config-read', refresh);
      return;
    }
    if (event.detail && event.detail.base === base) load();
  };
  document.addEventListener('velmora:config-read', refresh);

  box.append(h('div', { class: 'row' }, action('Reload', out, 'Loading…', load, { class: 'secondary' }), saveButton), checkBox);
  load();
  return box;
}
