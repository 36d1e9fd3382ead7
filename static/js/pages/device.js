// One device: a page of tabs, one module each (device/<tab>.js). While one
// action on the device runs, the device's other controls wait (data-lock).
import { api } from '../api.js';
import { isFpga } from '../boards.js';
import { badge, clear, h, output, showError, showQuiet, timeCell } from '../ui.js';
import { atTab } from './device/at.js';
import { configTab } from './device/config.js';
import { controlTab } from './device/control.js';
import { fpgaTab } from './device/fpga.js';
import { monitorsTab } from './device/monitors.js';
import { overviewTab } from './device/overview.js';
import { wirelessTab } from './device/wireless.js';

const TABS = [
  ['overview', 'Overview'], ['at', 'AT console'], ['config', 'Configuration'], ['control', 'Control'],
  ['wireless', 'Wireless'], ['monitors', 'Monitors'], ['fpga', 'FPGA'],
];

export function renderDevice(view, id) {
  const base = `/api/devices/${id}`;
  const title = h('h1', {}, `Device ${id}`);
  const summary = h('p', { 'data-box': 'device-summary' });
  const headOut = output('device');
  const syncNotice = h('p', { class: 'notice', hidden: true, 'data-box': 'sync-notice', role: 'status' });
  const tabBar = h('div', { class: 'tabs', role: 'tablist', 'data-free': true });
  const body = h('div', { 'data-box': 'tab' });
  const built = new Map();
  let device = null;

  async function loadDevice() {
    try {
      device = (await api('GET', base)).device;
      title.textContent = `${device.name} (${device.node_id})`;
      clear(summary, badge(device.status), ` ${device.board_type} at ${device.ip || 'no address'} · last seen `, timeCell(device.last_seen));
      showQuiet(headOut);
    } catch (failure) {
      showError(headOut, failure);
    }
    return device;
  }

  const builders = {
    overview: () => overviewTab(base, () => device, loadDevice),
    at: () => atTab(base),
    config: () => configTab(base, () => device, syncNotice),
    control: () => controlTab(base, () => device),
    wireless: () => wirelessTab(base),
    monitors: () => monitorsTab(base, () => device),
    fpga: () => fpgaTab(base),
  };

  // Tabs are built once and kept, so that work running on one goes on while another shows.
  function open(name) {
    for (const button of tabBar.children) button.setAttribute('aria-selected', String(button.dataset.tab === name));
    if (!built.has(name)) {
      const panel = h('div', { role: 'tabpanel', dataset: { panel: name } }, builders[name]());
      built.set(name, panel);
      body.append(panel);
    }
    for (const [key, panel] of built) panel.hidden = key !== name;
  }

  clear(view, h('div', { 'data-lock': true, 'data-box': 'device' },
    h('p', {}, h('a', { href: '#/devices' }, '← All devices')), title, summary, headOut, syncNotice, tabBar, body));
  loadDevice().then((loaded) => {
    const tabs = TABS.filter(([name]) => name !== 'fpga' || (loaded && isFpga(loaded.board_type)));
    clear(tabBar, tabs.map(([name, label]) => h('button', { type: 'button', role: 'tab', 'data-free': true, dataset: { tab: name }, onclick: () => open(name) }, label)));
    if (!loaded) return;
    // Every tab is built at once, so that a running action holds the controls of all of them.
    for (const [name] of tabs) open(name);
    open('overview');
  });
}

