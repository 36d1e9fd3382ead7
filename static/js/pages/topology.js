// The topology of all online devices, or of one group: the drawing, a
// search that finds a device on it, and the links page by page.
import { api } from '../api.js';
import { card, clear, h, idOf, onLeave, output, pager, plural, showError, showOk, showQuiet, showWarn } from '../ui.js';

const LINKS_PER_PAGE = 50;
const NOT_MEASURED = '—';

function value(number, unit) {
  if (number === null || number === undefined || number === '') return NOT_MEASURED;
  const text = typeof number === 'number' ? String(Math.round(number * 100) / 100) : String(number);
  return unit ? `${text} ${unit}` : text;
}

// The links of a drawing as a paged table, one row per pair of directions;
// only the rows of the page shown are made. A link never measured says so
// instead of showing zeros as values; its signal strength is set by nothing,
// so a 0 there is shown as not measured too.
export function linkTable(nodes, pairs, isMeasured) {
  const names = nodes.map((node) => `${node.name} (${node.nodeId})`);
  const ids = nodes.map((node) => String(node.id));
  let searched = null;
  const box = h('div', { 'data-box': 'links' });
  const filter = h('input', { type: 'search', name: 'link-filter', placeholder: 'device name or node ID', autocomplete: 'off' });
  let page = 1;
  // Pair indices that match the filter; null while every pair does.
  let rows = null;
  const show = () => {
    const total = rows ? rows.length : pairs.length;
    const start = (page - 1) * LINKS_PER_PAGE;
    const slice = [];
    for (let at = start; at < Math.min(total, start + LINKS_PER_PAGE); at += 1) slice.push(rows ? rows[at] : at);
    const go = (next) => { page = next; show(); };
    const end = (at) => h('td', {}, h('a', { href: `#/devices/${ids[at]}` }, names[at]));
    clear(box, pager('links', page, LINKS_PER_PAGE, total, go),
      total === 0 ? h('p', { class: 'muted' }, 'No links.') : h('div', { class: 'table-wrap' }, h('table', {},
        h('thead', {}, h('tr', {}, ['Between', 'And', 'Directions', 'Signal', 'SNR', 'RSSI 1', 'SNR 1', 'Noise 1', 'Airtime', 'Data rate', 'Distance'].map((title) => h('th', { scope: 'col' }, title)))),
        h('tbody', {}, slice.map((pair) => {
          const link = pairs.values[pair];
          const measured = isMeasured(link);
          const cell = (number, unit) => h('td', { class: 'nowrap' }, measured ? value(number, unit) : NOT_MEASURED);
          return h('tr', { dataset: { source: ids[pairs.from[pair]], target: ids[pairs.to[pair]], measured: measured ? 'yes' : 'no' } },
            end(pairs.from[pair]), end(pairs.to[pair]),
            h('td', {}, String(pairs.directions[pair])),
            measured ? h('td', { class: 'nowrap' }, link.signal_strength ? value(link.signal_strength, 'dBm') : NOT_MEASURED)
              : h('td', { class: 'muted nowrap' }, 'not measured'),
            cell(link.snr, 'dB'), cell(link.rssi1, 'dBm'), cell(link.snr1, 'dB'), cell(link.noise_level1 || null),
            cell(link.airtime), cell(link.data_rate), cell(link.distance));
        })))));
  };
  filter.addEventListener('input', () => {
    const needle = filter.value.trim().toLowerCase();
    if (!needle) rows = null;
    else {
      searched ||= names.map((name) => name.toLowerCase());
      const hit = searched.map((name) => name.includes(needle));
      rows = [];
      for (let pair = 0; pair < pairs.length; pair += 1) if (hit[pairs.from[pair]] || hit[pairs.to[pair]]) rows.push(pair);
    }
    page = 1;
    show();
  });
  show();
  return h('div', {}, h('label', {}, 'Filter links', filter), box);
}

