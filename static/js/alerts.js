// Active monitor alerts of devices. The server answers them one device at a
// time only, so they are read per device, a few requests at once, and kept
// for the pages of this visit: what the dashboard's pass over the fleet has
// read, the device list and the alarms page show without asking again.
import { api } from './api.js';
import { h, list } from './ui.js';

// Severities, most urgent first; each has its own badge colour.
export const SEVERITIES = ['critical', 'warning', 'info'];

// Requests in flight at once when many devices are read: enough to keep the
// server busy, few enough that an operator's own requests are not queued behind.
export const PARALLEL = 6;

// How long a device's alerts count as current.
const FRESH_MS = 30000;

const known = new Map();

export function severityRank(level) {
  const at = SEVERITIES.indexOf(String(level || '').toLowerCase());
  return at < 0 ? SEVERITIES.length : at;
}

// A badge coloured by severity; a level outside the known ones is grey.
export function severityBadge(level) {
  const text = level ? String(level) : 'unknown';
  const kind = SEVERITIES.includes(text.toLowerCase()) ? text.toLowerCase() : 'unrated';
  return h('span', { class: `badge badge-${kind}`, 'data-severity': text }, text);
}

// Most urgent first, then newest first.
export function byUrgency(a, b) {
  const rank = severityRank(a.level) - severityRank(b.level);
  if (rank) return rank;
  const left = String(a.created_at || '');
  const right = String(b.created_at || '');
  return left < right ? 1 : left > right ? -1 : 0;
}

// Keeps what a read of a device's active alerts gave.
export function remember(id, alerts) {
  known.set(String(id), { alerts, at: Date.now() });
}

// The active alerts last read for a device, or undefined when none were read lately.
export function activeAlertsOf(id) {
  const entry = known.get(String(id));
  return entry && Date.now() - entry.at < FRESH_MS ? entry.alerts : undefined;
}

export async function readActiveAlerts(id) {
  const alerts = list(await api('GET', `/api/devices/${id}/alerts`, { query: { status: 'active' } }), 'alerts');
  remember(id, alerts);
  return alerts;
}

// Runs `work(item)` over `items`, PARALLEL at a time, while `live()` holds;
// with a `pacer` (pace.js), each item waits for its turn of it.
export async function paced(items, work, live = () => true, pacer = null) {
  const queue = [...items];
  await Promise.all(Array.from({ length: Math.min(PARALLEL, queue.length) }, async () => {
    while (queue.length && live()) {
      if (pacer) {
        await pacer.turn();
        if (!queue.length || !live()) break;
      }
      await work(queue.shift());
    }
  }));
}

// The most urgent active alert of a device as a badge with the count, or
// null when the device has none; undefined while its alerts are unknown.
export function alertMark(alerts) {
  if (alerts === undefined) return undefined;
  if (alerts.length === 0) return null;
  const worst = [...alerts].sort(byUrgency)[0];
  const title = alerts.map((alert) => `${alert.level || 'unrated'}: ${alert.message || alert.type}`).join('\n');
  return h('span', { class: 'alert-mark', 'data-alerts': String(alerts.length), title },
    severityBadge(worst.level), alerts.length > 1 ? ` ${alerts.length} alerts` : ' alert');
}
