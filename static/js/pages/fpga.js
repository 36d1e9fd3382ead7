// FPGA boards: discovery on the network and the FPGA devices of the inventory.
import { api } from '../api.js';
import { recordList } from '../components/record_list.js';
import { action, card, clear, h, idOf, list, output, plural, recordView, showError, showOk, showQuiet } from '../ui.js';

export function renderFpga(view) {
  const discoverOut = output('fpga-discover');
  const discoverBox = h('div', { 'data-box': 'fpga-discover' });
  const timeout = h('input', { name: 'timeout_ms', type: 'number', min: 1, value: 2000 });
  const devicesOut = output('fpga-devices');
  const boards = recordList({
    name: 'fpga-devices', noun: ['FPGA board', 'FPGA boards'], placeholder: 'name, node ID or IP', empty: 'No FPGA devices.',
    columns: [[(d) => h('a', { href: `#/devices/${idOf(d)}` }, d.name), 'Name'], ['node_id', 'Node ID'], ['ip', 'IP'], ['board_type', 'Board'], ['status', 'Status']],
    key: (d, column) => String(d[column] ?? '').toLowerCase(),
    text: (d) => `${d.name}\n${d.node_id}\n${d.ip}`.toLowerCase(),
  });

  clear(view, h('h1', {}, 'FPGA boards'),
    card('Discovery', 'fpga-discover',
      h('div', { class: 'row' }, h('label', {}, 'Wait for answers (ms)', timeout),
        action('Discover boards', discoverOut, 'Listening for boards…', async () => {
          const reply = await api('GET', '/api/devices/fpga/discover', { query: { timeout_ms: timeout.value } });
          const answered = list(reply, 'devices');
          showOk(discoverOut, `${plural(answered.length, 'board', 'boards')} answered`);
          clear(discoverBox, answered.length ? recordView(answered) : null);
        })),
      discoverOut, discoverBox),
    card('FPGA devices in the inventory', 'fpga-devices',
      h('p', { class: 'muted' }, 'Configuration, file upload and update are on each device\'s FPGA tab.'), devicesOut, boards.element));
  api('GET', '/api/devices').then((reply) => {
    boards.set(list(reply, 'devices').filter((d) => String(d.board_type).includes('fpga')));
    showQuiet(devicesOut);
  }).catch((failure) => showError(devicesOut, failure));
}
