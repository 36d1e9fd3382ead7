// Small DOM helpers shared by the pages.

// h('button', {class: 'x', onclick: f}, 'text', child, ...)
export function h(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') node.addEventListener(key.slice(2), value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'value') node.value = value;
    else if (key === 'checked') node.checked = Boolean(value);
    else if (value === true) node.setAttribute(key, '');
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

export function showError(out, failure) {
  out.className = 'output error';
  out.textContent = failure && failure.message ? failure.message : String(failure);
}

export function showBusy(out, text) {
  out.className = 'output busy';
  out.textContent = text;
}

// Runs `work` with the button disabled and marked busy; the page stays live
// because the work is asynchronous. Failures land in `out` as the server's text.
export async function busy(button, out, busyText, work) {
  const section = button.closest('section');
  button.disabled = true;
  button.setAttribute('aria-busy', 'true');
  if (section) section.setAttribute('aria-busy', 'true');
  if (out && busyText) showBusy(out, busyText);
  try {
    return await work();
  } catch (failure) {
    if (out) showError(out, failure);
    return undefined;
  } finally {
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

// The record's id whichever key the server uses for it.
export function idOf(record) {
  if (!record || typeof record !== 'object') return undefined;
  return record.ID ?? record.id;
}

export function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// A table of records; `columns` are [key, heading] or [fn, heading]. Extra
// cells come from `extra(record)`.
export function table(columns, records, extra) {
  const head = h('tr', {}, columns.map(([, heading]) => h('th', {}, heading)), extra ? h('th', {}, '') : null);
  const rows = records.map((record) => h('tr', {},
    columns.map(([key]) => {
      const value = typeof key === 'function' ? key(record) : record[key];
      return h('td', key === 'status' ? { class: `status-${cellText(value)}` } : {}, value instanceof Node ? value : cellText(value));
    }),
    extra ? h('td', {}, extra(record)) : null));
  return h('table', {}, h('thead', {}, head), h('tbody', {}, rows));
}

// Key/value table of one object.
export function pairs(object) {
  const entries = object && typeof object === 'object' ? Object.entries(object) : [];
  return h('table', { class: 'pairs' }, h('tbody', {}, entries.map(([key, value]) => h('tr', {}, h('th', {}, key), h('td', {}, cellText(value))))));
}

export function json(value) {
  return h('pre', { class: 'json' }, JSON.stringify(value, null, 2));
}

export function list(value, key) {
  if (Array.isArray(value)) return value;
  if (value && Array.isArray(value[key])) return value[key];
  return [];
}

// Names that hold secrets: shown as password fields and never prefilled in the clear.
export function isSecretName(name) {
  return /pass|key|secret|token/i.test(name);
}
