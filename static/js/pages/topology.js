// The topology of all online devices, or of one group: the drawing and the
// measured links page by page.
import { api } from '../api.js';
import { card, clear, h, idOf, onLeave, output, pager, showError, showQuiet } from '../ui.js';
import { graphView } from './graph.js';

const LINKS_PER_PAGE = 50;

function value(number, unit) {
  if (number === null || number === undefined || number === '') return '';
  const text = typeof number === 'number' ? String(Math.round(number * 100) / 100) : String(number);
  return unit ? `${text} ${unit}` : text;
}

// The links of a drawing as a paged table, one row per pair of directions.
export function linkTable(graph, pairs) {
  const names = new Map((graph.nodes || []).map((node) => [String(node.id), `${node.name} (${node.nodeId})`]));
  const box = h('div', { 'data-box': 'links' });
  const filter = h('input', { type: 'search', name: 'link-filter', placeholder: 'device name or node ID', autocomplete: 'off' });
  let page = 1;
  let rows = pairs;
  const show = () => {
    const start = (page - 1) * LINKS_PER_PAGE;
    const slice = rows.slice(start, start + LINKS_PER_PAGE);
    const go = (next) => { page = next; show(); };
    clear(box, pager('links', page, LINKS_PER_PAGE, rows.length, go),
      rows.length === 0 ? h('p', { class: 'muted' }, 'No links.') : h('div', { class: 'table-wrap' }, h('table', {},
        h('thead', {}, h('tr', {}, ['Between', 'And', 'Directions', 'Signal', 'SNR', 'RSSI 1', 'SNR 1', 'Noise 1', 'Airtime', 'Data rate', 'Distance'].map((title) => h('th', { scope: 'col' }, title)))),
        h('tbody', {}, slice.map((pair) => {
          const link = pair.link;
          return h('tr', { dataset: { source: pair.source, target: pair.target } },
            h('td', {}, h('a', { href: `#/devices/${pair.source}` }, names.get(pair.source) || pair.source)),
            h('td', {}, h('a', { href: `#/devices/${pair.target}` }, names.get(pair.target) || pair.target)),
            h('td', {}, String(pair.directions)),
            h('td', {}, value(link.signal_strength, 'dBm')), h('td', {}, value(link.snr, 'dB')),
            h('td', {}, value(link.rssi1, 'dBm')), h('td', {}, value(link.snr1, 'dB')), h('td', {}, value(link.noise_level1)),
            h('td', {}, value(link.airtime)), h('td', {}, value(link.data_rate)), h('td', {}, value(link.distance)));
        })))));
  };
  filter.addEventListener('input', () => {
    const needle = filter.value.trim().toLowerCase();
    rows = needle ? pairs.filter((pair) => `${names.get(pair.source)}\n${names.get(pair.target)}`.toLowerCase().includes(needle)) : pairs;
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
  let drawing = null;
  let gone = false;
  onLeave(() => {
    gone = true;
    if (drawing) drawing.stop();
  });

  async function load() {
    try {
      const graph = await api('GET', path);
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
        clear(linksBox, linkTable(graph, drawing.pairs));
      }
      showQuiet(out, `${nodes.length} devices, ${links.length} link directions${drawing ? ` drawn as ${drawing.pairs.length} lines` : ''}`);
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
      h('div', { class: 'row' }, h('label', {}, 'Show', groupSelect), refresh),
      h('p', { class: 'muted' }, 'Drag to pan, wheel or +/− to zoom; click a device to open it.'),
      groupsOut, out, graphBox),
    card('Links', 'links', linksBox));
  loadGroups();
  load();
}
