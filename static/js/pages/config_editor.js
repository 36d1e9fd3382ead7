// One configuration category of a device as a form: a labelled input of the
// right kind for each field, secrets hidden until shown, defaults marked.
import { api } from '../api.js';
import { CATEGORY_LABELS } from '../boards.js';
import { withEnglish } from '../server_texts.js';
import {
  action, clear, h, humanize, isInternalKey, isSecretName, isTime, output, secret, showBusy, showError, showOk, showQuiet, showWarn, table,
} from '../ui.js';

const READ_ONLY = new Set(['uart']);
const ACTIVE = ['active', 'inactive'];
const BANDWIDTHS = ['1.4M', '3M', '5M', '10M', '20M'];

// What the server shows for a device that never reported these values (and
// never had them saved): a value equal to one of these carries the default mark.
const UART_DEFAULTS = {
  uartMode0: '1', uartMode1: '1', uartMode2: '1', uartPort0: '1024', uartPort1: '1025', uartPort2: '1026',
  uartBaudrate0: '115200', uartBaudrate1: '115200', uartBaudrate2: '115200',
  uartIP0: '192.168.1.10', uartIP1: '192.168.1.10', uartIP2: '192.168.1.10', uartDebugPort: '1024',
};
const SYSTEM_DEFAULTS = {
  timezone: 'Asia/Shanghai', language: 'en_US', auto_update: true, update_schedule: 'daily', log_level: 'info',
  log_retention: 30, backup_enabled: true, backup_schedule: 'daily', backup_retention: 30, remote_access: false,
  remote_access_port: 22, remote_access_ssl: false, snmp_enabled: false, snmp_community: 'corvid', snmp_trap_server: '',
  power_management: false, power_schedule: '', temperature_unit: 'celsius', fan_control: false, fan_speed_profile: '',
  led_control: true, led_brightness: 50, reset_to_defaults: false, factory_reset: false,
};
const DEFAULTS = {
  uart: UART_DEFAULTS,
  system: SYSTEM_DEFAULTS,
  net_setting: { ip: '192.168.1.100', subnet_mask: '', gateway: '' },
  device_type: { device_type: '0', working_type: '', current_type: '0' },
  up_down: { current_setting: '' },
  security: { encryption_algorithm: 0, encryption_key: '', access_password: '' },
  debug: { debug_switch: 'inactive', drpr_reporting: 'inactive', active_escalation_check: 'inactive' },
};

// A wireless record the device never reported holds zero values, "1.4M" and "[]".
function isDefault(category, key, value) {
  const defaults = DEFAULTS[category];
  if (defaults && key in defaults) return String(value ?? '') === String(defaults[key]);
  if (category === 'wireless') {
    if (key === 'bandwidth') return value === '1.4M';
    return value === '' || value === 0 || value === false || value === null || value === '[]';
  }
  return false;
}

// Fields that name an action rather than a setting: never a checkbox beside
// Save. The server only stores them with the System settings.
const ACTIONS = {
  factory_reset: { label: 'Factory reset', does: 'a reset of the device to its factory settings' },
  reset_to_defaults: { label: 'Reset to defaults', does: 'a reset of the settings to their defaults' },
};

// The categories the server sends on to the device after storing them: the
// sync type that reads each back and the fields the save sends, by board type
// (what is not listed is only stored).
const SECURITY_CODES = { none: 0, snow: 1, snow3g: 1, aes: 2, zuc: 3 };
const algorithmCode = (value) => {
  const text = String(value ?? '').trim();
  if (/^[+-]?\d+$/.test(text)) return Number(text);
  if (typeof value === 'number') return Math.trunc(value);
  return SECURITY_CODES[text.toLowerCase()] ?? text;
};
const UP_DOWN_COMMANDS = { uplink: 'AT^DTC=1', downlink: 'AT^DTC=2', bidirectional: 'AT^DTC=3' };

