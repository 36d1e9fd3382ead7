// Monitor data of every device and radio-quality monitoring per monitoring node.
import { api } from '../api.js';
import { action, card, cellText, check, clear, field, form, h, idOf, json, list, output, showError, showOk, table } from '../ui.js';

export function renderMonitoring(view) {
  const allOut = output('monitor-all');
  const allBox = h('div', { 'data-box': 'monitor-all' });
  const configsOut = output('rq-configs');
  const configsBox = h('div', { 'data-box': 'rq-configs' });
  const saveOut = output('rq-config');
  const nodeOut = output('rq-node');
  const nodeBox = h('div', { 'data-box': 'rq-node' });
  const nodeSelect = h('select', { name: 'node', 'aria-label': 'Monitoring node' });
  const targetInput = h('input', { name: 'target', type: 'number', min: 1, placeholder: 'target device ID', 'aria-label': 'Target device ID' });

  async function loadAll() {
    const reply = await api('GET', '/api/devices/monitor/all');
    const devices = list(reply, 'devices');
    clear(allBox, h('p', { class: 'muted' }, `${cellText(reply.total)} devices, ${reply.period ? `${reply.period.start_time} to ${reply.period.end_time}` : ''}`),
      devices.length ? table(Object.keys(devices[0]).filter((k) => typeof devices[0][k] !== 'object' || devices[0][k] === null).map((k) => [k, k]), devices) : null);
    allOut.textContent = '';
  }

  async function loadConfigs() {
    try {
      const reply = await api('GET', '/api/radio-quality/monitor/configs');
      const configs = list(reply, 'configs');
      clear(configsBox, configs.length ? table([
        [(c) => cellText((c.config || c).monitor_node_id), 'Node'], [(c) => cellText((c.config || c).enabled), 'Enabled'],
        [(c) => cellText((c.config || c).monitor_interval), 'Interval (s)'], [(c) => cellText((c.config || c).target_node_ids), 'Targets'],
        [(c) => cellText(c.is_active ?? c.active), 'Running'],
      ], configs) : h('p', { class: 'muted' }, 'No radio-quality settings stored.'));
      configsOut.textContent = '';
    } catch (failure) {
      showError(configsOut, failure);
    }
  }

  async function loadDevices() {
    try {
      const devices = list(await api('GET', '/api/devices'), 'devices');
      clear(nodeSelect, devices.map((d) => h('option', { value: String(idOf(d)) }, `${d.name} (${d.node_id}, ID ${idOf(d)})`)));
    } catch (failure) {
      showError(nodeOut, failure);
    }
  }

  const node = () => {
    if (!nodeSelect.value) throw new Error('Choose a monitoring node first');
    return nodeSelect.value;
  };
  const say = async (method, path) => {
    const reply = await api(method, path);
    showOk(nodeOut, reply.message || 'Done');
    clear(nodeBox, json(reply));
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
        showOk(saveOut, reply.message || 'Settings saved');
        await loadConfigs();
      }),
      saveOut),
    card('One monitoring node', 'rq-node',
      h('div', { class: 'row' }, h('label', {}, 'Node', nodeSelect),
        action('Settings', nodeOut, 'Loading…', () => say('GET', `/api/radio-quality/monitor/${node()}/config`), { class: 'secondary' }),
        action('State', nodeOut, 'Loading…', () => say('GET', `/api/radio-quality/monitor/${node()}/status`), { class: 'secondary' }),
        action('Start', nodeOut, 'Starting (first poll)…', () => say('POST', `/api/radio-quality/monitor/${node()}/start`)),
        action('Stop', nodeOut, 'Stopping…', () => say('POST', `/api/radio-quality/monitor/${node()}/stop`), { class: 'secondary' }),
        action('Enable', nodeOut, 'Enabling…', () => say('POST', `/api/radio-quality/monitor/${node()}/enable`)),
        action('Disable', nodeOut, 'Disabling…', () => say('POST', `/api/radio-quality/monitor/${node()}/disable`), { class: 'secondary' }),
        action('Recent reports', nodeOut, 'Loading…', () => say('GET', `/api/radio-quality/monitor/${node()}/reports`), { class: 'secondary' })),
      h('div', { class: 'row' }, targetInput,
        action('Reports of this target', nodeOut, 'Loading…', async () => {
          if (!targetInput.value) throw new Error('Give a target device ID');
          await say('GET', `/api/radio-quality/monitor/${node()}/reports/${Number(targetInput.value)}`);
        }, { class: 'secondary' })),
      nodeOut, nodeBox));
  loadConfigs();
  loadDevices();
}
