// Reads one configuration category of a device into a form and saves it back.
import { api } from '../api.js';
import { action, clear, h, isSecretName, output, showError, showOk } from '../ui.js';

const READ_ONLY = new Set(['uart']);

// The fixed category routes wrap the view as {"config": view}; the others answer it bare.
function unwrap(reply) {
  if (reply && typeof reply === 'object' && !Array.isArray(reply) && Object.keys(reply).length === 1 && 'config' in reply) return reply.config;
  return reply;
}

function input(key, value) {
  const attrs = { name: key, dataset: { key }, autocomplete: 'off' };
  if (typeof value === 'boolean') return h('label', { class: 'check' }, h('input', { ...attrs, type: 'checkbox', checked: value, dataset: { key, kind: 'boolean' } }), key);
  if (typeof value === 'number') return h('label', {}, key, h('input', { ...attrs, type: 'number', step: 'any', value: String(value), dataset: { key, kind: 'number' } }));
  if (Array.isArray(value)) return h('label', {}, `${key} (comma-separated)`, h('input', { ...attrs, value: value.join(','), dataset: { key, kind: 'list' } }));
  if (value !== null && typeof value === 'object') return h('label', {}, `${key} (JSON)`, h('textarea', { ...attrs, dataset: { key, kind: 'json' } }, JSON.stringify(value)));
  const text = value === null || value === undefined ? '' : String(value);
  return h('label', {}, key, h('input', { ...attrs, type: isSecretName(key) ? 'password' : 'text', value: text, dataset: { key, kind: 'text' } }));
}

function collect(formNode) {
  const body = {};
  for (const element of formNode.querySelectorAll('[data-key]')) {
    const { key, kind } = element.dataset;
    if (kind === 'boolean') body[key] = element.checked;
    else if (kind === 'number') body[key] = element.value === '' ? 0 : Number(element.value);
    else if (kind === 'list') body[key] = element.value.split(',').map((item) => item.trim()).filter(Boolean);
    else if (kind === 'json') {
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
  const formNode = h('form', { id: 'category-form', 'data-category': category, class: 'grid', onsubmit: (event) => event.preventDefault() });
  const box = h('section', { class: 'card', 'data-section': 'category', 'data-category': category },
    h('h2', {}, `Category ${category}`), out, formNode);

  async function load() {
    try {
      const view = unwrap(await api('GET', path));
      if (!view || typeof view !== 'object' || Array.isArray(view)) {
        clear(formNode, h('pre', {}, JSON.stringify(view, null, 2)));
      } else {
        const keys = Object.keys(view);
        clear(formNode, keys.length ? keys.map((key) => input(key, view[key])) : h('p', { class: 'muted' }, 'No values stored for this category.'));
      }
      out.textContent = '';
      out.className = 'output';
      return view;
    } catch (failure) {
      showError(out, failure);
      return null;
    }
  }

  const buttons = h('div', { class: 'row' },
    action('Reload', out, 'Loading…', load, { class: 'secondary' }),
    READ_ONLY.has(category) ? h('span', { class: 'muted' }, 'This category is read-only.') : action('Save', out, 'Saving…', async () => {
      const reply = await api('PUT', path, { body: collect(formNode) });
      showOk(out, reply.message || 'Saved');
    }));
  box.append(buttons);
  load();
  return box;
}