export const SENT_CATEGORIES = {
  up_down: {
    readBack: 'up_down',
    sent(values) {
      const command = UP_DOWN_COMMANDS[values.setting];
      // No board has a query for the up/down direction: it cannot be read back.
      return command ? [{ key: 'setting', command, read: null }] : [];
    },
    unsent(values) {
      if (!values.setting) return 'No up/down setting was given, so nothing was sent to the device.';
      if (!UP_DOWN_COMMANDS[values.setting]) return `The server sends only uplink, downlink or bidirectional; "${values.setting}" was stored and not sent.`;
      return '';
    },
  },
  security: {
    readBack: 'security',
    sent(values, boardType) {
      if (boardType === 'board_fpga') return [];
      const fields = [{ key: 'encryption_algorithm', command: 'AT^DCIAC', read: (data) => data.encryption_algorithm, same: (a, b) => algorithmCode(a) === algorithmCode(b) }];
      const key = String(values.encryption_key ?? '');
      const type = String(boardType || '');
      // 2.0 and 1.0 star boards get the key only when one is given; the others always get AT+CONFIG.
      const keyCommand = type.includes('2.0') || (type.includes('1.0') && type.toLowerCase().includes('star')) ? 'AT^DAPI' : 'AT+CONFIG';
      if (key !== '' || keyCommand === 'AT+CONFIG') {
        fields.push({ key: 'encryption_key', command: keyCommand, read: (data) => data.encryption_key ?? data.access_password, secret: true });
      }
      return fields;
    },
    unsent: (values, boardType) => (boardType === 'board_fpga' ? 'The server sends no security settings to an FPGA board: they were stored only.' : ''),
  },
  net_setting: {
    readBack: 'network_settings',
    sent(values) {
      if (!values.ip) return [];
      const read = (key) => (data) => data[key];
      const fields = [{ key: 'ip', command: 'AT^NETIFCFG', read: read('ip') }];
      if (values.subnet_mask) fields.push({ key: 'subnet_mask', command: 'AT^NETIFCFG', read: read('subnet_mask') });
      if (values.subnet_mask && values.gateway) fields.push({ key: 'gateway', command: 'AT^NETIFCFG', read: read('gateway') });
      return fields;
    },
    unsent: (values) => (values.ip ? '' : 'No IP address was given, so nothing was sent to the device.'),
  },
  device_type: {
    readBack: 'device_type',
    sent: (values) => ('device_type' in values ? [{ key: 'device_type', command: 'AT^DDTC', read: (data) => data.device_type }] : []),
    unsent: () => 'No device type was given, so nothing was sent to the device.',
  },
};

// Labels, units and choices per key; keys not named get a label from their name.
const FIELDS = {
  device_version: { label: 'Firmware version', readOnly: true },
  version: { label: 'Version', readOnly: true },
  ip: { label: 'IP address' },
  subnet_mask: { label: 'Subnet mask' },
  gateway: { label: 'Gateway' },
  access_password: { label: 'Access password' },
  encryption_key: { label: 'Encryption key' },
  encryption_algorithm: { label: 'Encryption algorithm (number)' },
  debug_switch: { label: 'Debug switch', choices: ACTIVE },
  drpr_reporting: { label: 'DRPR reporting', choices: ACTIVE },
  active_escalation_check: { label: 'Active escalation check', choices: ACTIVE },
  bandwidth: { label: 'Bandwidth', choices: BANDWIDTHS },
  channel_width: { label: 'Channel width', unit: 'MHz' },
  transmit_power: { label: 'Transmit power', unit: 'dBm' },
  roaming_threshold: { label: 'Roaming threshold', unit: 'dBm' },
  frequency_band: { label: 'Frequency bands', list: true },
  primary_frequency_band: { label: 'Primary cell bands', list: true },
  secondary_frequency_band: { label: 'Secondary cell bands', list: true },
  building_chain: { label: 'Building chain (100 kHz ranges)' },
  current_setting: { label: 'Current setting' },
  setting: { label: 'Up/down direction' },
  current_type: { label: 'Current type' },
  device_type: { label: 'Device type' },
  working_type: { label: 'Working type' },
};

