// The landing page: the fleet at a glance, refreshing by itself, with the
// active alerts and the newest journal entries of every device.
import { api } from '../api.js';
import { FAMILIES, boardFamily } from '../boards.js';
import { PARALLEL, SEVERITIES, byUrgency, paced, readActiveAlerts, severityBadge } from '../alerts.js';
import { Pacer, untilVisible } from '../pace.js';
import { card, clear, h, idOf, list, localTime, onLeave, output, plural, relativeTime, showError, showQuiet } from '../ui.js';

const REFRESH_MS = 30000;
// The device list with no search, filter or page of an earlier visit.
const ALL_DEVICES = '#/devices?all';
// Requests a second at most of a pass over the fleet. With the two reads of
// each refresh, the page stays below 50 requests a second.
export const PASS_RATE = 40;
// Entries shown in each feed.
const FEED_SIZE = 10;
// Feeds are drawn again at most this often while a pass reads devices.
const DRAW_MS = 400;

// Sorts the later of two stored times first. They are ISO texts, so their
// characters order them; a collator would cost more than the sort itself.
function newer(left, right) {
  const a = String(left);
  const b = String(right);
  return a < b ? 1 : a > b ? -1 : 0;
}

// Newest first; entries written in the same second by the later id.
function newestEntry(a, b) {
  return newer(a.created_at, b.created_at) || Number(b.id) - Number(a.id);
}

