// The landing page: the fleet at a glance, refreshing by itself.
import { api } from '../api.js';
import { FAMILIES, boardFamily } from '../boards.js';
import { badge, card, clear, h, idOf, list, localTime, onLeave, output, relativeTime, showError, showQuiet } from '../ui.js';

const REFRESH_MS = 30000;
// Alerts and journals are read per device: of this many devices at most, the most recently changed.
const FEED_DEVICES = 25;

// Sorts the later of two stored times first. They are ISO texts, so their
// characters order them; a collator would cost more than the sort itself.
function newer(left, right) {
  const a = String(left);
  const b = String(right);
  return a < b ? 1 : a > b ? -1 : 0;
}

export function renderDashboard(view) {
  const out = output('dashboard');
  const tiles = h('div', { class: 'tiles', 'data-box': 'fleet' });
  const monitorsBox = h('div', { 'data-box': 'monitors' });
  const alertsBox = h('div', { 'data-box': 'recent-alerts' });
  const journalBox = h('div', { 'data-box': 'recent-journal' });
  const feedNote = h('p', { class: 'muted', 'data-box': 'feed-note' });
  const stamp = h('span', { class: 'muted', 'data-box': 'refreshed' });
  let timer = null;
  let gone = false;

  function tile(name, label, total, online, offline) {
    return h('div', { class: 'tile', dataset: { family: name } },
      h('div', { class: 'sub' }, label),
      h('div', { class: 'big' }, String(total)),
      h('div', { class: 'sub' }, `${online} online · ${offline} offline`));
  }

  function showFleet(devices) {
    const counts = new Map([['All', { total: 0, online: 0, offline: 0 }], ...FAMILIES.map((family) => [family, { total: 0, online: 0, offline: 0 }])]);
    for (const device of devices) {
      for (const key of ['All', boardFamily(device.board_type)]) {
        const entry = counts.get(key);
        entry.total += 1;
        if (device.status === 'Online') entry.online += 1;
        else entry.offline += 1;
      }
    }
    clear(tiles, [...counts].filter(([key, entry]) => key === 'All' || entry.total > 0).map(([key, entry]) => tile(key, key === 'All' ? 'All devices' : `${key} boards`, entry.total, entry.online, entry.offline)));
  }

  async function showMonitors() {
    const reply = await api('GET', '/api/radio-quality/monitor/configs');
    const configs = list(reply, 'configs');
    const running = configs.filter((entry) => entry.is_active ?? entry.active).length;
    const enabled = configs.filter((entry) => (entry.config || entry).enabled).length;
    clear(monitorsBox, h('p', {}, h('strong', {}, String(running)), ` radio-quality monitors running, ${enabled} enabled, ${configs.length} configured`));
  }

  async function showFeeds(devices) {
    const names = new Map(devices.map((device) => [idOf(device), device.name]));
    const chosen = [...devices].sort((a, b) => newer(a.updated_at, b.updated_at)).slice(0, FEED_DEVICES);
    feedNote.textContent = devices.length > FEED_DEVICES
      ? `Alerts and journal of the ${FEED_DEVICES} most recently changed of ${devices.length} devices.`
      : `Alerts and journal of all ${devices.length} devices.`;
    const alerts = [];
    const journal = [];
    await Promise.all(chosen.map(async (device) => {
      const id = idOf(device);
      const [deviceAlerts, logs] = await Promise.all([
        api('GET', `/api/devices/${id}/alerts`, { query: { status: 'active' } }),
        api('GET', `/api/devices/${id}/logs`, { query: { limit: 5 } }),
      ]);
      for (const alert of list(deviceAlerts, 'alerts')) alerts.push({ ...alert, device: id });
      for (const entry of list(logs, 'logs')) journal.push({ ...entry, device: id });
    }));
    const newest = (a, b) => newer(a.created_at, b.created_at);
    const item = (entry, text) => h('li', {},
      h('time', { datetime: entry.created_at, title: localTime(entry.created_at) }, relativeTime(entry.created_at)), ' · ',
      h('a', { href: `#/devices/${entry.device}` }, names.get(entry.device) || `device ${entry.device}`), ' · ', text);
    alerts.sort(newest);
    journal.sort(newest);
    clear(alertsBox, alerts.length ? h('ul', { class: 'feed' }, alerts.slice(0, 10).map((alert) => item(alert, [badge(alert.level || alert.status), ' ', alert.message || alert.type])))
      : h('p', { class: 'muted' }, 'No active alerts.'));
    clear(journalBox, journal.length ? h('ul', { class: 'feed' }, journal.slice(0, 10).map((entry) => item(entry, entry.message))) : h('p', { class: 'muted' }, 'No journal entries.'));
  }

  async function refresh() {
    try {
      const devices = list(await api('GET', '/api/devices'), 'devices');
      if (gone) return;
      showFleet(devices);
      await Promise.all([showMonitors(), showFeeds(devices)]);
      stamp.textContent = `Refreshed ${new Date().toLocaleTimeString()}; refreshes every ${REFRESH_MS / 1000} s.`;
      showQuiet(out);
    } catch (failure) {
      showError(out, failure);
    } finally {
      if (!gone) timer = setTimeout(refresh, REFRESH_MS);
    }
  }

  onLeave(() => {
    gone = true;
    clearTimeout(timer);
  });
  clear(view, h('h1', {}, 'Dashboard'), stamp, out,
    card('Fleet', 'fleet', tiles, h('p', {}, h('a', { href: '#/devices' }, 'All devices →'))),
    card('Monitors', 'monitors', monitorsBox),
    card('Active alerts', 'recent-alerts', feedNote, alertsBox),
    card('Recent journal entries', 'recent-journal', journalBox));
  refresh();
}