function uartLabel(key) {
  const match = /^uart(Mode|Port|Baudrate|IP|DebugPort)(\d?)$/.exec(key);
  if (!match) return null;
  const names = { Mode: 'mode', Port: 'port', Baudrate: 'baud rate', IP: 'IP address', DebugPort: 'debug port' };
  return match[2] === '' ? `UART ${names[match[1]]}` : `UART ${match[2]} ${names[match[1]]}`;
}

// The fixed category routes wrap the view as {"config": view}; the others answer it bare.
function unwrap(reply) {
  if (reply && typeof reply === 'object' && !Array.isArray(reply) && Object.keys(reply).length === 1 && 'config' in reply) return reply.config;
  return reply;
}

// The mark of a value not read from the device: the server's built-in
// default, or a value stored on the server by a save.
function sourceMark(category, key, value, fromRecord) {
  if (isDefault(category, key, value)) {
    return h('span', { class: 'default-mark', dataset: { mark: 'default' }, title: 'The default value: not read from the device' }, 'default');
  }
  if (fromRecord) {
    return h('span', { class: 'default-mark', dataset: { mark: 'stored' }, title: 'Stored on the server by a save: not read from the device' }, 'stored, not read from the device');
  }
  return null;
}

function input(category, key, value, fromRecord) {
  const meta = FIELDS[key] || {};
  const label = meta.label || uartLabel(key) || humanize(key);
  const mark = sourceMark(category, key, value, fromRecord);
  const caption = h('span', {}, label, meta.unit ? ` (${meta.unit})` : '', mark);
  const common = { name: key, dataset: { key }, autocomplete: 'off', readonly: meta.readOnly || READ_ONLY.has(category) };
  if (typeof value === 'boolean') {
    return h('label', { class: 'check' }, h('input', { ...common, type: 'checkbox', checked: value, disabled: READ_ONLY.has(category), dataset: { key, kind: 'boolean' } }), caption);
  }
  if (meta.choices) {
    const options = meta.choices.map((choice) => (Array.isArray(choice) ? choice : [choice, choice]));
    const known = options.some(([option]) => String(option) === String(value));
    const kind = typeof value === 'number' ? 'number' : 'text';
    return h('label', {}, caption, h('select', { name: key, dataset: { key, kind }, disabled: READ_ONLY.has(category) },
      known ? null : h('option', { value: String(value ?? ''), selected: true }, value === '' || value === null || value === undefined ? 'not set' : String(value)),
      options.map(([option, text]) => h('option', { value: String(option), selected: String(option) === String(value) }, text))));
  }
  if (Array.isArray(value) || meta.list) {
    const items = Array.isArray(value) ? value : [];
    return h('label', {}, h('span', {}, caption, ' · comma-separated'),
      h('input', { ...common, value: items.join(', '), dataset: { key, kind: 'list', wasNull: value === null ? 'yes' : 'no' } }));
  }
  if (typeof value === 'number') {
    return h('label', {}, caption, h('input', { ...common, type: 'number', step: 'any', value: String(value), dataset: { key, kind: 'number' } }));
  }
  if (value !== null && typeof value === 'object') {
    return h('label', {}, h('span', {}, caption, ' · JSON'), h('textarea', { ...common, dataset: { key, kind: 'json' } }, JSON.stringify(value)));
  }
  const text = value === null || value === undefined ? '' : String(value);
  if (isSecretName(key)) {
    const secretInput = h('input', { ...common, type: 'password', value: text, dataset: { key, kind: 'text' } });
    const toggle = h('button', { type: 'button', class: 'secondary', 'data-free': true, 'aria-label': `Show ${label}` }, 'Show');
    toggle.addEventListener('click', () => {
      const hidden = secretInput.type === 'password';
      secretInput.type = hidden ? 'text' : 'password';
      toggle.textContent = hidden ? 'Hide' : 'Show';
    });
    return h('label', {}, caption, h('span', { class: 'input-with-button' }, secretInput, toggle));
  }
  return h('label', {}, caption, h('input', { ...common, type: 'text', value: text, dataset: { key, kind: 'text' } }));
}