export function renderDashboard(view) {
  const out = output('dashboard');
  const tiles = h('div', { class: 'tiles', 'data-box': 'fleet' });
  const monitorsBox = h('div', { 'data-box': 'monitors' });
  const alertsBox = h('div', { 'data-box': 'recent-alerts' });
  const alertCounts = h('p', { 'data-box': 'alert-counts' });
  const journalBox = h('div', { 'data-box': 'recent-journal' });
  const feedNote = h('p', { class: 'muted', 'data-box': 'feed-note' });
  const feedOut = output('feeds');
  const stamp = h('span', { class: 'muted', 'data-box': 'refreshed' });
  let devices = [];
  let names = new Map();
  // Per device: its active alerts and its newest journal entries, newest first.
  const alertsById = new Map();
  const journalById = new Map();
  let timer = null;
  let passTimer = null;
  let drawTimer = null;
  let passing = false;
  let gone = false;

  function tile(name, label, total, online, offline) {
    return h('div', { class: 'tile', dataset: { family: name } },
      h('div', { class: 'sub' }, label),
      h('div', { class: 'big' }, String(total)),
      h('div', { class: 'sub' }, `${online} online · ${offline} offline`));
  }

  function showFleet() {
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

  function item(entry, text) {
    return h('li', { dataset: { device: String(entry.device) } },
      h('time', { datetime: entry.created_at, title: localTime(entry.created_at) }, relativeTime(entry.created_at)), ' · ',
      h('a', { href: `#/devices/${entry.device}` }, names.get(String(entry.device)) || `device ${entry.device}`), ' · ', text);
  }

  // The FEED_SIZE best entries of all devices by `order`, without sorting them all.
  function best(perDevice, order) {
    const top = [];
    for (const entries of perDevice.values()) {
      for (const entry of entries) {
        if (top.length === FEED_SIZE && order(entry, top[FEED_SIZE - 1]) >= 0) break;
        top.push(entry);
        top.sort(order);
        if (top.length > FEED_SIZE) top.pop();
      }
    }
    return top;
  }

  function drawFeeds() {
    drawTimer = null;
    const counts = new Map(SEVERITIES.map((level) => [level, 0]));
    let total = 0;
    let withAlerts = 0;
    for (const alerts of alertsById.values()) {
      if (alerts.length) withAlerts += 1;
      for (const alert of alerts) {
        total += 1;
        const level = String(alert.level || '').toLowerCase();
        counts.set(level, (counts.get(level) || 0) + 1);
      }
    }
    clear(alertCounts, total === 0 ? null : [`${plural(total, 'active alert', 'active alerts')} on ${plural(withAlerts, 'device', 'devices')}: `,
      [...counts].filter(([, count]) => count > 0).map(([level, count]) => [severityBadge(level), ` ${count} `])]);
    const alerts = best(alertsById, byUrgency);
    clear(alertsBox, alerts.length
      ? h('ul', { class: 'feed' }, alerts.map((alert) => item(alert, [severityBadge(alert.level), ' ', alert.message || alert.type])))
      : h('p', { class: 'muted' }, alertsById.size ? `No active alerts on the ${plural(alertsById.size, 'device', 'devices')} read.` : 'No device read yet.'));
    const journal = best(journalById, newestEntry);
    clear(journalBox, journal.length
      ? h('ul', { class: 'feed' }, journal.map((entry) => item(entry, entry.message)))
      : h('p', { class: 'muted' }, journalById.size ? 'No journal entries.' : 'No device read yet.'));
  }

  function drawSoon() {
    if (!drawTimer) drawTimer = setTimeout(drawFeeds, DRAW_MS);
  }

  function note(text) {
    feedNote.textContent = `Alerts and journals are listed by the server one device at a time, so every device is read in turn, ${PARALLEL} requests at once and at most ${PASS_RATE} requests a second, none while this tab is hidden: first the alerts of every device, then the journals (the server lists a journal oldest first and cannot give only its newest entries, so each is read whole). ${text}`;
  }

  // One pass over every device of the list as it stands when the pass starts;
  // the next pass starts REFRESH_MS after this one ends.
  async function pass() {
    passing = true;
    passTimer = null;
    const chosen = [...devices].sort((a, b) => Number(idOf(a)) - Number(idOf(b)));
    const ids = new Set(chosen.map((device) => String(idOf(device))));
    for (const map of [alertsById, journalById]) for (const id of map.keys()) if (!ids.has(id)) map.delete(id);
    const started = Date.now();
    const pacer = new Pacer(PASS_RATE);
    let alertsRead = 0;
    let journalsRead = 0;
    const failures = [];
    feedNote.dataset.total = String(chosen.length);
    const progress = () => {
      feedNote.dataset.read = String(alertsRead);
      feedNote.dataset.journalsRead = String(journalsRead);
      const seconds = (Date.now() - started) / 1000;
      const pace = seconds >= 1 ? ` (${Math.round((alertsRead + journalsRead) / seconds)} reads a second)` : '';
      note(`This pass: alerts of ${alertsRead} of ${chosen.length} devices read, journals of ${journalsRead} of ${chosen.length}${pace}.`);
    };
    const step = (read) => async (device) => {
      const id = String(idOf(device));
      try {
        await read(id);
      } catch (failure) {
        failures.push(`${device.name}: ${failure.message}`);
      }
      progress();
      drawSoon();
    };
    progress();
    await paced(chosen, step(async (id) => {
      try {
        const alerts = await readActiveAlerts(id);
        alertsById.set(id, alerts.map((alert) => ({ ...alert, device: id })).sort(byUrgency));
      } finally {
        alertsRead += 1;
      }
    }), () => !gone, pacer);
    await paced(chosen, step(async (id) => {
      try {
        // Every entry: a limit keeps the oldest, and the newest are wanted.
        const logs = await api('GET', `/api/devices/${id}/logs`, { query: { limit: -1 } });
        journalById.set(id, list(logs, 'logs').slice(-FEED_SIZE).map((entry) => ({ ...entry, device: id })).sort(newestEntry));
      } finally {
        journalsRead += 1;
      }
    }), () => !gone, pacer);
    passing = false;
    if (gone) return;
    clearTimeout(drawTimer);
    drawFeeds();
    const seconds = Math.round((Date.now() - started) / 1000);
    note(`All ${plural(chosen.length, 'device', 'devices')} read in ${seconds} s (${new Date().toLocaleTimeString()}); the next pass starts ${REFRESH_MS / 1000} s after this one.`);
    if (failures.length) showError(feedOut, { message: `${plural(failures.length, 'read', 'reads')} failed: ${failures.slice(0, 3).join('; ')}${failures.length > 3 ? '; …' : ''}` });
    else showQuiet(feedOut);
    passTimer = setTimeout(pass, REFRESH_MS);
  }

  // The next refresh, once REFRESH_MS have passed and the tab is shown.
  function refreshLater() {
    timer = setTimeout(async () => {
      await untilVisible();
      if (!gone) refresh();
    }, REFRESH_MS);
  }

  async function refresh() {
    try {
      devices = list(await api('GET', '/api/devices'), 'devices');
      if (gone) return;
      names = new Map(devices.map((device) => [String(idOf(device)), device.name]));
      showFleet();
      if (!passing && !passTimer) pass();
      await showMonitors();
      stamp.textContent = `Refreshed ${new Date().toLocaleTimeString()}; refreshes every ${REFRESH_MS / 1000} s while this tab is shown.`;
      showQuiet(out);
    } catch (failure) {
      showError(out, failure);
    } finally {
      if (!gone) refreshLater();
    }
  }

  onLeave(() => {
    gone = true;
    clearTimeout(timer);
    clearTimeout(passTimer);
    clearTimeout(drawTimer);
  });
  clear(view, h('h1', {}, 'Dashboard'), stamp, out,
    card('Fleet', 'fleet', tiles, h('p', {}, h('a', { href: ALL_DEVICES }, 'All devices →'))),
    card('Monitors', 'monitors', monitorsBox),
    card('Active alerts', 'recent-alerts', feedNote, feedOut, alertCounts, alertsBox),
    card('Newest journal entries', 'recent-journal', h('p', { class: 'muted' }, 'Newest first, of every device read.'), journalBox));
  refresh();
}
