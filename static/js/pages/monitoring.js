// Monitor data of every device and radio-quality monitoring per monitoring node.
import { api } from '../api.js';
import { withEnglish } from '../server_texts.js';
import { action, badge, card, check, clear, display, field, form, h, list, localTime, notMeasured, output, recordView, showError, showOk, showQuiet, table } from '../ui.js';

const SUMMARY_FIELDS = {
  cpu_usage: { label: 'CPU', unit: '%' }, memory_usage: { label: 'Memory', unit: '%' }, temperature: { label: 'Temperature', unit: '°C' },
  device_name: { label: 'Device' }, device_ip: { label: 'IP address' }, monitor_interval: { label: 'Interval', unit: 's' },
};
const PAGE = 50;

export function renderMonitoring(view) {
  const allOut = output('monitor-all');
  const allBox = h('div', { 'data-box': 'monitor-all' });
  const configsOut = output('rq-configs');
  const configsBox = h('div', { 'data-box': 'rq-configs' });
  const saveOut = output('rq-config');
  const nodeOut = output('rq-node');
  const nodeBox = h('div', { 'data-box': 'rq-node' });
  const nodeInput = h('input', { name: 'node', type: 'number', min: 1, 'aria-label': 'Monitoring node (device ID)' });
  const targetInput = h('input', { name: 'target', type: 'number', min: 1, placeholder: 'target device ID', 'aria-label': 'Target device ID' });

  async function loadAll() {
    const reply = await api('GET', '/api/devices/monitor/all');
    const devices = list(reply, 'devices');
    const period = reply.period ? `from ${localTime(reply.period.start_time)} to ${localTime(reply.period.end_time)}` : '';
    const shown = devices.slice(0, PAGE);
    // A device without samples in the period has zeros in its line, not measurements.
    const measured = (key, heading, unit) => [(d) => (d.has_data ? display(key, d[key], { unit }) : notMeasured()), heading];
    clear(allBox, h('p', { class: 'muted' }, `${reply.total ?? devices.length} devices, ${period}${devices.length > PAGE ? `; the first ${PAGE} shown` : ''}`),
      shown.length ? table([
        ['device_name', 'Device'], ['device_ip', 'IP address'], ['status', 'Status'], [(d) => localTime(d.last_seen) || 'never', 'Last seen'],
        measured('cpu_usage', 'CPU', '%'), measured('memory_usage', 'Memory', '%'), measured('temperature', 'Temperature', '°C'),
        measured('signal_quality', 'Signal quality'), ['has_data', 'Samples'],
      ], shown) : null);
    showQuiet(allOut);
  }

  async function loadConfigs() {
    try {
      const reply = await api('GET', '/api/radio-quality/monitor/configs');
      const configs = list(reply, 'configs');
      clear(configsBox, configs.length ? table([
        [(c) => String((c.config || c).monitor_node_id), 'Monitoring node'], [(c) => ((c.config || c).enabled ? 'yes' : 'no'), 'Enabled'],
        [(c) => `${(c.config || c).monitor_interval} s`, 'Interval'], [(c) => (((c.config || c).target_node_ids || []).join(', ') || 'all'), 'Targets'],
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
    card('Monitor data of every device', 'monitor-all', action('Load', allOut, 'Loading…', loadAll, { class: 'secondary' }), allOut, allBox),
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
