// Small DOM helpers shared by the pages.
import { withEnglish } from './server_texts.js';

// h('button', {class: 'x', onclick: f}, 'text', child, ...)
export function h(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'value') {
      // The default too, so that a form reset brings the value back.
      if (tag === 'input') node.defaultValue = String(value);
      node.value = value;
    } else if (key === 'checked') {
      node.checked = Boolean(value);
      node.defaultChecked = Boolean(value);
    } else if (value === true) node.setAttribute(key, '');
    else node.setAttribute(key, String(value));
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function clear(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

// Work a page asks to be done when the operator leaves it (timers, observers).
const leaveHooks = [];
export function onLeave(fn) {
  leaveHooks.push(fn);
}
export function leavePage() {
  while (leaveHooks.length) {
    try {
      leaveHooks.pop()();
    } catch {
      // A failed clean-up must not keep the next page from showing.
    }
  }
}

// A card with a title; `name` becomes its data-section so tests and styles can find it.
export function card(title, name, ...children) {
  return h('section', { class: 'card', 'data-section': name }, h('h2', {}, title), ...children);
}

// The line under a form that tells how the last action went.
export function output(name) {
  return h('div', { class: 'output', role: 'status', 'data-output': name });
}

export function showOk(out, text) {
  out.className = 'output ok';
  out.textContent = text;
}

// A device or the server refused, or something failed: the server's words.
export function showError(out, failure) {
  out.className = 'output error';
  out.setAttribute('role', 'alert');
  out.textContent = withEnglish(failure && failure.message ? failure.message : String(failure));
}

// Done, but not wholly: some commands went unanswered.
export function showWarn(out, text) {
  out.className = 'output warn';
  out.textContent = text;
}

export function showBusy(out, text) {
  out.className = 'output busy';
  out.textContent = text;
}

export function showQuiet(out, text = '') {
  out.className = 'output';
  out.removeAttribute('role');
  out.setAttribute('role', 'status');
  out.textContent = text;
}

// Texts by which a device refuses an AT command.
const REFUSALS = ['+CME ERROR', 'ERROR', 'FAIL'];

// The refusal word in a device reply, or '' when the reply is no refusal.
export function refusalIn(reply) {
  const text = typeof reply === 'string' ? reply.toUpperCase() : '';
  return REFUSALS.find((word) => text.includes(word)) || '';
}

// Shows a device's answer: green only when the reply holds no refusal.
export function showDeviceReply(out, message, reply) {
  const refusal = refusalIn(reply);
  if (refusal) {
    showError(out, { message: `The device refused (${refusal}): ${String(reply).trim()}` });
    return false;
  }
  showOk(out, reply ? `${withEnglish(message)}: ${String(reply).trim()}` : withEnglish(message));
  return true;
}

const CONTROLS = 'button, input, select, textarea';

// Disables every control inside `scope` except `keep` and those marked
// data-free, also controls added while the hold lasts (a form opened
// meanwhile); the release enables again only what the hold disabled.
export function holdControls(scope, keep = null) {
  const held = new Set();
  const take = (root) => {
    const found = root.matches && root.matches(CONTROLS) ? [root] : [];
    for (const control of [...found, ...(root.querySelectorAll ? root.querySelectorAll(CONTROLS) : [])]) {
      if (control === keep || control.disabled || control.closest('[data-free]') || control.hasAttribute('data-free')) continue;
      control.disabled = true;
      held.add(control);
    }
  };
  take(scope);
  const observer = new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) if (node.nodeType === 1) take(node);
  });
  observer.observe(scope, { childList: true, subtree: true });
  scope.setAttribute('data-running', 'true');
  return () => {
    observer.disconnect();
    for (const control of held) control.disabled = false;
    scope.removeAttribute('data-running');
  };
}

// Controls inside an element marked data-lock are all held while one of them
// runs, so that two actions on one device never overlap. Controls marked
// data-free (tabs, reveal, cancel) stay usable.
function holdScope(button) {
  const scope = button.closest('[data-lock]');
  if (!scope) return () => {};
  return holdControls(scope, button);
}

