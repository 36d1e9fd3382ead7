// The Monitors tab: the server's status polling and DRPR polling of the
// device, its debug switch, the samples posted for it, its alert thresholds
// and its alerts.
import { severityBadge } from '../../alerts.js';
import { api } from '../../api.js';
import { is20Mesh } from '../../boards.js';
import { withEnglish } from '../../server_texts.js';
import {
  action, badge, card, clear, display, h, humanize, idOf, list, localTime, output, showBusy, showDeviceReply, showError, showOk, showQuiet, showWarn, table,
} from '../../ui.js';

// Every field of a sample, in the order the server keeps them. The server
// stores 0 for a field a sample did not carry.
const SAMPLE_FIELDS = [
  ['timestamp', 'Time'], ['type', 'Type'], ['ip', 'IP address'], ['earfcn', 'EARFCN', { measured: true }], ['rsrp', 'RSRP', { unit: 'dBm', measured: true }],
  ['snr', 'SNR', { unit: 'dB', measured: true }], ['distance', 'Distance', { measured: true }], ['cpu_usage', 'CPU', { unit: '%', measured: true }],
  ['memory_usage', 'Memory', { unit: '%', measured: true }], ['disk_usage', 'Disk', { unit: '%', measured: true }],
  ['network_in', 'Network in', { measured: true }], ['network_out', 'Network out', { measured: true }],
  ['temperature', 'Temperature', { unit: '°C', measured: true }], ['signal_quality', 'Signal quality', { measured: true }],
];

const notReported = () => h('span', { class: 'muted', dataset: { notReported: '' } }, 'not reported');

// The samples as a table of every field; a measured field that is 0 (or
// missing) in every sample was never reported and reads so.
function samplesTable(samples) {
  const silent = new Set(SAMPLE_FIELDS.filter(([key, , meta]) => meta && meta.measured && samples.every((sample) => !Number(sample[key]))).map(([key]) => key));
  const columns = SAMPLE_FIELDS.map(([key, heading, meta = {}]) => [(sample) => {
    if (silent.has(key)) return notReported();
    if (key === 'timestamp') return localTime(sample.timestamp) || localTime(sample.created_at) || '';
    const value = sample[key];
    if (meta.measured && !Number(value)) {
      return h('span', { class: 'muted', dataset: { zero: '' }, title: 'The server stores 0 for a value a sample did not carry' }, display(key, 0, { unit: meta.unit }));
    }
    return value === undefined || value === null || value === '' ? '' : display(key, value, { unit: meta.unit });
  }, heading]);
  return { node: table(columns, samples), silent };
}

