// The Overview tab: the device's record, its edit and status forms, health
// information and the newest entries of its activity journal.
import { api } from '../../api.js';
import { withEnglish } from '../../server_texts.js';
import {
  action, badge, card, clear, field, fields, form, h, humanize, idOf, list, localTime, output, showError, showOk, showQuiet, showWarn, table, timeCell,
} from '../../ui.js';

const DEVICE_FIELDS = {
  name: { label: 'Name' }, node_id: { label: 'Node ID' }, type: { label: 'Type' }, board_type: { label: 'Board type' },
  ip: { label: 'IP address' }, status: { label: 'Status' }, last_seen: { label: 'Last seen' },
  // The server keeps 0 in these until the device reports a measurement.
  signal_strength: { label: 'Signal strength', unit: 'dBm', measure: true }, snr: { label: 'SNR', unit: 'dB', measure: true },
  rssi1: { label: 'RSSI 1', unit: 'dBm', measure: true }, rssi2: { label: 'RSSI 2', unit: 'dBm', measure: true },
  snr1: { label: 'SNR 1', unit: 'dB', measure: true }, snr2: { label: 'SNR 2', unit: 'dB', measure: true },
  noise_level1: { label: 'Noise level 1', measure: true }, noise_level2: { label: 'Noise level 2', measure: true },
  airtime: { label: 'Airtime', measure: true }, data_rate: { label: 'Data rate', measure: true }, distance: { label: 'Distance', measure: true },
  location: { label: 'Location' }, description: { label: 'Description' },
  config: { label: 'Configuration read at the last full sync', secret: true },
  created_at: { label: 'Added' }, updated_at: { label: 'Changed' },
};

function deviceDetails(device) {
  const shown = { ...device };
  const extra = {
    status: badge(device.status),
    last_seen: timeCell(device.last_seen),
  };
  const node = fields(shown, DEVICE_FIELDS, { order: Object.keys(DEVICE_FIELDS) });
  for (const [key, content] of Object.entries(extra)) {
    const cell = node.querySelector(`[data-key="${key}"] dd`);
    if (cell) clear(cell, content);
  }
  // "never" is worth saying for a device not seen yet, where the zero time hides the field.
  if (!node.querySelector('[data-key="last_seen"]') && node.tagName === 'DL') {
    node.insertBefore(h('div', { class: 'field', dataset: { key: 'last_seen' } }, h('dt', {}, 'Last seen'), h('dd', {}, 'never')), node.children[6] || null);
  }
  return node;
}


const JOURNAL_SIZE = 50;

export function overviewTab(base, current, reload) {
  const detailsBox = h('div', { 'data-box': 'details' });
  const editOut = output('edit');
  const statusOut = output('status');
  const checkOut = output('check-status');
  const logsOut = output('logs');
  const logsBox = h('div', { 'data-box': 'logs' });
  const healthOut = output('health');
  const healthBox = h('div', { 'data-box': 'health' });
  const device = current() || {};

  let statusInput = null;
  const showDetails = (d) => {
    clear(detailsBox, d ? deviceDetails(d) : null);
    if (d && statusInput) statusInput.value = d.status;
  };
  showDetails(current());

  // The server lists a journal oldest first and cuts it there, so the page
  // reads all of it and keeps the newest.
  async function loadLogs() {
    try {
      const all = list(await api('GET', `${base}/logs`, { query: { limit: -1 } }), 'logs');
      const logs = [...all].sort((a, b) => (Number(idOf(b)) || 0) - (Number(idOf(a)) || 0)).slice(0, JOURNAL_SIZE);
      clear(logsBox, logs.length ? table([[(l) => localTime(l.created_at), 'Time'], [(l) => humanize(l.type), 'Kind'], [(l) => withEnglish(l.message), 'Entry']], logs)
        : h('p', { class: 'muted' }, 'No journal entries.'));
      showQuiet(logsOut, logs.length === all.length ? `The newest ${logs.length} entries, newest first (all of them)` : `The newest ${logs.length} of ${all.length} entries, newest first`);
    } catch (failure) {
      showError(logsOut, failure);
    }
  }
  loadLogs();

  const statusForm = form({ id: 'set-status' }, [field('Status text', { name: 'status', value: device.status, required: true, list: 'status-words' }),
    h('datalist', { id: 'status-words' }, h('option', { value: 'Online' }), h('option', { value: 'Offline' }))],
  'Set status', statusOut, 'Saving…', async (values) => {
    showOk(statusOut, withEnglish((await api('PUT', `${base}/status`, { body: values })).message));
    showDetails(await reload());
  });
  statusInput = statusForm.querySelector('input[name=status]');

  return h('div', {},
    card('Details', 'details', detailsBox),
    card('Edit', 'edit',
      form({ id: 'edit-device' }, [
        field('Node ID', { name: 'node_id', value: device.node_id }),
        field('Name', { name: 'name', value: device.name }),
        field('Type', { name: 'type', value: device.type }),
        field('IP address', { name: 'ip', value: device.ip }),
        field('Location', { name: 'location', value: device.location }),
        field('Description', { name: 'description', value: device.description }),
      ], 'Save', editOut, 'Saving…', async (values) => {
        const reply = await api('PUT', base, { body: values });
        showOk(editOut, withEnglish(reply.message));
        showDetails(await reload());
      }),
      editOut),
    card('Status', 'status',
      statusForm,
      statusOut,
      action('Check reachability now', checkOut, 'Pinging the device…', async () => {
        const reply = await api('GET', `${base}/check-status`);
        const text = `${reply.ip} is ${reply.status} (checked ${localTime(reply.last_seen) || 'now'})`;
        if (reply.status === 'Online') showOk(checkOut, text);
        else showWarn(checkOut, text);
        showDetails(await reload());
      }, { class: 'secondary' }),
      checkOut),
    card('Health information', 'health',
      action('Read health information', healthOut, 'Asking the device…', async () => {
        clear(healthBox, fields(await api('GET', `${base}/health-info`)));
        showQuiet(healthOut);
      }, { class: 'secondary' }),
      healthOut, healthBox),
    card('Activity journal', 'logs', action('Refresh', logsOut, 'Loading…', loadLogs, { class: 'secondary' }), logsOut, logsBox));
}
