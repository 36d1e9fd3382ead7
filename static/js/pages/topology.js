// The topology graph of all online devices, or of one group, drawn as SVG.
import { api } from '../api.js';
import { action, card, cellText, clear, h, idOf, output, showError, table } from '../ui.js';

const SVG = 'http://www.w3.org/2000/svg';

function s(tag, attrs = {}, ...children) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  for (const child of children) node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  return node;
}

function fmt(value) {
  return typeof value === 'number' ? String(Math.round(value * 100) / 100) : cellText(value);
}

// Places the nodes on a circle (one node in the middle) so every link stays visible.
function layout(nodes, width, height) {
  const places = new Map();
  const radius = Math.min(width, height) / 2 - 70;
  nodes.forEach((node, index) => {
    if (nodes.length === 1) {
      places.set(node.id, { x: width / 2, y: height / 2 });
      return;
    }
    const angle = (2 * Math.PI * index) / nodes.length - Math.PI / 2;
    places.set(node.id, { x: width / 2 + radius * Math.cos(angle), y: height / 2 + radius * Math.sin(angle) });
  });
  return places;
}

export function drawGraph(graph) {
  const width = 900;
  const height = 520;
  const nodes = Array.isArray(graph.nodes) ? graph.nodes : [];
  const links = Array.isArray(graph.links) ? graph.links : [];
  const places = layout(nodes, width, height);
  const svg = s('svg', { class: 'topology', viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-label': `Topology graph with ${nodes.length} devices and ${links.length} links` });

  // Both directions of a stored link share one line; its label shows the stored values.
  const drawn = new Map();
  for (const link of links) {
    const pair = [link.source, link.target].sort().join('|');
    if (!drawn.has(pair)) drawn.set(pair, link);
    if (link.direction === 'source_to_target') drawn.set(pair, link);
  }
  const linkLayer = s('g', { class: 'links' });
  for (const link of drawn.values()) {
    const from = places.get(link.source);
    const to = places.get(link.target);
    if (!from || !to) continue;
    const group = s('g', { class: 'link-group', 'data-source': link.source, 'data-target': link.target });
    group.append(s('line', { class: 'link', x1: from.x, y1: from.y, x2: to.x, y2: to.y }));
    group.append(s('text', { class: 'link-label', x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 - 4, 'text-anchor': 'middle' },
      `signal ${fmt(link.signal_strength)} · SNR ${fmt(link.snr)}`));
    linkLayer.append(group);
  }
  svg.append(linkLayer);

  const nodeLayer = s('g', { class: 'nodes' });
  for (const node of nodes) {
    const place = places.get(node.id);
    const group = s('g', { class: `node${node.status === 'Online' ? '' : ' offline'}`, 'data-id': node.id, transform: `translate(${place.x},${place.y})` });
    group.append(s('title', {}, `${node.name} (${node.nodeId}) ${node.ip} ${node.board_type}`));
    group.append(s('circle', { r: 16 }));
    group.append(s('text', { y: 32, 'text-anchor': 'middle' }, `${node.name} (${node.nodeId})`));
    group.append(s('text', { y: 47, 'text-anchor': 'middle' }, `signal ${fmt(node.signal_strength)} · SNR ${fmt(node.snr)}`));
    nodeLayer.append(group);
  }
  svg.append(nodeLayer);
  return svg;
}

export function renderTopology(view, groupId) {
  const out = output('topology');
  const groupsOut = output('topology-groups');
  const graphBox = h('div', { 'data-box': 'graph' });
  const linksBox = h('div', { 'data-box': 'links' });
  const groupSelect = h('select', { name: 'group', 'aria-label': 'Group' }, h('option', { value: '' }, 'All online devices'));
  groupSelect.addEventListener('change', () => {
    location.hash = groupSelect.value ? `#/topology/group/${groupSelect.value}` : '#/topology';
  });
  const path = groupId === null ? '/api/topology/graph' : `/api/topology/graph/group/${groupId}`;

  async function load() {
    try {
      const graph = await api('GET', path);
      const nodes = Array.isArray(graph.nodes) ? graph.nodes : [];
      const links = Array.isArray(graph.links) ? graph.links : [];
      const names = new Map(nodes.map((node) => [node.id, node.name]));
      clear(graphBox, nodes.length ? drawGraph(graph) : h('p', { class: 'muted' }, 'No online devices to draw.'));
      clear(linksBox, links.length ? table([
        [(l) => names.get(l.source) || l.source, 'From'], [(l) => names.get(l.target) || l.target, 'To'], ['direction', 'Direction'],
        [(l) => fmt(l.signal_strength), 'Signal'], [(l) => fmt(l.snr), 'SNR'], [(l) => fmt(l.rssi1), 'RSSI 1'], [(l) => fmt(l.snr1), 'SNR 1'],
        ['noise_level1', 'Noise 1'], ['airtime', 'Airtime'], [(l) => fmt(l.data_rate), 'Data rate'], ['distance', 'Distance'],
      ], links) : h('p', { class: 'muted' }, 'No links.'));
      out.className = 'output';
      out.textContent = `${nodes.length} devices, ${links.length} link directions`;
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

  clear(view,
    h('h1', {}, groupId === null ? 'Topology' : `Topology of group ${groupId}`),
    card('Graph', 'topology',
      h('div', { class: 'row' }, h('label', {}, 'Show', groupSelect), action('Refresh', out, 'Loading…', load, { class: 'secondary' })),
      groupsOut, out, graphBox),
    card('Links', 'links', linksBox));
  loadGroups();
  load();
}