// Runs `work` with the button disabled and marked busy; the page stays live
// because the work is asynchronous. Failures land in `out` as the server's text.
export async function busy(button, out, busyText, work) {
  const section = button.closest('section');
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  if (section) section.setAttribute('aria-busy', 'true');
  const release = holdScope(button);
  if (out && busyText) showBusy(out, busyText);
  try {
    const result = await work();
    if (out && out.classList.contains('busy')) showQuiet(out);
    return result;
  } catch (failure) {
    if (out) showError(out, failure);
    return undefined;
  } finally {
    release();
    button.disabled = false;
    button.removeAttribute('aria-busy');
    if (section) section.removeAttribute('aria-busy');
  }
}

// A button whose click runs `work` through busy().
export function action(label, out, busyText, work, attrs = {}) {
  const button = h('button', { type: 'button', ...attrs }, label);
  button.addEventListener('click', () => busy(button, out, busyText, work));
  return button;
}

// A form whose submit runs `work(values)` through busy(); values are the
// named fields as texts (checkboxes as booleans).
export function form(attrs, fields, submitLabel, out, busyText, work) {
  const submit = h('button', { type: 'submit' }, submitLabel);
  const node = h('form', attrs, h('div', { class: 'row' }, fields, submit));
  node.addEventListener('submit', (event) => {
    event.preventDefault();
    busy(submit, out, busyText, () => work(values(node), node));
  });
  return node;
}

export function values(formNode) {
  const result = {};
  for (const element of formNode.elements) {
    if (!element.name) continue;
    if (element.type === 'checkbox') result[element.name] = element.checked;
    else if (element.type === 'file') result[element.name] = element.files[0] || null;
    else if (element.multiple && element.tagName === 'SELECT') {
      result[element.name] = [...element.selectedOptions].map((option) => option.value);
    } else result[element.name] = element.value;
  }
  return result;
}

export function field(label, attrs = {}) {
  return h('label', {}, label, h('input', attrs));
}

export function check(label, attrs = {}) {
  return h('label', { class: 'check' }, h('input', { type: 'checkbox', ...attrs }), label);
}

export function select(label, name, options, selected) {
  return h('label', {}, label,
    h('select', { name }, options.map((option) => {
      const [value, text] = Array.isArray(option) ? option : [option, option];
      return h('option', { value, selected: value === selected }, text);
    })));
}

// "1 alert", "3 alerts": a count with its noun in the number it takes.
export function plural(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// The record's id whichever key the server uses for it.
export function idOf(record) {
  if (!record || typeof record !== 'object') return undefined;
  return record.ID ?? record.id;
}

export function list(value, key) {
  if (Array.isArray(value)) return value;
  if (value && Array.isArray(value[key])) return value[key];
  return [];
}

// ---- Values as an operator reads them ----

const ZERO_TIME = /^0001-01-01T00:00:00(\.0+)?Z$/;
const TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}/;

export function isZeroTime(value) {
  return typeof value === 'string' && ZERO_TIME.test(value);
}

export function isTime(value) {
  return typeof value === 'string' && TIME.test(value) && !Number.isNaN(Date.parse(value));
}

// Made once: a formatter costs far more to make than to use.
let localFormat = null;

// A stored time in the browser's local time; '' for a time never set.
export function localTime(value) {
  if (!value || isZeroTime(value)) return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  localFormat ||= new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
  return localFormat.format(date);
}

// "3 min ago"; "never" for the zero time.
export function relativeTime(value, now = Date.now()) {
  if (!value || isZeroTime(value)) return 'never';
  const at = Date.parse(value);
  if (Number.isNaN(at)) return String(value);
  const seconds = Math.round((now - at) / 1000);
  if (seconds < 0) return 'just now';
  if (seconds < 60) return `${seconds} s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86400)} d ago`;
}

export function timeCell(value) {
  const text = relativeTime(value);
  return h('time', { datetime: isZeroTime(value) ? null : value, title: localTime(value) || null }, text);
}

// A coloured badge for a device or node status.
export function badge(status) {
  const text = status === undefined || status === null || status === '' ? 'unknown' : String(status);
  const kind = /^(online|answered|running)$/i.test(text) ? 'online' : /^(offline|no answer|stopped)$/i.test(text) ? 'offline' : 'other';
  return h('span', { class: `badge badge-${kind}`, 'data-status': text }, text);
}

