// The device inventory: search, filter, sort and pages over every device,
// kept in the address so that a reload or a shared link opens the same view;
// the active alerts of the devices shown, status checks, and the add form in
// a dialog.
import { api } from '../api.js';
import { activeAlertsOf, alertMark, paced, readActiveAlerts } from '../alerts.js';
import { BOARD_TYPES } from '../boards.js';
import { RecordIndex } from '../components/record_index.js';
import {
  action, badge, busy, card, clear, field, form, h, idOf, list, onLeave, output, pager, plural, select, showBusy, showError, showOk,
  showQuiet, showWarn, timeCell,
} from '../ui.js';

const REFRESH_MS = 30000;
const PAGE_SIZES = [25, 50, 100];
const DEFAULTS = { search: '', status: '', board: '', sort: 'name', direction: 1, page: 1, size: 50 };
// Survives leaving the page, so the operator comes back to the same view.
const state = { ...DEFAULTS };

const COLUMNS = [
  ['name', 'Name'], ['node_id', 'Node ID'], ['board_type', 'Board'], ['ip', 'IP'], ['status', 'Status'],
  ['last_seen', 'Last seen'], ['location', 'Location'],
];
const STATUSES = ['', 'Online', 'Offline', 'other'];

// The view named in the address ("#/devices?q=mast&sort=ip&dir=desc&page=2"),
// over the defaults; values the page does not offer are left out. An
// address with a "?" and nothing the page knows ("#/devices?all") is the
// whole list; one without opens the view the operator left.
function stateFromAddress(hash) {
  const at = hash.indexOf('?');
  if (at < 0) return null;
  const query = new URLSearchParams(hash.slice(at + 1));
  const next = { ...DEFAULTS };
  next.search = (query.get('q') || '').trim();
  if (STATUSES.includes(query.get('status'))) next.status = query.get('status');
  if (BOARD_TYPES.includes(query.get('board'))) next.board = query.get('board');
  if (COLUMNS.some(([key]) => key === query.get('sort'))) next.sort = query.get('sort');
  if (query.get('dir') === 'desc') next.direction = -1;
  const page = Number(query.get('page'));
  if (Number.isInteger(page) && page > 0) next.page = page;
  const size = Number(query.get('size'));
  if (PAGE_SIZES.includes(size)) next.size = size;
  return next;
}

function addressOf(view) {
  const query = new URLSearchParams();
  if (view.search) query.set('q', view.search);
  if (view.status) query.set('status', view.status);
  if (view.board) query.set('board', view.board);
  if (view.sort !== DEFAULTS.sort) query.set('sort', view.sort);
  if (view.direction < 0) query.set('dir', 'desc');
  if (view.page !== 1) query.set('page', String(view.page));
  if (view.size !== DEFAULTS.size) query.set('size', String(view.size));
  const text = query.toString();
  return text ? `#/devices?${text}` : '#/devices';
}

// Writes the view into the address without a new history entry or a
// hashchange, which would draw the page again.
function keepInAddress() {
  const next = addressOf(state);
  if (location.hash !== next) history.replaceState(history.state, '', next);
}

function ipKey(ip) {
  const parts = String(ip || '').split('.').map(Number);
  return parts.length === 4 && parts.every((part) => Number.isInteger(part)) ? parts.reduce((sum, part) => sum * 256 + part, 0) : -1;
}

function sortKey(device, column) {
  if (column === 'ip') return ipKey(device.ip);
  if (column === 'last_seen') return Date.parse(device.last_seen) || 0;
  return String(device[column] ?? '').toLowerCase();
}

// The fleet as the list reads it: sorted by the column chosen, searched in
// name, node ID and IP.
class Fleet extends RecordIndex {
  constructor(devices) {
    super(devices, { key: sortKey, text: (device) => `${device.name}\n${device.node_id}\n${device.ip}`.toLowerCase() });
  }

  get devices() {
    return this.records;
  }
}

