// Monitor data of every device and radio-quality monitoring per monitoring node.
import { api } from '../api.js';
import { paced } from '../alerts.js';
import { recordList } from '../components/record_list.js';
import { withEnglish } from '../server_texts.js';
import { action, badge, card, check, clear, display, field, form, h, list, localTime, notMeasured, output, recordView, showError, showOk, showQuiet, table } from '../ui.js';

const SUMMARY_FIELDS = {
  cpu_usage: { label: 'CPU', unit: '%' }, memory_usage: { label: 'Memory', unit: '%' }, temperature: { label: 'Temperature', unit: '°C' },
  device_name: { label: 'Device' }, device_ip: { label: 'IP address' }, monitor_interval: { label: 'Interval', unit: 's' },
};
// Values of a device's newest sample shown in the list: key, heading, unit.
const MEASURED = [['cpu_usage', 'CPU', '%'], ['memory_usage', 'Memory', '%'], ['temperature', 'Temperature', '°C'], ['signal_quality', 'Signal quality', '']];

// A value that none of the device's samples carried.
function notReported(key) {
  return h('span', { class: 'muted', 'data-value': key, 'data-unreported': '' }, 'not reported');
}

// The target nodes of a monitoring node: the server keeps them as one text of
// comma-separated node IDs, empty for every target.
function targets(value) {
  const ids = String(value ?? '').split(',').map((id) => id.trim()).filter(Boolean);
  return ids.length ? ids.join(', ') : 'all';
}