function collect(formNode) {
  const body = {};
  for (const element of formNode.querySelectorAll('[data-key]')) {
    const { key, kind } = element.dataset;
    if (kind === 'boolean') body[key] = element.checked;
    else if (kind === 'number') body[key] = element.value === '' ? 0 : Number(element.value);
    else if (kind === 'list') {
      const items = element.value.split(',').map((item) => item.trim()).filter(Boolean);
      body[key] = items.length === 0 && element.dataset.wasNull === 'yes' ? null : items;
    } else if (kind === 'json') {
      try {
        body[key] = JSON.parse(element.value || 'null');
      } catch (failure) {
        throw new Error(`${key}: not valid JSON (${failure.message})`);
      }
    } else body[key] = element.value;
  }
  return body;
}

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

// Whether a view shows the server's own record (stored by a save, or built
// in) rather than values read from the device: a typed record holds
// "device_id"; network values read from the device come with the interface
// fields of the reply, and an up/down reading with its TDD value.
function notReadFromDevice(category, view) {
  if ('device_id' in view) return true;
  if (category === 'net_setting') return Object.keys(view).every((key) => ['ip', 'subnet_mask', 'gateway'].includes(key));
  if (category === 'up_down') return !('tdd' in view);
  return false;
}

export function configEditor(base, category, boardType = '') {
  const path = `${base}/configs/${encodeURIComponent(category)}`;
  const out = output('category');
  const note = h('p', { class: 'muted', 'data-box': 'category-note' });
  const checkBox = h('div', { 'data-box': 'read-back' });
  const actionsBox = h('div', { class: 'row', 'data-box': 'category-actions' });
  const formNode = h('form', { id: 'category-form', 'data-category': category, class: 'grid', onsubmit: (event) => event.preventDefault() });
  const label = CATEGORY_LABELS[category] || humanize(category);
  const box = h('section', { class: 'card', 'data-section': 'category', 'data-category': category },
    h('h2', {}, `${label} settings`), note, out, formNode, actionsBox);
  // Action flags as stored, sent back unchanged by a plain Save.
  let actionValues = {};

  async function save(values) {
    const sent = SENT_CATEGORIES[category];
    if (!sent) {
      await api('PUT', path, { body: values });
      clear(checkBox);
      showQuiet(out, `Stored on the server. The server does not send ${label} settings to the device, so the device has not taken them.`);
      return;
    }
    const fields = sent.sent(values, boardType);
    showBusy(out, 'Storing on the server…');
    await api('PUT', path, { body: values });
    if (fields.length === 0) {
      clear(checkBox);
      showQuiet(out, `Stored on the server only. ${sent.unsent(values, boardType)}`.trim());
      return;
    }
    showBusy(out, `Stored on the server; reading ${label} back from the device to see whether it took the values…`);
    let result;
    try {
      result = (await api('POST', `${base}/sync-config/${encodeURIComponent(sent.readBack)}`)).result;
    } catch (failure) {
      clear(checkBox);
      showWarn(out, `Stored on the server, but the values could not be read back from the device: ${withEnglish(failure.message)}`);
      return;
    }
    const judged = judgeReadBack(result);
    const rows = compare(fields, values, result, judged);
    clear(checkBox, table([
      [(row) => FIELDS[row.field.key]?.label || humanize(row.field.key), 'Field'],
      [(row) => shownValue(row.field, row.saved), 'Saved'],
      [(row) => shownValue(row.field, row.reported), 'The device reports'],
      [(row) => h('span', { class: `badge badge-${row.state === 'confirmed' ? 'online' : 'warn'}`, dataset: { state: row.state } }, row.state === 'confirmed' ? 'confirmed' : row.state === 'differs' ? 'differs' : 'not confirmed'), 'Outcome'],
      [(row) => row.note, 'Note'],
    ], rows));
    const confirmed = rows.filter((row) => row.state === 'confirmed');
    const names = (list) => list.map((row) => FIELDS[row.field.key]?.label || humanize(row.field.key)).join(', ');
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
    const stored = Boolean(actionValues[key]);
    const button = action(`${name}…`, out, 'Storing the flag on the server…', async () => {
      const question = `${name}: this asks for ${does}.\n\nThe server only stores this flag with the ${label} settings; it does not send it to the device, so nothing happens on the device now.\n\nStore the flag?`;
      if (!window.confirm(question)) {
        showQuiet(out, `${name}: nothing stored.`);
        return;
      }
      const body = { ...collect(formNode), ...actionValues, [key]: true };
      await api('PUT', path, { body });
      actionValues[key] = true;
      showQuiet(out, `${name}: the flag is stored on the server only; nothing was sent to the device.`);
      await load(false);
    }, { class: 'danger', dataset: { action: key } });
    return h('span', { class: 'action-field', dataset: { actionField: key } }, button,
      h('span', { class: 'muted' }, stored ? ' flag stored on the server' : ' flag not set'));
  }

  async function load(quiet = true) {
    try {
      const view = unwrap(await api('GET', path));
      actionValues = {};
      clear(actionsBox);
      if (!view || typeof view !== 'object' || Array.isArray(view)) {
        clear(formNode, h('p', {}, String(view)));
      } else {
        const fromRecord = notReadFromDevice(category, view);
        const keys = Object.keys(view).filter((key) => !isInternalKey(key) && !(typeof view[key] === 'string' && isTime(view[key]) && /_at$/.test(key)));
        const plain = keys.filter((key) => !(key in ACTIONS));
        for (const key of keys.filter((key) => key in ACTIONS)) actionValues[key] = view[key];
        const shown = plain.map((key) => input(category, key, view[key], fromRecord));
        if (category === 'up_down' && !('setting' in view)) {
          // The direction the server sends to the device; the view does not carry it.
          shown.push(h('label', {}, h('span', {}, 'Up/down direction (sent to the device)'),
            h('select', { name: 'setting', dataset: { key: 'setting', kind: 'text' } },
              [['', 'not sent'], ['uplink', 'uplink'], ['downlink', 'downlink'], ['bidirectional', 'bidirectional']].map(([value, text]) => h('option', { value }, text)))));
        }
        clear(formNode, shown.length ? shown : h('p', { class: 'muted' }, 'No values stored for this category.'));
        if (!READ_ONLY.has(category)) clear(actionsBox, Object.keys(actionValues).map(actionButton));
        const defaults = DEFAULTS[category];
        const allDefault = keys.length > 0 && keys.every((key) => isDefault(category, key, view[key])) && (defaults || category === 'wireless');
        note.textContent = [
          allDefault ? 'Nothing was read from the device for this category: the values shown are the defaults.' : '',
          !allDefault && fromRecord ? 'These values were not read from the device: they are stored on the server (or its defaults).' : '',
          READ_ONLY.has(category) ? 'This category is read-only.' : '',
          SENT_CATEGORIES[category] ? 'A save stores the values and sends them to the device; the page then reads them back to see whether the device took them.'
            : READ_ONLY.has(category) ? '' : 'A save only stores these values on the server: they are not sent to the device.',
        ].filter(Boolean).join(' ');
      }
      if (quiet) showQuiet(out);
      return view;
    } catch (failure) {
      showError(out, failure);
      return null;
    }
  }

  const buttons = h('div', { class: 'row' },
    action('Reload', out, 'Loading…', load, { class: 'secondary' }),
    READ_ONLY.has(category) ? null : action('Save', out, SENT_CATEGORIES[category] ? 'Storing on the server…' : 'Storing on the server (not sent to the device)…',
      () => save({ ...collect(formNode), ...actionValues })));
  box.append(buttons, checkBox);
  load();
  return box;
}