export function renderDevices(view) {
  Object.assign(state, stateFromAddress(location.hash) || {});
  keepInAddress();
  const listOut = output('devices');
  const statsOut = output('stats');
  const statsBox = h('p', { 'data-box': 'stats' });
  const checkOut = output('check-all');
  const createOut = output('create');
  const tableBox = h('div', { 'data-box': 'devices' });
  const pagerTop = h('div');
  const pagerBottom = h('div');
  const stamp = h('span', { class: 'muted', 'data-box': 'refreshed' });
  let fleet = new Fleet([]);
  // Indices into fleet.devices of the devices that match, in the order shown.
  let shown = [];
  let selected = new Set();
  let timer = null;
  let gone = false;

  const searchInput = h('input', { type: 'search', name: 'search', value: state.search, placeholder: 'name, node ID or IP', autocomplete: 'off' });
  const statusSelect = h('select', { name: 'status-filter' }, [['', 'any status'], ['Online', 'Online'], ['Offline', 'Offline'], ['other', 'other']]
    .map(([value, text]) => h('option', { value, selected: value === state.status }, text)));
  const boardSelect = h('select', { name: 'board-filter' }, [['', 'any board'], ...BOARD_TYPES.map((type) => [type, type])]
    .map(([value, text]) => h('option', { value, selected: value === state.board }, text)));
  const sizeSelect = h('select', { name: 'page-size' }, PAGE_SIZES.map((size) => h('option', { value: String(size), selected: size === state.size }, `${size} a page`)));
  const checkSelected = h('button', { type: 'button', class: 'secondary', disabled: true }, 'Check selected (0)');

  function matches(index, needle) {
    const device = fleet.devices[index];
    if (state.status === 'other' ? device.status === 'Online' || device.status === 'Offline' : state.status && device.status !== state.status) return false;
    if (state.board && device.board_type !== state.board) return false;
    return !needle || fleet.searchText(index).includes(needle);
  }

  function updateSelection() {
    checkSelected.textContent = `Check selected (${selected.size})`;
    checkSelected.disabled = selected.size === 0;
  }

  function renderRows() {
    const pages = Math.max(1, Math.ceil(shown.length / state.size));
    state.page = Math.min(Math.max(1, state.page), pages);
    const start = (state.page - 1) * state.size;
    const rows = shown.slice(start, start + state.size).map((index) => fleet.devices[index]);
    const go = (page) => {
      state.page = page;
      renderRows();
    };
    clear(pagerTop, pager('devices', state.page, state.size, shown.length, go));
    clear(pagerBottom, pager('devices-bottom', state.page, state.size, shown.length, go));
    if (fleet.devices.length === 0) {
      clear(tableBox, h('p', { class: 'muted' }, 'No devices yet.'));
      return;
    }
    const allBox = h('input', { type: 'checkbox', 'aria-label': 'Select the devices of this page', checked: rows.length > 0 && rows.every((d) => selected.has(idOf(d))) });
    allBox.addEventListener('change', () => {
      for (const device of rows) {
        if (allBox.checked) selected.add(idOf(device));
        else selected.delete(idOf(device));
      }
      renderRows();
      updateSelection();
    });
    const head = h('tr', {}, h('th', {}, allBox), COLUMNS.map(([key, heading]) => h('th', {
      scope: 'col', 'aria-sort': state.sort === key ? (state.direction > 0 ? 'ascending' : 'descending') : null,
    }, h('button', { type: 'button', class: 'sort', 'data-sort': key, onclick: () => sortBy(key) }, heading))), h('th', {}, ''));
    const body = rows.map((device) => {
      const id = idOf(device);
      const pick = h('input', { type: 'checkbox', 'aria-label': `Select ${device.name}`, checked: selected.has(id) });
      pick.addEventListener('change', () => {
        if (pick.checked) selected.add(id);
        else selected.delete(id);
        updateSelection();
      });
      return h('tr', { dataset: { id: String(id) } },
        h('td', {}, pick),
        h('td', {}, h('a', { href: `#/devices/${id}` }, device.name)),
        h('td', { class: 'nowrap' }, device.node_id), h('td', { class: 'nowrap' }, device.board_type), h('td', { class: 'nowrap' }, device.ip),
        h('td', { class: 'nowrap' }, badge(device.status), alertCell(id)), h('td', {}, timeCell(device.last_seen)), h('td', {}, device.location),
        h('td', { class: 'actions' }, action('Delete', listOut, 'Deleting…', async () => {
          if (!window.confirm(`Delete device ${device.name}?`)) return;
          const reply = await api('DELETE', `/api/devices/${id}`);
          showOk(listOut, reply.message);
          selected.delete(id);
          await load();
        }, { class: 'danger' })));
    });
    const total = fleet.devices.length;
    const counts = shown.length === total ? plural(total, 'device', 'devices') : `${shown.length} of ${plural(total, 'device', 'devices')} match`;
    clear(tableBox, h('p', { class: 'muted', 'data-box': 'match-count' }, counts),
      h('div', { class: 'table-wrap' }, h('table', { class: 'devices' }, h('thead', {}, head), h('tbody', {}, body))));
    if (gone) return;
    keepInAddress();
    markAlerts(rows.map(idOf));
  }

  // Where a row shows its device's active alerts, filled once they are known.
  function alertCell(id) {
    const mark = alertMark(activeAlertsOf(id));
    return h('span', { dataset: { alertsOf: String(id) } }, mark ? [' ', mark] : null);
  }

  // Reads the active alerts of the devices shown that were not read lately.
  let marking = 0;
  async function markAlerts(ids) {
    const turn = ++marking;
    const unknown = ids.filter((id) => activeAlertsOf(id) === undefined);
    await paced(unknown, async (id) => {
      try {
        const mark = alertMark(await readActiveAlerts(id));
        const cell = tableBox.querySelector(`[data-alerts-of="${id}"]`);
        if (cell) clear(cell, mark ? [' ', mark] : null);
      } catch {
        // Unknown stays unmarked; the next refresh asks again.
      }
    }, () => !gone && turn === marking);
  }

  function applyFilter() {
    const order = fleet.order(state.sort);
    const needle = state.search.toLowerCase();
    const all = !needle && !state.status && !state.board;
    const next = [];
    if (state.direction > 0) {
      for (let at = 0; at < order.length; at += 1) if (all || matches(order[at], needle)) next.push(order[at]);
    } else {
      for (let at = order.length - 1; at >= 0; at -= 1) if (all || matches(order[at], needle)) next.push(order[at]);
    }
    shown = next;
    renderRows();
  }

  function sortBy(column) {
    if (state.sort === column) state.direction = -state.direction;
    else {
      state.sort = column;
      state.direction = 1;
    }
    applyFilter();
  }

  searchInput.addEventListener('input', () => {
    state.search = searchInput.value.trim();
    state.page = 1;
    applyFilter();
  });
  statusSelect.addEventListener('change', () => { state.status = statusSelect.value; state.page = 1; applyFilter(); });
  boardSelect.addEventListener('change', () => { state.board = boardSelect.value; state.page = 1; applyFilter(); });
  sizeSelect.addEventListener('change', () => { state.size = Number(sizeSelect.value); state.page = 1; renderRows(); });

  async function loadStats() {
    try {
      const { stats } = await api('GET', '/api/devices/stats');
      clear(statsBox, h('strong', {}, String(stats.total)), stats.total === 1 ? ' device: ' : ' devices: ', badge('Online'), ` ${stats.online} `, badge('Offline'), ` ${stats.offline}`);
      showQuiet(statsOut);
    } catch (failure) {
      showError(statsOut, failure);
    }
  }

  // Reads every device again; the search, filter, sort and page stay as they are.
  async function load() {
    // The counts are a small read of their own, made beside the large one.
    const stats = loadStats();
    try {
      const devices = list(await api('GET', '/api/devices'), 'devices');
      // Left meanwhile: the address belongs to another page now.
      if (gone) return;
      fleet = new Fleet(devices);
      if (selected.size) {
        const ids = new Set(fleet.devices.map(idOf));
        selected = new Set([...selected].filter((id) => ids.has(id)));
        updateSelection();
      }
      applyFilter();
      stamp.textContent = `Refreshed ${new Date().toLocaleTimeString()}; refreshes every ${REFRESH_MS / 1000} s.`;
    } catch (failure) {
      showError(listOut, failure);
    }
    await stats;
  }

  function schedule() {
    timer = setTimeout(async () => {
      if (gone) return;
      await load();
      if (!gone) schedule();
    }, REFRESH_MS);
  }
  onLeave(() => {
    gone = true;
    clearTimeout(timer);
  });

  checkSelected.addEventListener('click', () => busy(checkSelected, checkOut, '', async () => {
    const ids = [...selected];
    let done = 0;
    let online = 0;
    const failures = [];
    showWarn(checkOut, `Checking ${ids.length} devices… 0 of ${ids.length}`);
    checkOut.className = 'output busy';
    const queue = [...ids];
    await Promise.all(Array.from({ length: Math.min(4, queue.length) }, async () => {
      while (queue.length) {
        const id = queue.shift();
        try {
          const reply = await api('GET', `/api/devices/${id}/check-status`);
          if (reply.status === 'Online') online += 1;
        } catch (failure) {
          failures.push(`device ${id}: ${failure.message}`);
        }
        done += 1;
        checkOut.textContent = `Checking ${ids.length} devices… ${done} of ${ids.length}`;
      }
    }));
    const text = `Checked ${plural(ids.length, 'device', 'devices')}: ${online} online, ${ids.length - online - failures.length} not online`;
    if (failures.length) showWarn(checkOut, `${text}; ${failures.length} failed: ${failures.join('; ')}`);
    else showOk(checkOut, text);
    await load();
  }));

  const checkAll = h('button', { type: 'button' }, 'Check all devices');
  checkAll.addEventListener('click', () => busy(checkAll, checkOut, '', async () => {
    const started = Date.now();
    const tick = () => {
      checkOut.className = 'output busy';
      checkOut.textContent = `Checking ${fleet.devices.length} devices… ${Math.round((Date.now() - started) / 1000)} s`;
    };
    tick();
    const ticker = setInterval(tick, 1000);
    let reply;
    try {
      reply = await api('GET', '/api/devices/check-all-status');
    } finally {
      clearInterval(ticker);
    }
    const text = `Checked ${plural(reply.total, 'device', 'devices')} at ${new Date(reply.checked_at).toLocaleTimeString()}: ${reply.online} online, ${reply.offline} offline, ${reply.unknown} unknown`;
    if (reply.offline || reply.unknown) showWarn(checkOut, text);
    else showOk(checkOut, text);
    await load();
  }));

  const dialog = h('dialog', { 'aria-labelledby': 'add-device-title', 'data-section': 'create' });
  // The values last warned about: a second press with the same values adds the device.
  let warnedFor = '';
  // Why a device with these values may not be what the operator means: no
  // address, or the address of a device listed already. The server takes both.
  function doubts(values) {
    const ip = values.ip.trim();
    if (!ip) return 'No IP address: the server cannot reach a device without one, so it would stay Offline and could not be synced.';
    const taken = fleet.devices.filter((device) => String(device.ip || '').trim() === ip);
    if (taken.length === 0) return '';
    const names = taken.slice(0, 3).map((device) => `${device.name} (${device.node_id})`).join(', ');
    return `${ip} is already the address of ${names}${taken.length > 3 ? ` and ${taken.length - 3} more` : ''}: commands meant for one device would reach the other.`;
  }
  const createForm = form({ id: 'create-device' }, [
    field('Node ID', { name: 'node_id', required: true }),
    field('Name', { name: 'name', required: true }),
    field('Type', { name: 'type', required: true, value: 'radio' }),
    select('Board type', 'board_type', BOARD_TYPES, 'board_2.0_mesh'),
    field('IP address', { name: 'ip' }),
    field('Location', { name: 'location' }),
    field('Description', { name: 'description' }),
  ], 'Add device', createOut, 'Adding…', async (values, node) => {
    const submit = node.querySelector('button[type=submit]');
    const doubt = doubts(values);
    const signature = JSON.stringify(values);
    if (doubt && warnedFor !== signature) {
      warnedFor = signature;
      showWarn(createOut, `${doubt} Press "Add anyway" to add it as it is.`);
      submit.textContent = 'Add anyway';
      return;
    }
    warnedFor = '';
    submit.textContent = 'Add device';
    const reply = await api('POST', '/api/devices', { body: values });
    const id = idOf(reply.device);
    const added = `${reply.message}: ${reply.device.name} (ID ${id})`;
    node.reset();
    // A new device is Offline until it is checked: it is checked at once.
    showBusy(createOut, `${added}; checking whether it answers…`);
    try {
      const check = await api('GET', `/api/devices/${id}/check-status`);
      const text = `${added}; ${check.ip || 'its address'} is ${check.status}.`;
      if (check.status === 'Online') showOk(createOut, text);
      else showWarn(createOut, text);
    } catch (failure) {
      showWarn(createOut, `${added}; the check whether it answers failed: ${failure.message}`);
    }
    await load();
  });
  // Any change of the values asks again.
  createForm.addEventListener('input', () => {
    if (!warnedFor) return;
    warnedFor = '';
    createForm.querySelector('button[type=submit]').textContent = 'Add device';
    showQuiet(createOut);
  });
  clear(dialog, h('h2', { id: 'add-device-title' }, 'Add a device'), createForm, createOut,
    h('div', { class: 'row' }, h('button', { type: 'button', class: 'secondary', onclick: () => dialog.close() }, 'Close')));
  const openAdd = h('button', { type: 'button', onclick: () => { showQuiet(createOut); dialog.showModal(); } }, 'Add device…');

  clear(view,
    h('h1', {}, 'Devices'),
    card('Inventory', 'devices',
      statsBox, statsOut,
      h('div', { class: 'toolbar' },
        h('label', {}, 'Search', searchInput), h('label', {}, 'Status', statusSelect), h('label', {}, 'Board type', boardSelect),
        h('label', {}, 'Rows', sizeSelect),
        action('Refresh', listOut, 'Loading…', load, { class: 'secondary' }), openAdd),
      h('div', { class: 'toolbar', 'data-section': 'check-all' }, checkAll, checkSelected, checkOut),
      stamp, listOut, pagerTop, tableBox, pagerBottom),
    dialog);
  load().then(() => { if (!gone) schedule(); });
}