export function renderMonitoring(view) {
  const allOut = output('monitor-all');
  const periodBox = h('p', { class: 'muted', 'data-box': 'monitor-period' });
  const configsOut = output('rq-configs');
  const configsBox = h('div', { 'data-box': 'rq-configs' });
  const saveOut = output('rq-config');
  const nodeOut = output('rq-node');
  const nodeBox = h('div', { 'data-box': 'rq-node' });
  const nodeInput = h('input', { name: 'node', type: 'number', min: 1, 'aria-label': 'Monitoring node (device ID)' });
  const targetInput = h('input', { name: 'target', type: 'number', min: 1, placeholder: 'target device ID', 'aria-label': 'Target device ID' });

  // What the samples of a device in the window carry, by device ID: the
  // fields that are not 0 in at least one of them. The server stores 0 for a
  // value a sample did not carry, so a field that is 0 in every sample was
  // never reported, while a 0 beside other values is a measured 0.
  const reported = new Map();
  let period = {};

  function measured(key, unit) {
    return (d) => {
      if (!d.has_data) return notMeasured();
      if (d[key] !== 0) return h('span', { 'data-value': key }, display(key, d[key], { unit }));
      const carried = reported.get(String(d.device_id));
      if (carried === undefined) return h('span', { class: 'muted', 'data-value': key, 'data-pending': '' }, '…');
      // The samples could not be read (the error is shown above the list).
      if (carried === null) return h('span', { 'data-value': key, title: 'whether a sample carried it is not known' }, display(key, 0, { unit }), '?');
      return carried.has(key) ? h('span', { 'data-value': key }, display(key, 0, { unit })) : notReported(key);
    };
  }

  const COLUMNS = [
    ['device_name', 'Device'], ['device_ip', 'IP address'], ['status', 'Status'], [(d) => localTime(d.last_seen) || 'never', 'Last seen'],
    ...MEASURED.map(([key, heading, unit]) => [measured(key, unit), heading]), [(d) => (d.has_data ? 'yes' : 'no'), 'Samples'],
  ];

  // Reads the samples of the devices shown whose zeros are not yet told
  // apart, and draws their rows again once known.
  let turn = 0;
  async function readSamples(rows, box) {
    const mine = ++turn;
    const unknown = rows.filter((d) => d.has_data && !reported.has(String(d.device_id)) && MEASURED.some(([key]) => d[key] === 0));
    await paced(unknown, async (d) => {
      try {
        const samples = await api('GET', `/api/devices/${d.device_id}/monitor`, { query: period });
        const carried = new Set();
        for (const sample of Array.isArray(samples) ? samples : list(samples, 'data')) {
          for (const [key] of MEASURED) if (sample[key]) carried.add(key);
        }
        reported.set(String(d.device_id), carried);
      } catch (failure) {
        reported.set(String(d.device_id), null);
        showError(allOut, { message: `The samples of ${d.device_name} could not be read: ${failure.message}` });
      }
    }, () => mine === turn && box.isConnected);
    if (mine === turn && box.isConnected && unknown.length) devicesList.redraw();
  }

  const devicesList = recordList({
    name: 'monitor-all', columns: COLUMNS, noun: ['device', 'devices'], placeholder: 'name or IP', empty: 'No devices.',
    sortKey: 'device_name', key: (d, column) => String(d[column] ?? '').toLowerCase(),
    text: (d) => `${d.device_name}\n${d.device_ip}`.toLowerCase(), onRows: readSamples,
  });

  async function loadAll() {
    const reply = await api('GET', '/api/devices/monitor/all');
    const devices = list(reply, 'devices');
    period = reply.period ? { start_time: reply.period.start_time, end_time: reply.period.end_time } : {};
    reported.clear();
    clear(periodBox, reply.period ? `Samples from ${localTime(reply.period.start_time)} to ${localTime(reply.period.end_time)}; the newest sample of each device is shown, and a value none of its samples carried reads "not reported".` : '');
    devicesList.set(devices);
    showQuiet(allOut);
  }

  async function loadConfigs() {
    try {
      const reply = await api('GET', '/api/radio-quality/monitor/configs');
      const configs = list(reply, 'configs');
      clear(configsBox, configs.length ? table([
        [(c) => String((c.config || c).monitor_node_id), 'Monitoring node'], [(c) => ((c.config || c).enabled ? 'yes' : 'no'), 'Enabled'],
        [(c) => `${(c.config || c).monitor_interval} s`, 'Interval'], [(c) => targets((c.config || c).target_node_ids), 'Targets'],
        [(c) => badge((c.is_active ?? c.active) ? 'running' : 'stopped'), 'Running'],
      ], configs) : h('p', { class: 'muted' }, 'No radio-quality settings stored.'));
      showQuiet(configsOut);
    } catch (failure) {
      showError(configsOut, failure);
    }
  }

  const node = () => {
    if (!nodeInput.value) throw new Error('Give the monitoring node (a device ID) first');
    return Number(nodeInput.value);
  };
  const say = async (method, path, words) => {
    const reply = await api(method, path);
    showOk(nodeOut, withEnglish(reply.message || words));
    const shown = { ...reply };
    delete shown.message;
    clear(nodeBox, recordView(shown, SUMMARY_FIELDS));
    await loadConfigs();
  };

  clear(view, h('h1', {}, 'Monitoring'),
    card('Monitor data of every device', 'monitor-all', action('Load', allOut, 'Loading…', loadAll, { class: 'secondary' }), allOut, periodBox, devicesList.element),
    card('Radio-quality monitoring nodes', 'rq-configs', action('Refresh', configsOut, 'Loading…', loadConfigs, { class: 'secondary' }), configsOut, configsBox),
    card('Radio-quality settings', 'rq-config',
      form({ id: 'rq-config-form' }, [
        field('Monitoring node (device ID)', { name: 'monitor_node_id', type: 'number', min: 1, required: true }),
        field('Interval (1-60 s)', { name: 'monitor_interval', type: 'number', value: 5 }),
        field('Target node IDs (comma-separated, empty for all)', { name: 'target_node_ids' }),
        check('Enabled', { name: 'enabled' }), check('Primary cell only', { name: 'report_primary_cell_only', checked: true }),
        check('Channel 1 only', { name: 'report_channel1_only', checked: true }),
      ], 'Save settings', saveOut, 'Saving…', async (values) => {
        const body = { ...values, monitor_node_id: Number(values.monitor_node_id), monitor_interval: Number(values.monitor_interval) };
        const reply = await api('POST', '/api/radio-quality/monitor/config', { body });
        showOk(saveOut, withEnglish(reply.message || 'Settings saved'));
        await loadConfigs();
      }),
      saveOut),
    card('One monitoring node', 'rq-node',
      h('div', { class: 'row' }, h('label', {}, 'Monitoring node (device ID)', nodeInput),
        action('Settings', nodeOut, 'Loading…', () => say('GET', `/api/radio-quality/monitor/${node()}/config`, 'Settings read'), { class: 'secondary' }),
        action('State', nodeOut, 'Loading…', () => say('GET', `/api/radio-quality/monitor/${node()}/status`, 'State read'), { class: 'secondary' }),
        action('Start', nodeOut, 'Starting (first poll)…', () => say('POST', `/api/radio-quality/monitor/${node()}/start`, 'Started')),
        action('Stop', nodeOut, 'Stopping…', () => say('POST', `/api/radio-quality/monitor/${node()}/stop`, 'Stopped'), { class: 'secondary' }),
        action('Enable', nodeOut, 'Enabling…', () => say('POST', `/api/radio-quality/monitor/${node()}/enable`, 'Enabled')),
        action('Disable', nodeOut, 'Disabling…', () => say('POST', `/api/radio-quality/monitor/${node()}/disable`, 'Disabled'), { class: 'secondary' }),
        action('Recent reports', nodeOut, 'Loading…', () => say('GET', `/api/radio-quality/monitor/${node()}/reports`, 'Reports read'), { class: 'secondary' })),
      h('div', { class: 'row' }, targetInput,
        action('Reports of this target', nodeOut, 'Loading…', async () => {
          if (!targetInput.value) throw new Error('Give a target device ID');
          await say('GET', `/api/radio-quality/monitor/${node()}/reports/${Number(targetInput.value)}`, 'Reports read');
        }, { class: 'secondary' })),
      nodeOut, nodeBox));
  loadConfigs();
}