// Names that hold secrets.
export function isSecretName(name) {
  return /key|password/i.test(name);
}

// A secret as dots; the reveal button shows it. The value lives only in this
// closure, never in the page's text or attributes until revealed.
export function secret(value) {
  const text = value === null || value === undefined ? '' : String(value);
  if (text === '') return h('span', { class: 'muted' }, 'not set');
  const shown = h('span', { class: 'secret', 'data-secret': 'hidden' }, '••••••••');
  const button = h('button', { type: 'button', class: 'link', 'data-free': true }, 'Reveal');
  button.addEventListener('click', () => {
    const hidden = shown.dataset.secret === 'hidden';
    shown.textContent = hidden ? text : '••••••••';
    shown.dataset.secret = hidden ? 'shown' : 'hidden';
    button.textContent = hidden ? 'Hide' : 'Reveal';
  });
  return h('span', { class: 'secret-box' }, shown, ' ', button);
}

const WORDS = { id: 'ID', ip: 'IP', snr: 'SNR', rssi: 'RSSI', uart: 'UART', drpr: 'DRPR', ssid: 'SSID', mac: 'MAC', wps: 'WPS', cpu: 'CPU', fpga: 'FPGA', at: 'AT' };

// "monitor_interval" → "Monitor interval", "uartBaudrate0" → "UART baudrate 0".
export function humanize(key) {
  const words = String(key).replace(/([a-z])([A-Z])/g, '$1 $2').replace(/([a-zA-Z])(\d)/g, '$1 $2')
    .split(/[_\s]+/).filter(Boolean).map((word) => WORDS[word.toLowerCase()] || word.toLowerCase());
  if (words.length === 0) return String(key);
  words[0] = words[0].charAt(0).toUpperCase() + words[0].slice(1);
  return words.join(' ');
}

// Keys of a stored record that mean nothing to an operator.
const INTERNAL = new Set(['ID', 'CreatedAt', 'UpdatedAt', 'DeletedAt', 'id', 'device_id', 'deleted_at']);

export function isInternalKey(key) {
  return INTERNAL.has(key);
}

function formatNumber(value) {
  return Number.isInteger(value) ? String(value) : String(Math.round(value * 100) / 100);
}

// A measurement never taken: the server keeps 0 until a device reports one.
export function notMeasured() {
  return h('span', { class: 'muted', 'data-unmeasured': '' }, 'not measured');
}

// One value as text or node, by its kind: times local, secrets as dots,
// lists joined, yes/no for switches, units after numbers; with `measure`, a
// zero or missing value reads "not measured".
export function display(key, value, meta = {}) {
  if (meta.secret || isSecretName(key)) return secret(value);
  if (meta.measure && (value === 0 || value === null || value === undefined || value === '')) return notMeasured();
  if (value === null || value === undefined || value === '') return h('span', { class: 'muted' }, 'not set');
  if (typeof value === 'boolean') return value ? 'yes' : 'no';
  if (typeof value === 'number') return meta.unit ? `${formatNumber(value)} ${meta.unit}` : formatNumber(value);
  if (Array.isArray(value)) return value.length ? value.map((item) => (typeof item === 'object' ? JSON.stringify(item) : String(item))).join(', ') : h('span', { class: 'muted' }, 'none');
  if (typeof value === 'object') return JSON.stringify(value);
  if (isTime(value)) return h('time', { datetime: value }, localTime(value));
  return meta.unit ? `${value} ${meta.unit}` : String(value);
}

