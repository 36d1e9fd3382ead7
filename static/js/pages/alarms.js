// Alarm retention and the alerts of each device.
import { api } from '../api.js';
import { action, card, clear, field, form, h, idOf, list, localTime, output, showError, showOk, showQuiet, table } from '../ui.js';

export function renderAlarms(view) {
  const retentionOut = output('retention');
  const current = h('strong', { 'data-box': 'retention-days' }, '…');
  const alertsOut = output('device-alerts');
  const alertsBox = h('div', { 'data-box': 'device-alerts' });
  const deviceSelect = h('input', { name: 'device', type: 'number', min: 1, 'aria-label': 'Device ID' });
  const statusSelect = h('select', { name: 'status', 'aria-label': 'Alert status' }, ['', 'active', 'acknowledged', 'resolved'].map((s) => h('option', { value: s }, s || 'any status')));

  async function loadRetention() {
    try {
      const reply = await api('GET', '/api/alarm-retention');
      current.textContent = String(reply.retention_days ?? (reply.data && reply.data.retention_days));
      retentionOut.className = 'output';
      retentionOut.textContent = reply.message || '';
    } catch (failure) {
      showError(retentionOut, failure);
    }
  }

  async function loadAlerts() {
    if (!deviceSelect.value) throw new Error('Give a device ID');
    const alerts = list(await api('GET', `/api/devices/${deviceSelect.value}/alerts`, { query: { status: statusSelect.value } }), 'alerts');
    clear(alertsBox, alerts.length === 0 ? h('p', { class: 'muted' }, 'No alerts.') : table(
      [[(a) => localTime(a.created_at), 'Time'], ['type', 'Kind'], ['level', 'Level'], ['message', 'Message'], ['status', 'Status']], alerts,
      (alert) => [['acknowledged', 'Acknowledge'], ['resolved', 'Resolve']].map(([next, label]) => action(label, alertsOut, 'Saving…', async () => {
        showOk(alertsOut, (await api('PUT', `/api/alerts/${idOf(alert)}/status`, { body: { status: next } })).message);
        await loadAlerts();
      }, { class: 'secondary' }))));
    if (!alertsOut.classList.contains('ok')) showQuiet(alertsOut, `${alerts.length} alerts`);
  }

  clear(view, h('h1', {}, 'Alarms'),
    card('Alarm retention', 'retention',
      h('p', {}, 'Alarms are kept for ', current, ' days.'),
      form({ id: 'retention-form' }, [field('Keep alarms for (days)', { name: 'retention_days', type: 'number', min: 1, required: true })],
        'Save', retentionOut, 'Saving…', async (values) => {
          const reply = await api('PUT', '/api/alarm-retention', { body: { retention_days: Number(values.retention_days) } });
          showOk(retentionOut, reply.message);
          await loadRetention();
          showOk(retentionOut, reply.message);
        }),
      h('div', { class: 'row' },
        action('Remove expired alarms', retentionOut, 'Cleaning up…', async () => showOk(retentionOut, (await api('POST', '/api/alarm-retention/cleanup')).message), { class: 'secondary' }),
        action('Remove all alarms', retentionOut, 'Clearing…', async () => {
          if (!window.confirm('Remove every alarm?')) return;
          showOk(retentionOut, (await api('POST', '/api/alarm-retention/clear')).message);
        }, { class: 'danger' })),
      retentionOut),
    card('Alerts of a device', 'device-alerts',
      h('div', { class: 'row' }, h('label', {}, 'Device ID', deviceSelect), h('label', {}, 'Status', statusSelect),
        action('Show alerts', alertsOut, 'Loading…', loadAlerts, { class: 'secondary' })),
      alertsOut, alertsBox));
  loadRetention();
}
