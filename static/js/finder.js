// Picking a device by typing part of its name, node ID or IP address, for
// pages where a list of every device would be far too long to choose from.
import { action, clear, h, idOf } from './ui.js';

// Matches listed at most; the operator types more to narrow them.
const SHOWN = 8;

const texts = new WeakMap();

function searchTexts(devices) {
  let found = texts.get(devices);
  if (!found) {
    found = devices.map((device) => `${device.name}\n${device.node_id}\n${device.ip}`.toLowerCase());
    texts.set(devices, found);
  }
  return found;
}

// The devices whose name, node ID or IP holds `needle` (any case), at most `limit`, and how many match in all.
export function findDevices(devices, needle, limit = SHOWN) {
  const text = needle.trim().toLowerCase();
  if (!text) return { matches: [], total: 0 };
  const all = searchTexts(devices);
  const matches = [];
  let total = 0;
  for (let at = 0; at < devices.length; at += 1) {
    if (!all[at].includes(text)) continue;
    total += 1;
    if (matches.length < limit) matches.push(devices[at]);
  }
  return { matches, total };
}

// A search box and the devices it matches, each with a button labelled
// `verb` that runs `pick(device)` (its failure lands in `out`). `devices()`
// gives the list searched, read when the operator types; `busyText` shows
// in `out` while a pick runs.
export function deviceFinder({ label, name, verb, devices, pick, out, busyText = '' }) {
  const input = h('input', { type: 'search', name, placeholder: 'name, node ID or IP', autocomplete: 'off', 'aria-label': label });
  const results = h('div', { 'data-box': `${name}-matches` });
  function show() {
    const list = devices() || [];
    const { matches, total } = findDevices(list, input.value);
    if (!input.value.trim()) {
      clear(results);
      return;
    }
    clear(results,
      total === 0 ? h('p', { class: 'muted' }, `No device matches "${input.value.trim()}".`) : h('ul', { class: 'pick-list' }, matches.map((device) => h('li', { dataset: { id: String(idOf(device)) } },
        action(verb, out, busyText, () => pick(device), { class: 'secondary', 'aria-label': `${verb}: ${device.name}` }),
        ' ', h('span', {}, device.name), ' ', h('span', { class: 'muted nowrap' }, `${device.node_id} · ${device.ip || 'no address'}`)))),
      total > matches.length ? h('p', { class: 'muted' }, `${total - matches.length} more match; type more to narrow them.`) : null);
  }
  input.addEventListener('input', show);
  return { element: h('div', { class: 'finder' }, h('label', {}, label, input), results), refresh: show, input };
}