// A record as labelled fields. `spec` maps keys to {label, unit, secret, hide};
// keys it does not name get a label made from the key. Internal keys, zero
// times and keys marked hide are left out.
export function fields(record, spec = {}, { order } = {}) {
  const entries = record && typeof record === 'object' ? Object.entries(record) : [];
  const keys = order ? [...order.filter((key) => key in (record || {})), ...entries.map(([key]) => key).filter((key) => !order.includes(key))] : entries.map(([key]) => key);
  const rows = [];
  for (const key of keys) {
    const value = record[key];
    const meta = spec[key] || {};
    if (meta.hide || isInternalKey(key) || isZeroTime(value)) continue;
    rows.push(h('div', { class: 'field', dataset: { key } }, h('dt', {}, meta.label || humanize(key)), h('dd', {}, display(key, value, meta))));
  }
  if (rows.length === 0) return h('p', { class: 'muted' }, 'Nothing recorded.');
  return h('dl', { class: 'fields' }, rows);
}

// Columns whose texts are never broken across lines (an address cut in two
// reads as two wrong ones); the table's box scrolls sideways instead.
const NOWRAP_KEYS = new Set(['ip', 'device_ip', 'board_type', 'node_id']);

// A table inside a box that scrolls sideways, so that a wide table never
// widens the page. `columns` are [key or fn, heading, meta?]; meta.nowrap
// keeps a computed column on one line.
export function table(columns, records, extra) {
  const head = h('tr', {}, columns.map(([, heading]) => h('th', { scope: 'col' }, heading)), extra ? h('th', {}, '') : null);
  const rows = records.map((record) => h('tr', {},
    columns.map(([key, , meta = {}]) => {
      const value = typeof key === 'function' ? key(record) : record[key];
      const attrs = meta.nowrap || NOWRAP_KEYS.has(key) ? { class: 'nowrap' } : {};
      if (value instanceof Node) return h('td', attrs, value);
      if (typeof key === 'string' && key === 'status') return h('td', {}, badge(value));
      return h('td', attrs, typeof key === 'string' ? display(key, value, meta) : value === undefined || value === null ? '' : String(value));
    }),
    extra ? h('td', { class: 'actions' }, extra(record)) : null));
  return h('div', { class: 'table-wrap' }, h('table', {}, h('thead', {}, head), h('tbody', {}, rows)));
}

// Previous / next over `total` rows in pages of `size`; calls `go(page)`.
export function pager(name, page, size, total, go) {
  const pages = Math.max(1, Math.ceil(total / size));
  const current = Math.min(Math.max(1, page), pages);
  const first = total === 0 ? 0 : (current - 1) * size + 1;
  const last = Math.min(total, current * size);
  return h('nav', { class: 'pager', 'aria-label': `${name} pages`, 'data-pager': name },
    h('button', { type: 'button', class: 'secondary', disabled: current <= 1, 'data-free': true, onclick: () => go(current - 1) }, '‹ Previous'),
    h('span', { 'data-box': 'page-info' }, `${first}–${last} of ${total} · page ${current} of ${pages}`),
    h('button', { type: 'button', class: 'secondary', disabled: current >= pages, 'data-free': true, onclick: () => go(current + 1) }, 'Next ›'));
}

// Any reply as an operator reads it: objects as labelled fields, lists of
// records as tables, nested parts under their own heading.
export function recordView(value, spec = {}) {
  if (Array.isArray(value)) {
    if (value.length === 0) return h('p', { class: 'muted' }, 'None.');
    if (value.every((item) => item && typeof item === 'object' && !Array.isArray(item))) {
      const keys = [...new Set(value.flatMap((item) => Object.keys(item)))]
        .filter((key) => !isInternalKey(key) && value.some((item) => item[key] === null || typeof item[key] !== 'object'));
      return table(keys.map((key) => [key, (spec[key] && spec[key].label) || humanize(key), spec[key] || {}]), value);
    }
    return h('p', {}, value.map(String).join(', '));
  }
  if (value && typeof value === 'object') {
    const flat = {};
    const nested = [];
    for (const [key, item] of Object.entries(value)) {
      if (item && typeof item === 'object') nested.push([key, item]);
      else flat[key] = item;
    }
    return h('div', { class: 'record' }, Object.keys(flat).length ? fields(flat, spec) : null,
      nested.filter(([key]) => !isInternalKey(key)).map(([key, item]) => h('div', { dataset: { part: key } }, h('h3', {}, (spec[key] && spec[key].label) || humanize(key)), recordView(item, spec))));
  }
  return h('p', {}, value === null || value === undefined ? '' : String(value));
}