export function renderTopology(view, groupId) {
  const out = output('topology');
  const groupsOut = output('topology-groups');
  const graphBox = h('div', { 'data-box': 'graph' });
  const linksBox = h('div', { 'data-box': 'links-card' });
  const groupSelect = h('select', { name: 'group', 'aria-label': 'Group' }, h('option', { value: '' }, 'All online devices'));
  groupSelect.addEventListener('change', () => {
    location.hash = groupSelect.value ? `#/topology/group/${groupSelect.value}` : '#/topology';
  });
  const path = groupId === null ? '/api/topology/graph' : `/api/topology/graph/group/${groupId}`;
  const findOut = output('find-device');
  const findInput = h('input', { type: 'search', name: 'find-device', placeholder: 'name, node ID or IP', autocomplete: 'off' });
  const findForm = h('form', { class: 'row inline-form', 'data-box': 'find-device' }, h('label', {}, 'Find a device', findInput),
    h('button', { type: 'submit', class: 'secondary' }, 'Find'));
  findOut.hidden = true;
  findForm.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!drawing) {
      findOut.hidden = false;
      showWarn(findOut, 'Nothing is drawn yet.');
      return;
    }
    const text = findInput.value.trim();
    const hit = drawing.find(text);
    findOut.hidden = !text;
    if (!text) showQuiet(findOut);
    else if (!hit) showWarn(findOut, `No device drawn matches "${text}" (only online devices are drawn).`);
    else {
      const more = hit.matches > 1 ? ` ${hit.matches} devices match; this is the first.` : '';
      showOk(findOut, `${hit.node.name} (${hit.node.nodeId}, ${hit.node.ip}) is in the middle, ringed with its ${plural(hit.neighbours.length, 'neighbour', 'neighbours')}.${more}`);
    }
  });
  let drawing = null;
  let gone = false;
  onLeave(() => {
    gone = true;
    if (drawing) drawing.stop();
  });

  async function load() {
    try {
      // The drawing's module loads while the graph is read.
      const [graph, { graphView, isMeasured }] = await Promise.all([api('GET', path), import('../components/graph.js')]);
      if (gone) return;
      if (drawing) drawing.stop();
      const nodes = Array.isArray(graph.nodes) ? graph.nodes : [];
      const links = Array.isArray(graph.links) ? graph.links : [];
      if (nodes.length === 0) {
        drawing = null;
        clear(graphBox, h('p', { class: 'muted' }, 'No online devices to draw.'));
        clear(linksBox);
      } else {
        drawing = graphView(graph, { onOpen: (node) => { location.hash = `#/devices/${node.id}`; } });
        clear(graphBox, drawing.element);
        clear(linksBox, linkTable(nodes, drawing.pairs, isMeasured));
      }
      showQuiet(out, `${plural(nodes.length, 'device', 'devices')}, ${plural(links.length, 'link direction', 'link directions')}${drawing ? ` drawn as ${plural(drawing.pairs.length, 'line', 'lines')}` : ''}`);
    } catch (failure) {
      showError(out, failure);
    }
  }

  async function loadGroups() {
    try {
      const reply = await api('GET', '/api/groups');
      for (const group of reply.groups || []) {
        groupSelect.append(h('option', { value: String(idOf(group)), selected: idOf(group) === groupId }, `${group.name} (${group.group_id})`));
      }
    } catch (failure) {
      // No group at all is answered 404 "No groups found": nothing to offer then.
      if (failure.status !== 404) showError(groupsOut, failure);
    }
  }

  const refresh = h('button', { type: 'button', class: 'secondary' }, 'Refresh');
  refresh.addEventListener('click', async () => {
    refresh.disabled = true;
    await load();
    refresh.disabled = false;
  });
  clear(view,
    h('h1', {}, groupId === null ? 'Topology' : `Topology of group ${groupId}`),
    card('Drawing', 'topology',
      h('div', { class: 'row' }, h('label', {}, 'Show', groupSelect), refresh, findForm),
      h('p', { class: 'muted' }, 'Drag to pan, wheel or +/− to zoom, Fit to see everything again; click a device to open it.'),
      findOut, groupsOut, out, graphBox),
    card('Links', 'links', linksBox));
  loadGroups();
  load();
}
