// Alarm retention and the alerts of each device, the device found by its
// name, node ID or IP address.
import { api } from '../api.js';
import { remember, severityBadge } from '../alerts.js';
import { deviceFinder } from '../finder.js';
import { english, withEnglish } from '../server_texts.js';
import { action, badge, card, clear, field, form, h, idOf, list, localTime, output, plural, showError, showOk, showQuiet, table } from '../ui.js';


export function renderAlarms(view) {
  const retentionOut = output('retention');
  const current = h('strong', { 'data-box': 'retention-days' }, '…');
  const alertsOut = output('device-alerts');
  const alertsBox = h('div', { 'data-box': 'device-alerts' });
  const chosenBox = h('p', { 'data-box': 'chosen-device' }, h('span', { class: 'muted' }, 'No device chosen yet.'));
  const statusSelect = h('select', { name: 'status', 'aria-label': 'Alert status' }, ['', 'active', 'acknowledged', 'resolved'].map((s) => h('option', { value: s }, s || 'any status')));
  let devices = [];
  let chosen = null;

  async function loadRetention() {
    try {
      const reply = await api('GET', '/api/alarm-retention');
      current.textContent = String(reply.retention_days ?? (reply.data && reply.data.retention_days));
      showQuiet(retentionOut, reply.message ? withEnglish(reply.message) : '');
    } catch (failure) {
      showError(retentionOut, { message: withEnglish(failure.message) });
    }
  }

  async function loadDevices() {
    try {
      devices = list(await api('GET', '/api/devices'), 'devices');
      finder.refresh();
    } catch (failure) {
      showError(alertsOut, failure);
    }
  }

  async function loadAlerts() {
    if (!chosen) throw new Error('Find the device first: type part of its name, node ID or IP address');
    const id = idOf(chosen);
    const status = statusSelect.value;
    const alerts = list(await api('GET', `/api/devices/${id}/alerts`, { query: { status } }), 'alerts');
    if (status === 'active') remember(id, alerts);
    clear(alertsBox, alerts.length === 0 ? h('p', { class: 'muted' }, 'No alerts.') : table(
      [[(a) => localTime(a.created_at), 'Time'], ['type', 'Kind'], [(a) => severityBadge(a.level), 'Level'], ['message', 'Message'], [(a) => badge(a.status), 'Status']], alerts,
      (alert) => [['acknowledged', 'Acknowledge'], ['resolved', 'Resolve']].map(([next, label]) => action(label, alertsOut, 'Saving…', async () => {
        showOk(alertsOut, (await api('PUT', `/api/alerts/${idOf(alert)}/status`, { body: { status: next } })).message);
        await loadAlerts();
      }, { class: 'secondary' }))));
    if (!alertsOut.classList.contains('ok')) showQuiet(alertsOut, plural(alerts.length, 'alert', 'alerts'));
  }

  const finder = deviceFinder({
    label: 'Find the device', name: 'alarm-device', verb: 'Show alerts', devices: () => devices, out: alertsOut, busyText: 'Loading…',
    pick: async (device) => {
      chosen = device;
      clear(chosenBox, 'Alerts of ', h('a', { href: `#/devices/${idOf(device)}` }, device.name), ' ', h('span', { class: 'muted nowrap' }, `${device.node_id} · ${device.ip || 'no address'}`));
      showQuiet(alertsOut);
      await loadAlerts();
    },
  });
  statusSelect.addEventListener('change', () => {
    if (chosen) loadAlerts().catch((failure) => showError(alertsOut, failure));
  });

  clear(view, h('h1', {}, 'Alarms'),
    card('Alarm retention', 'retention',
      h('p', {}, 'Alarms are kept for ', current, ' days.'),
      form({ id: 'retention-form' }, [field('Keep alarms for (days)', { name: 'retention_days', type: 'number', min: 1, required: true })],
        'Save', retentionOut, 'Saving…', english(async (values) => {
          const reply = await api('PUT', '/api/alarm-retention', { body: { retention_days: Number(values.retention_days) } });
          await loadRetention();
          showOk(retentionOut, withEnglish(reply.message));
        })),
      h('div', { class: 'row' },
        action('Remove expired alarms', retentionOut, 'Cleaning up…', english(async () => showOk(retentionOut, withEnglish((await api('POST', '/api/alarm-retention/cleanup')).message))), { class: 'secondary' }),
        action('Remove all alarms', retentionOut, 'Clearing…', english(async () => {
          if (!window.confirm('Remove every alarm?')) return;
          showOk(retentionOut, withEnglish((await api('POST', '/api/alarm-retention/clear')).message));
        }), { class: 'danger' })),
      retentionOut),
    card('Alerts of a device', 'device-alerts',
      h('div', { class: 'row' }, finder.element, h('label', {}, 'Status', statusSelect)),
      chosenBox, alertsOut, alertsBox));
  loadRetention();
  loadDevices();
}