export function monitorsTab(base, current) {
  const statusOut = output('status-monitoring');
  const drprOut = output('drpr');
  const drprBox = h('div', { 'data-box': 'drpr-messages' });
  const debugOut = output('debug-switch');
  const dataOut = output('monitor-data');
  const dataBox = h('div', { 'data-box': 'monitor-data' });
  const configOut = output('monitor-config');
  const configBox = h('div', { 'data-box': 'monitor-config' });
  const alertsOut = output('alerts');
  const alertsBox = h('div', { 'data-box': 'alerts' });
  const device = current() || {};
  const pollable = is20Mesh(device.board_type);

  async function loadAlerts(status) {
    const alerts = list(await api('GET', `${base}/alerts`, { query: { status } }), 'alerts');
    clear(alertsBox, alerts.length === 0 ? h('p', { class: 'muted' }, 'No alerts.') : table(
      [[(a) => localTime(a.created_at), 'Time'], ['type', 'Kind'], [(a) => severityBadge(a.level), 'Level'], ['message', 'Message'], [(a) => badge(a.status), 'Status']], alerts,
      (alert) => [['acknowledged', 'Acknowledge'], ['resolved', 'Resolve']].map(([next, label]) => action(label, alertsOut, 'Saving…', async () => {
        showOk(alertsOut, (await api('PUT', `/api/alerts/${idOf(alert)}/status`, { body: { status: next } })).message);
        await loadAlerts(status);
      }, { class: 'secondary' }))));
    if (!alertsOut.classList.contains('ok')) showQuiet(alertsOut, `${alerts.length} alerts`);
  }

  async function monitorForm() {
    const config = await api('GET', `${base}/monitor/config`);
    const enabled = h('input', { type: 'checkbox', name: 'enable_monitoring', checked: Boolean(config.enable_monitoring) });
    const interval = h('input', { type: 'number', name: 'monitor_interval', min: 1, value: config.monitor_interval ?? 60 });
    const retention = h('input', { type: 'number', name: 'retention_period', min: 1, value: config.retention_period ?? 100 });
    const thresholds = h('input', { type: 'text', name: 'alert_thresholds', value: config.alert_thresholds ?? '{}', size: 30 });
    const save = action('Save settings', configOut, 'Saving…', async () => {
      const reply = await api('PUT', `${base}/monitor/config`, {
        body: {
          enable_monitoring: enabled.checked, monitor_interval: Number(interval.value) || 0,
          retention_period: Number(retention.value) || 0, alert_thresholds: thresholds.value,
        },
      });
      enabled.checked = Boolean(reply.enable_monitoring);
      interval.value = reply.monitor_interval;
      retention.value = reply.retention_period;
      thresholds.value = reply.alert_thresholds;
      showOk(configOut, 'Monitor settings saved');
    });
    clear(configBox,
      h('p', { class: 'muted', 'data-box': 'monitor-config-note' }, 'Only the alert thresholds act: each sample posted to the server is compared with them '
        + '("cpu_usage" and "memory_usage" raise an alert above, "signal_quality" below). The server does not sample the device itself: '
        + 'the switch, the interval and the retention are stored and shown, nothing more.'),
      h('div', { class: 'row' },
        h('label', {}, 'Alert thresholds (JSON, e.g. {"cpu_usage": 90})', thresholds),
        h('label', { class: 'check' }, enabled, 'Monitoring on (stored only)'),
        h('label', {}, 'Interval in s (stored only)', interval), h('label', {}, 'Retention (stored only)', retention), save));
    showQuiet(configOut);
  }

  const intervalInput = h('input', { name: 'interval', type: 'number', min: 1, value: 5 });
  // Only the step that changes the state is offered: Start while polling is
  // off, Stop while it is on; both while the state is not known.
  const startButton = action('Start', statusOut, 'Starting…', () => switchPolling(() => api('POST', `${base}/status-monitoring/start`)));
  const stopButton = action('Stop', statusOut, 'Stopping…', () => switchPolling(() => api('POST', `${base}/status-monitoring/stop`)), { class: 'secondary' });
  const offer = (active) => {
    startButton.hidden = active === true;
    stopButton.hidden = active === false;
  };
  const showPollState = (active) => {
    if (pollable) showOk(statusOut, active ? 'Status polling is on' : 'Status polling is off');
    else showQuiet(statusOut, active ? 'The server polls this board at start-up; starting and stopping from here is for 2.0 mesh boards only'
      : 'Status polling is off; starting it from here is for 2.0 mesh boards only');
  };
  const readPollState = async () => {
    const active = Boolean((await api('GET', `${base}/status-monitoring/status`)).is_active);
    offer(active);
    return active;
  };
  const pollState = async () => showPollState(await readPollState());
  // The server's answer stays shown; the buttons follow the state read after
  // it, also when the step was refused (polling started elsewhere meanwhile).
  async function switchPolling(send) {
    try {
      showOk(statusOut, withEnglish((await send()).message));
    } finally {
      await readPollState().catch(() => offer(null));
    }
  }
  // Read once as the page opens, outside busy(): a read holds no device controls.
  showBusy(statusOut, 'Asking whether the server polls this device…');
  pollState().catch((failure) => {
    offer(null);
    showError(statusOut, failure);
  });
  // The server answers a switch-on once its first poll is done, whatever the
  // poll got: the page tells by the reports stored before and after it.
  async function switchDrprOn() {
    const interval = Number(intervalInput.value) || 0;
    const every = interval >= 1 && interval <= 60 ? interval : 5;
    const reports = async () => JSON.stringify(list(await api('GET', `${base}/debug/drpr/messages`), 'messages'));
    const before = await reports();
    const reply = await api('POST', `${base}/debug/drpr`, { body: { enabled: true, interval } });
    const after = await reports();
    const fresh = list(JSON.parse(after), 'messages');
    if (after !== before && fresh.length) {
      showOk(drprOut, `${withEnglish(reply.message)}: the first poll got a report of ${fresh.length} ${fresh.length === 1 ? 'line' : 'lines'}; the server polls every ${every} s.`);
    } else {
      showWarn(drprOut, `DRPR polling is on, but its first poll brought no report: the device did not answer, refused, or had nothing to report (the server does not say which). It polls again every ${every} s.`);
    }
  }
  const debug = (enabled) => async () => {
    const reply = await api('POST', `${base}/debug/switch`, { body: { enabled } });
    showDeviceReply(debugOut, reply.message, reply.result);
  };
  return h('div', {},
    card(pollable ? 'Status polling' : 'Status polling (2.0 mesh boards only)', 'status-monitoring',
      h('div', { class: 'row' }, startButton, stopButton, action('State', statusOut, 'Asking…', pollState, { class: 'secondary' })),
      statusOut),
    card('DRPR radio reports', 'drpr',
      h('div', { class: 'row' },
        h('label', {}, 'Poll every (s)', intervalInput),
        action('Switch on', drprOut, 'Switching on: the server polls the device once before it answers (up to 30 s for a device that does not answer)…', switchDrprOn),
        action('Switch off', drprOut, 'Switching off…', async () => showOk(drprOut, (await api('POST', `${base}/debug/drpr`, { body: { enabled: false } })).message), { class: 'secondary' }),
        action('State', drprOut, 'Asking…', async () => showOk(drprOut, (await api('GET', `${base}/debug/drpr/status`)).is_active ? 'DRPR monitoring is on' : 'DRPR monitoring is off'), { class: 'secondary' }),
        action('Latest reports', drprOut, 'Loading…', async () => {
          const messages = list(await api('GET', `${base}/debug/drpr/messages`), 'messages');
          const keys = messages.length ? Object.keys(messages[0]).filter((key) => !['id', 'ID', 'device_id', 'raw_message'].includes(key) && typeof messages[0][key] !== 'object').slice(0, 10) : [];
          clear(drprBox, messages.length ? table(keys.map((key) => [key, humanize(key)]), messages) : h('p', { class: 'muted' }, 'No reports.'));
          showQuiet(drprOut, `${messages.length} reports`);
        }, { class: 'secondary' })),
      drprOut, drprBox),
    card('Debug switch', 'debug-switch',
      h('div', { class: 'row' },
        action('Debug on', debugOut, 'Sending…', debug(true)),
        action('Debug off', debugOut, 'Sending…', debug(false), { class: 'secondary' })),
      debugOut),
    card('Monitor samples (last day)', 'monitor-data',
      action('Load', dataOut, 'Loading…', async () => {
        const samples = list(await api('GET', `${base}/monitor`), 'data');
        if (samples.length === 0) {
          clear(dataBox, h('p', { class: 'muted' }, 'No samples.'));
          showQuiet(dataOut, 'No samples in the last day');
          return;
        }
        const { node: shown, silent } = samplesTable(samples);
        clear(dataBox, shown);
        const names = SAMPLE_FIELDS.filter(([key]) => silent.has(key)).map(([, heading]) => heading);
        showQuiet(dataOut, `${samples.length} ${samples.length === 1 ? 'sample' : 'samples'}, newest first${names.length ? `; not reported by any sample: ${names.join(', ')}` : ''}`);
      }, { class: 'secondary' }),
      dataOut, dataBox),
    card('Monitor settings', 'monitor-config',
      action('Load', configOut, 'Loading…', monitorForm, { class: 'secondary' }),
      configOut, configBox),
    card('Alerts', 'alerts',
      h('div', { class: 'row' },
        action('All alerts', alertsOut, 'Loading…', () => loadAlerts(''), { class: 'secondary' }),
        action('Active alerts', alertsOut, 'Loading…', () => loadAlerts('active'), { class: 'secondary' })),
      alertsOut, alertsBox));
}
