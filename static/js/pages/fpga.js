// FPGA boards: discovery on the network and the FPGA devices of the inventory.
import { api } from '../api.js';
import { action, badge, card, clear, h, idOf, list, output, recordView, showError, showOk, table } from '../ui.js';

export function renderFpga(view) {
  const discoverOut = output('fpga-discover');
  const discoverBox = h('div', { 'data-box': 'fpga-discover' });
  const timeout = h('input', { name: 'timeout_ms', type: 'number', min: 1, value: 2000 });
  const devicesOut = output('fpga-devices');
  const devicesBox = h('div', { 'data-box': 'fpga-devices' });

  clear(view, h('h1', {}, 'FPGA boards'),
    card('Discovery', 'fpga-discover',
      h('div', { class: 'row' }, h('label', {}, 'Wait for answers (ms)', timeout),
        action('Discover boards', discoverOut, 'Listening for boards…', async () => {
          const reply = await api('GET', '/api/devices/fpga/discover', { query: { timeout_ms: timeout.value } });
          const boards = list(reply, 'devices');
          showOk(discoverOut, `${boards.length} boards answered`);
          clear(discoverBox, boards.length ? recordView(boards) : null);
        })),
      discoverOut, discoverBox),
    card('FPGA devices in the inventory', 'fpga-devices',
      h('p', { class: 'muted' }, 'Configuration, file upload and update are on each device\'s FPGA tab.'), devicesOut, devicesBox));
  api('GET', '/api/devices').then((reply) => {
    const boards = list(reply, 'devices').filter((d) => String(d.board_type).includes('fpga'));
    clear(devicesBox, boards.length ? table([[(d) => h('a', { href: `#/devices/${idOf(d)}` }, d.name), 'Name'], ['node_id', 'Node ID'], ['ip', 'IP'], ['status', 'Status']], boards.slice(0, 200))
      : h('p', { class: 'muted' }, 'No FPGA devices.'));
  }).catch((failure) => showError(devicesOut, failure));
}
