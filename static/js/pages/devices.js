// The device inventory: statistics, list with status, creation, status checks.
import { api } from '../api.js';
import { BOARD_TYPES } from '../boards.js';
import { action, card, clear, field, form, h, idOf, list, output, pairs, select, showError, showOk, table } from '../ui.js';

export function renderDevices(view) {
  const statsBox = h('div', { 'data-box': 'stats' });
  const statsOut = output('stats');
  const listBox = h('div', { 'data-box': 'devices' });
  const listOut = output('devices');
  const createOut = output('create');
  const checkOut = output('check-all');
  const checkBox = h('div', { 'data-box': 'check-all' });

  async function loadStats() {
    try {
      const reply = await api('GET', '/api/devices/stats');
      clear(statsBox, pairs(reply.stats));
      statsOut.textContent = '';
    } catch (failure) {
      showError(statsOut, failure);
    }
  }

  async function loadList() {
    try {
      const devices = list(await api('GET', '/api/devices'), 'devices');
      clear(listBox, devices.length === 0 ? h('p', { class: 'muted' }, 'No devices yet.') : table([
        [(d) => h('a', { href: `#/devices/${idOf(d)}` }, String(idOf(d))), 'ID'],
        ['name', 'Name'], ['node_id', 'Node ID'], ['type', 'Type'], ['board_type', 'Board'],
        ['ip', 'IP'], ['status', 'Status'], ['last_seen', 'Last seen'], ['location', 'Location'],
      ], devices, (d) => action('Delete', listOut, 'Deleting…', async () => {
        if (!window.confirm(`Delete device ${d.name}?`)) return;
        const reply = await api('DELETE', `/api/devices/${idOf(d)}`);
        showOk(listOut, reply.message);
        await Promise.all([loadList(), loadStats()]);
      }, { class: 'danger' })));
    } catch (failure) {
      showError(listOut, failure);
    }
  }

  clear(view,
    h('h1', {}, 'Devices'),
    card('Statistics', 'stats', statsBox, statsOut),
    card('Inventory', 'devices', listBox, listOut),
    card('Add a device', 'create',
      form({ id: 'create-device' }, [
        field('Node ID', { name: 'node_id', required: true }),
        field('Name', { name: 'name', required: true }),
        field('Type', { name: 'type', required: true, value: 'radio' }),
        select('Board type', 'board_type', BOARD_TYPES, 'board_2.0_mesh'),
        field('IP address', { name: 'ip' }),
        field('Location', { name: 'location' }),
        field('Description', { name: 'description' }),
      ], 'Add device', createOut, 'Adding…', async (values, node) => {
        const reply = await api('POST', '/api/devices', { body: values });
        showOk(createOut, `${reply.message}: ${reply.device.name} (ID ${idOf(reply.device)})`);
        node.reset();
        await Promise.all([loadList(), loadStats()]);
      }),
      createOut),
    card('Status of all devices', 'check-all',
      h('p', { class: 'muted' }, 'Pings every device; this can take a while.'),
      action('Check all devices', checkOut, 'Checking every device…', async () => {
        const reply = await api('GET', '/api/devices/check-all-status');
        showOk(checkOut, `Checked ${reply.total} devices at ${reply.checked_at}: ${reply.online} online, ${reply.offline} offline, ${reply.unknown} unknown`);
        clear(checkBox, table([['device_id', 'ID'], ['name', 'Name'], ['ip', 'IP'], ['status', 'Status'], ['last_seen', 'Checked'], ['error', 'Error']], list(reply, 'devices')));
        await Promise.all([loadList(), loadStats()]);
      }),
      checkOut, checkBox));
  loadStats();
  loadList();
}
