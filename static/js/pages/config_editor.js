// One configuration category of a device as a form: a labelled input of the
// right kind for each field, secrets hidden until shown, defaults marked.
import { api } from '../api.js';
import { CATEGORY_LABELS } from '../boards.js';
import { action, clear, h, humanize, isInternalKey, isSecretName, isTime, output, showError, showOk, showQuiet } from '../ui.js';

const READ_ONLY = new Set(['uart']);
const ACTIVE = ['active', 'inactive'];
const BANDWIDTHS = ['1.4M', '3M', '5M', '10M', '20M'];

// What the server shows for a device that never reported these values.
const UART_DEFAULTS = {
  uartMode0: '1', uartMode1: '1', uartMode2: '1', uartPort0: '1024', uartPort1: '1025', uartPort2: '1026',
  uartBaudrate0: '115200', uartBaudrate1: '115200', uartBaudrate2: '115200',
  uartIP0: '192.168.1.10', uartIP1: '192.168.1.10', uartIP2: '192.168.1.10', uartDebugPort: '1024',
};
const DEFAULTS = { uart: UART_DEFAULTS, net_setting: { ip: '192.168.1.100' } };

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

function input(category, key, value) {
  const meta = FIELDS[key] || {};
  const label = meta.label || uartLabel(key) || humanize(key);
  const defaults = DEFAULTS[category] || {};
  const isDefault = key in defaults && String(value) === defaults[key];
  const mark = isDefault ? h('span', { class: 'default-mark', title: 'Not read from the device: the default value' }, 'default') : null;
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
      known ? null : h('option', { value: String(value ?? ''), selected: true }, value === '' || value === null ? 'not set' : String(value)),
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

export function configEditor(base, category) {
  const path = `${base}/configs/${encodeURIComponent(category)}`;
  const out = output('category');
  const note = h('p', { class: 'muted', 'data-box': 'category-note' });
  const formNode = h('form', { id: 'category-form', 'data-category': category, class: 'grid', onsubmit: (event) => event.preventDefault() });
  const box = h('section', { class: 'card', 'data-section': 'category', 'data-category': category },
    h('h2', {}, `${CATEGORY_LABELS[category] || humanize(category)} settings`), note, out, formNode);

  async function load() {
    try {
      const view = unwrap(await api('GET', path));
      if (!view || typeof view !== 'object' || Array.isArray(view)) {
        clear(formNode, h('p', {}, String(view)));
      } else {
        const keys = Object.keys(view).filter((key) => !isInternalKey(key) && !(typeof view[key] === 'string' && isTime(view[key]) && /_at$/.test(key)));
        clear(formNode, keys.length ? keys.map((key) => input(category, key, view[key])) : h('p', { class: 'muted' }, 'No values stored for this category.'));
        const defaults = DEFAULTS[category];
        const allDefault = defaults && Object.keys(defaults).length === keys.length && keys.every((key) => String(view[key]) === defaults[key]);
        note.textContent = allDefault ? 'Nothing was read from the device for this category: the values shown are the defaults.'
          : READ_ONLY.has(category) ? 'This category is read-only.' : '';
        if (READ_ONLY.has(category) && allDefault) note.textContent += ' This category is read-only.';
      }
      showQuiet(out);
      return view;
    } catch (failure) {
      showError(out, failure);
      return null;
    }
  }

  const buttons = h('div', { class: 'row' },
    action('Reload', out, 'Loading…', load, { class: 'secondary' }),
    READ_ONLY.has(category) ? null : action('Save', out, 'Saving to the device…', async () => {
      const reply = await api('PUT', path, { body: collect(formNode) });
      showOk(out, reply.message || 'Saved');
    }));
  box.append(buttons);
  load();
  return box;
}
