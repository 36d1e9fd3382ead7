// A topology drawing on a canvas: devices as dots grouped by board family,
// each pair of link directions as one line coloured by its SNR class, with
// zoom, pan, fit (again whenever the box changes size, until the operator
// zooms or pans), a legend, labels wherever they fit, a search that centres
// a device and highlights it with its neighbours, and a click on a device
// opening its page. Thousands of devices and a hundred thousand
// link directions stay one canvas element: the links are read once into
// flat arrays of device indices, and a frame walks those arrays.
import { boardFamily } from '../boards.js';
import { h } from '../ui.js';

// SNR classes of a measured link, best first.
export const SNR_CLASSES = [
  { name: 'good', label: 'SNR ≥ 20 dB', color: '#1b8a3a', test: (snr) => snr >= 20 },
  { name: 'fair', label: 'SNR 10–20 dB', color: '#c98a00', test: (snr) => snr >= 10 },
  { name: 'poor', label: 'SNR < 10 dB', color: '#c0392b', test: () => true },
];
const UNMEASURED = { name: 'none', label: 'not measured', color: '#9aa7b4' };
const CLASSES = [...SNR_CLASSES, UNMEASURED];
const FAMILY_COLORS = { Mesh: '#2d7dd2', Star: '#8e44ad', FPGA: '#e67e22', Other: '#607d8b' };
const OFFLINE_COLOR = '#c4ccd4';
const HIGHLIGHT_COLOR = '#e0115f';
const LABEL_FONT = '12px system-ui, sans-serif';
const BOLD_FONT = 'bold 12px system-ui, sans-serif';

// A link takes its radio values from its devices' radio reports; one whose
// values are all unset was never measured. Its signal strength is set by
// nothing, so a 0 there is no measurement either.
export function isMeasured(link) {
  return Boolean(link && (link.snr || link.rssi1 || link.snr1 || link.data_rate || link.airtime || link.distance || link.noise_level1));
}

const RADIO_VALUES = ['snr', 'rssi1', 'snr1', 'data_rate', 'airtime', 'distance', 'noise_level1'];

// How many of its radio values a link direction has.
function measuredCount(link) {
  let count = 0;
  for (const key of RADIO_VALUES) if (link[key]) count += 1;
  return count;
}

function snrClass(link) {
  if (!isMeasured(link)) return CLASSES.length - 1;
  const snr = Number(link.snr) || 0;
  return SNR_CLASSES.findIndex((entry) => entry.test(snr));
}

// What a link label says: only the values that were measured.
function linkText(link) {
  const parts = [`SNR ${round(link.snr)} dB`];
  if (link.signal_strength) parts.push(`${round(link.signal_strength)} dBm`);
  return parts.join(' · ');
}

function round(value) {
  return Math.round(Number(value || 0) * 10) / 10;
}

// The links as unordered pairs of the devices drawn: one pass over the link
// directions. A pair keeps the ends of its first direction and the values of
// the direction that measured most, of a "source_to_target" one among equals:
// a direction whose report carried fewer values would show zeros for them.
export function pairLinks(nodes, links) {
  const index = new Map();
  nodes.forEach((node, at) => index.set(String(node.id), at));
  const count = nodes.length;
  const known = new Map();
  const from = [];
  const to = [];
  const values = [];
  const directions = [];
  for (const link of links) {
    const a = index.get(String(link.source));
    const b = index.get(String(link.target));
    if (a === undefined || b === undefined) continue;
    const key = a < b ? a * count + b : b * count + a;
    const at = known.get(key);
    if (at === undefined) {
      known.set(key, from.length);
      from.push(a);
      to.push(b);
      values.push(link);
      directions.push(1);
    } else {
      directions[at] += 1;
      const kept = values[at];
      const measured = isMeasured(link);
      // Values are counted only between two measured directions, the rare case.
      const gain = measured !== isMeasured(kept) ? (measured ? 1 : -1) : measured ? measuredCount(link) - measuredCount(kept) : 0;
      const better = gain !== 0 ? gain > 0 : link.direction === 'source_to_target' && kept.direction !== 'source_to_target';
      if (better) values[at] = link;
    }
  }
  return { from: Int32Array.from(from), to: Int32Array.from(to), values, directions, length: from.length };
}

// Places the devices: one disc per board family (sunflower spiral, the
// best-linked device in the middle), the discs side by side.
function layout(nodes, degree) {
  const families = new Map();
  nodes.forEach((node, at) => {
    const family = boardFamily(node.board_type);
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(at);
  });
  const ids = nodes.map((node) => Number(node.id));
  const spacing = 28;
  const x = new Float64Array(nodes.length);
  const y = new Float64Array(nodes.length);
  let offset = 0;
  for (const members of families.values()) {
    members.sort((a, b) => degree[b] - degree[a] || ids[a] - ids[b] || String(nodes[a].id).localeCompare(String(nodes[b].id)));
    const radius = spacing * Math.sqrt(members.length) + spacing;
    const cx = offset + radius;
    members.forEach((at, order) => {
      if (members.length <= 12 && members.length > 1) {
        const angle = (2 * Math.PI * order) / members.length - Math.PI / 2;
        const ring = Math.max(spacing * 3, (members.length * spacing * 2.2) / (2 * Math.PI));
        x[at] = cx + ring * Math.cos(angle);
        y[at] = ring * Math.sin(angle);
      } else {
        const r = spacing * Math.sqrt(order);
        const angle = order * 2.399963;
        x[at] = cx + r * Math.cos(angle);
        y[at] = r * Math.sin(angle);
      }
    });
    offset += radius * 2 + spacing * 4;
  }
  return { x, y };
}

// Boxes already taken on the screen, in cells of a grid, so that placing a
// label looks only at its neighbours.
class Taken {
  constructor() {
    this.cells = new Map();
  }

  static key(column, row) {
    return column * 65536 + row;
  }

  overlaps(box) {
    for (let column = Math.floor(box.x / 64); column <= Math.floor((box.x + box.w) / 64); column += 1) {
      for (let row = Math.floor(box.y / 32); row <= Math.floor((box.y + box.h) / 32); row += 1) {
        const cell = this.cells.get(Taken.key(column, row));
        if (cell && cell.some((other) => box.x < other.x + other.w && other.x < box.x + box.w && box.y < other.y + other.h && other.y < box.y + box.h)) return true;
      }
    }
    return false;
  }

  add(box) {
    for (let column = Math.floor(box.x / 64); column <= Math.floor((box.x + box.w) / 64); column += 1) {
      for (let row = Math.floor(box.y / 32); row <= Math.floor((box.y + box.h) / 32); row += 1) {
        const key = Taken.key(column, row);
        const cell = this.cells.get(key);
        if (cell) cell.push(box);
        else this.cells.set(key, [box]);
      }
    }
  }
}

export function graphView(graph, { onOpen } = {}) {
  const nodes = Array.isArray(graph.nodes) ? graph.nodes : [];
  const links = Array.isArray(graph.links) ? graph.links : [];
  const pairs = pairLinks(nodes, links);
  const degree = new Int32Array(nodes.length);
  const byClass = CLASSES.map(() => []);
  for (let at = 0; at < pairs.length; at += 1) {
    degree[pairs.from[at]] += 1;
    degree[pairs.to[at]] += 1;
    byClass[snrClass(pairs.values[at])].push(at);
  }
  const classes = byClass.map((members) => Int32Array.from(members));
  const places = layout(nodes, degree);
  const indexOf = new Map(nodes.map((node, at) => [String(node.id), at]));
  // Fill colour of each device, and the devices of each colour.
  const fills = new Map();
  nodes.forEach((node, at) => {
    const color = node.status === 'Online' ? FAMILY_COLORS[boardFamily(node.board_type)] : OFFLINE_COLOR;
    if (!fills.has(color)) fills.set(color, []);
    fills.get(color).push(at);
  });
  const labels = nodes.map((node) => `${node.name} (${node.nodeId})`);
  let labelWidths = null;
  // The lines of each device, made at the first search.
  let linesOf = null;

  const canvas = h('canvas', {
    role: 'img', tabindex: '0',
    'aria-label': `Topology drawing of ${nodes.length} devices and ${pairs.length} links (${links.length} link directions)`,
    dataset: { nodes: String(nodes.length), lines: String(pairs.length), directions: String(links.length) },
  });
  const tip = h('div', { class: 'graph-tip', hidden: true });
  const wrap = h('div', { class: 'graph-wrap', 'data-box': 'graph-canvas' }, canvas, tip);
  const view = { scale: 1, x: 0, y: 0 };
  let width = 0;
  let height = 0;
  let frame = 0;
  // Set once the operator zooms, pans or finds a device: from then on a new
  // size of the box keeps the view instead of fitting the drawing again.
  let moved = false;
  // The device found, and its neighbours.
  let found = -1;
  let near = [];

  const screenX = (at) => places.x[at] * view.scale + view.x;
  const screenY = (at) => places.y[at] * view.scale + view.y;

  function measureLabels(context) {
    if (labelWidths) return;
    context.font = LABEL_FONT;
    labelWidths = labels.map((text) => context.measureText(text).width);
  }

  function setMoved(value) {
    moved = value;
    canvas.dataset.fitted = moved ? 'no' : 'yes';
  }

  function fit() {
    if (!width || !height) return;
    let minX = Infinity; let minY = Infinity; let maxX = -Infinity; let maxY = -Infinity;
    for (let at = 0; at < nodes.length; at += 1) {
      minX = Math.min(minX, places.x[at]); maxX = Math.max(maxX, places.x[at]);
      minY = Math.min(minY, places.y[at]); maxY = Math.max(maxY, places.y[at]);
    }
    if (!Number.isFinite(minX)) { minX = 0; maxX = 0; minY = 0; maxY = 0; }
    // Labels stand to the right of their dots: room for those of the
    // right-most devices, so that the right edge cuts neither dots nor names.
    measureLabels(canvas.getContext('2d'));
    let labelRoom = 0;
    const edge = maxX - (maxX - minX) * 0.03;
    for (let at = 0; at < nodes.length; at += 1) if (places.x[at] >= edge) labelRoom = Math.max(labelRoom, labelWidths[at]);
    labelRoom = Math.min(labelRoom + 16, width / 4);
    const margin = 30;
    const innerWidth = Math.max(40, width - margin * 2 - labelRoom);
    const innerHeight = Math.max(40, height - margin * 2);
    const spanX = Math.max(1, maxX - minX);
    const spanY = Math.max(1, maxY - minY);
    view.scale = Math.min(3, innerWidth / spanX, innerHeight / spanY);
    view.x = margin + (innerWidth - (maxX - minX) * view.scale) / 2 - minX * view.scale;
    view.y = margin + (innerHeight - (maxY - minY) * view.scale) / 2 - minY * view.scale;
  }

  function zoom(factor, cx = width / 2, cy = height / 2) {
    const next = Math.min(40, Math.max(0.01, view.scale * factor));
    view.x = cx - ((cx - view.x) * next) / view.scale;
    view.y = cy - ((cy - view.y) * next) / view.scale;
    view.scale = next;
    setMoved(true);
    draw();
  }

  function draw() {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(paint);
  }

  // Where a label of `w` fits beside a dot: right, left, above or below it.
  function labelPlace(x, y, radius, w, taken) {
    const spots = [
      { x: x + radius + 3, y: y - 8 }, { x: x - radius - 5 - w, y: y - 8 },
      { x: x - w / 2 - 1, y: y - radius - 18 }, { x: x - w / 2 - 1, y: y + radius + 2 },
    ];
    for (const place of spots) {
      const box = { x: place.x, y: place.y, w: w + 2, h: 16 };
      if (box.x < 0 || box.y < 0 || box.x + box.w > width || box.y + box.h > height || taken.overlaps(box)) continue;
      return box;
    }
    return null;
  }

  function paint() {
    frame = 0;
    const ratio = window.devicePixelRatio || 1;
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    const { scale } = view;
    const px = places.x;
    const py = places.y;
    const dx = view.x;
    const dy = view.y;
    // Lines: one path per SNR class; thin and light when there are many.
    // A line with both ends on one side outside the drawing is left out.
    const many = pairs.length > 2000;
    context.lineWidth = many ? 0.5 : 1.6;
    context.globalAlpha = many ? 0.25 : 0.85;
    classes.forEach((members, kind) => {
      if (members.length === 0) return;
      context.strokeStyle = CLASSES[kind].color;
      context.beginPath();
      for (let at = 0; at < members.length; at += 1) {
        const pair = members[at];
        const x1 = px[pairs.from[pair]] * scale + dx;
        const y1 = py[pairs.from[pair]] * scale + dy;
        const x2 = px[pairs.to[pair]] * scale + dx;
        const y2 = py[pairs.to[pair]] * scale + dy;
        if ((x1 < 0 && x2 < 0) || (y1 < 0 && y2 < 0) || (x1 > width && x2 > width) || (y1 > height && y2 > height)) continue;
        context.moveTo(x1, y1);
        context.lineTo(x2, y2);
      }
      context.stroke();
    });
    context.globalAlpha = 1;
    // The lines of the device found, over the others.
    if (found >= 0) {
      context.lineWidth = 2.5;
      context.strokeStyle = HIGHLIGHT_COLOR;
      context.beginPath();
      for (const pair of linesOf[found]) {
        context.moveTo(px[pairs.from[pair]] * scale + dx, py[pairs.from[pair]] * scale + dy);
        context.lineTo(px[pairs.to[pair]] * scale + dx, py[pairs.to[pair]] * scale + dy);
      }
      context.stroke();
    }
    const radius = Math.max(2.5, Math.min(9, 5 * Math.sqrt(scale)));
    const taken = new Taken();
    // Devices: one path per fill colour; only those on screen.
    const shown = [];
    context.lineWidth = 1;
    context.strokeStyle = '#123';
    for (const [color, members] of fills) {
      context.beginPath();
      for (const at of members) {
        const x = px[at] * scale + dx;
        const y = py[at] * scale + dy;
        if (x < -20 || y < -20 || x > width + 20 || y > height + 20) continue;
        context.moveTo(x + radius, y);
        context.arc(x, y, radius, 0, Math.PI * 2);
        taken.add({ x: x - radius, y: y - radius, w: radius * 2, h: radius * 2 });
        shown.push(at);
      }
      context.fillStyle = color;
      context.fill();
      context.stroke();
    }
    // Rings round the device found and its neighbours.
    if (found >= 0) {
      context.strokeStyle = HIGHLIGHT_COLOR;
      context.lineWidth = 2;
      context.beginPath();
      for (const at of near) {
        context.moveTo(px[at] * scale + dx + radius + 3, py[at] * scale + dy);
        context.arc(px[at] * scale + dx, py[at] * scale + dy, radius + 3, 0, Math.PI * 2);
      }
      context.stroke();
      context.lineWidth = 3.5;
      context.beginPath();
      context.arc(px[found] * scale + dx, py[found] * scale + dy, radius + 6, 0, Math.PI * 2);
      context.stroke();
    }
    // Device labels wherever they fit: the device found and its neighbours
    // first, then the others in the order of the devices.
    measureLabels(context);
    context.fillStyle = '#1b2733';
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    shown.sort((a, b) => a - b);
    const order = found >= 0 ? [found, ...near, ...shown] : shown;
    const labelled = new Uint8Array(nodes.length);
    let count = 0;
    for (const at of order) {
      if (labelled[at]) continue;
      const x = px[at] * scale + dx;
      const y = py[at] * scale + dy;
      if (x < -20 || y < -20 || x > width + 20 || y > height + 20) continue;
      const box = labelPlace(x, y, at === found ? radius + 6 : radius, labelWidths[at], taken);
      if (!box) continue;
      taken.add(box);
      context.font = at === found ? BOLD_FONT : LABEL_FONT;
      context.fillText(labels[at], box.x + 1, box.y + 8);
      labelled[at] = 1;
      count += 1;
    }
    context.font = LABEL_FONT;
    // Link labels where the line is long enough on screen and few lines show.
    let linkLabels = 0;
    if (pairs.length <= 400) {
      context.fillStyle = '#3d4c5a';
      context.font = '11px system-ui, sans-serif';
      context.textAlign = 'center';
      for (let pair = 0; pair < pairs.length; pair += 1) {
        const link = pairs.values[pair];
        if (!isMeasured(link)) continue;
        const x1 = screenX(pairs.from[pair]);
        const y1 = screenY(pairs.from[pair]);
        const x2 = screenX(pairs.to[pair]);
        const y2 = screenY(pairs.to[pair]);
        const text = linkText(link);
        const w = context.measureText(text).width;
        if (Math.hypot(x2 - x1, y2 - y1) < w + 2 * radius + 8) continue;
        const box = { x: (x1 + x2) / 2 - w / 2, y: (y1 + y2) / 2 - 7, w, h: 14 };
        if (box.x < 0 || box.y < 0 || box.x + box.w > width || box.y + box.h > height || taken.overlaps(box)) continue;
        taken.add(box);
        context.fillText(text, (x1 + x2) / 2, (y1 + y2) / 2);
        linkLabels += 1;
      }
    }
    canvas.dataset.scale = scale.toFixed(4);
    canvas.dataset.labels = String(count);
    canvas.dataset.linkLabels = String(linkLabels);
    canvas.dataset.drawn = String(Number(canvas.dataset.drawn || 0) + 1);
  }

  function nodeAt(x, y) {
    settle();
    const reach = Math.max(8, 5 * Math.sqrt(view.scale) + 3);
    let best = null;
    let bestDistance = reach * reach;
    for (let at = 0; at < nodes.length; at += 1) {
      const distance = (screenX(at) - x) ** 2 + (screenY(at) - y) ** 2;
      if (distance <= bestDistance) { best = nodes[at]; bestDistance = distance; }
    }
    return best;
  }

  function resize() {
    const box = wrap.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    if (box.width === width && box.height === height && canvas.dataset.drawn) return;
    const ratio = window.devicePixelRatio || 1;
    width = box.width;
    height = box.height;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    if (!moved) fit();
    // Painted at once: setting the size has cleared the canvas, and this
    // frame is being drawn already.
    cancelAnimationFrame(frame);
    paint();
  }

  // The device whose name, node ID or IP is `text` (any case), else the
  // first that holds it; centred, with its neighbours in view where the
  // zoom allows, and highlighted. Null when no device matches.
  function find(text) {
    const needle = String(text || '').trim().toLowerCase();
    let exact = -1;
    let partial = -1;
    let matches = 0;
    if (needle) {
      for (let at = 0; at < nodes.length; at += 1) {
        const keys = [nodes[at].name, nodes[at].nodeId, nodes[at].ip].map((key) => String(key ?? '').toLowerCase());
        if (keys.includes(needle)) {
          if (exact < 0) exact = at;
          matches += 1;
        } else if (keys.some((key) => key.includes(needle))) {
          if (partial < 0) partial = at;
          matches += 1;
        }
      }
    }
    found = exact >= 0 ? exact : partial;
    if (found < 0) {
      near = [];
      delete canvas.dataset.highlight;
      delete canvas.dataset.neighbours;
      draw();
      return null;
    }
    if (!linesOf) {
      linesOf = nodes.map(() => []);
      for (let pair = 0; pair < pairs.length; pair += 1) {
        linesOf[pairs.from[pair]].push(pair);
        if (pairs.to[pair] !== pairs.from[pair]) linesOf[pairs.to[pair]].push(pair);
      }
    }
    near = [...new Set(linesOf[found].map((pair) => (pairs.from[pair] === found ? pairs.to[pair] : pairs.from[pair])))].filter((at) => at !== found);
    let reach = 0;
    for (const at of near) reach = Math.max(reach, Math.hypot(places.x[at] - places.x[found], places.y[at] - places.y[found]));
    const room = Math.max(40, Math.min(width, height) / 2 - 40);
    view.scale = Math.min(3, Math.max(0.01, reach > 0 ? room / reach : Math.max(view.scale, 1.5)));
    view.x = width / 2 - places.x[found] * view.scale;
    view.y = height / 2 - places.y[found] * view.scale;
    setMoved(true);
    canvas.dataset.highlight = String(nodes[found].id);
    canvas.dataset.neighbours = String(near.length);
    draw();
    return { node: nodes[found], neighbours: near.map((at) => nodes[at]), matches };
  }

  let drag = null;
  canvas.addEventListener('pointerdown', (event) => {
    drag = { x: event.clientX, y: event.clientY, vx: view.x, vy: view.y, moved: false };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', (event) => {
    const box = canvas.getBoundingClientRect();
    if (drag) {
      const dx = event.clientX - drag.x;
      const dy = event.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      if (drag.moved) {
        view.x = drag.vx + dx;
        view.y = drag.vy + dy;
        setMoved(true);
        draw();
      }
      return;
    }
    const node = nodeAt(event.clientX - box.left, event.clientY - box.top);
    tip.hidden = !node;
    canvas.style.cursor = node ? 'pointer' : 'grab';
    if (node) {
      tip.textContent = `${node.name} (${node.nodeId}) · ${node.ip} · ${node.board_type} · ${node.status}`;
      tip.style.left = `${Math.min(event.clientX - box.left + 12, Math.max(0, width - 260))}px`;
      tip.style.top = `${event.clientY - box.top + 12}px`;
    }
  });
  canvas.addEventListener('pointerup', (event) => {
    const wasDrag = drag && drag.moved;
    drag = null;
    if (wasDrag) return;
    const box = canvas.getBoundingClientRect();
    const node = nodeAt(event.clientX - box.left, event.clientY - box.top);
    if (node && onOpen) onOpen(node);
  });
  canvas.addEventListener('pointerleave', () => { tip.hidden = true; });
  canvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    const box = canvas.getBoundingClientRect();
    zoom(event.deltaY < 0 ? 1.2 : 1 / 1.2, event.clientX - box.left, event.clientY - box.top);
  }, { passive: false });

  // A new size of the box takes effect before the observer reports it when a
  // position is asked for, so that a click always meets the drawing shown next.
  function settle() {
    const box = wrap.getBoundingClientRect();
    if (box.width !== width || box.height !== height) resize();
  }

  const observer = new ResizeObserver(resize);
  observer.observe(wrap);
  setMoved(false);

  // Where a device is drawn, in page coordinates (for keyboard-free checks and tests).
  canvas.nodePosition = (id) => {
    settle();
    const at = indexOf.get(String(id));
    if (at === undefined) return null;
    const box = canvas.getBoundingClientRect();
    return { x: box.left + screenX(at), y: box.top + screenY(at) };
  };

  const legend = h('div', { class: 'legend', 'data-box': 'legend' },
    CLASSES.map((entry, kind) => h('span', { dataset: { class: entry.name } },
      h('span', { class: 'swatch', style: `background:${entry.color}` }), `${entry.label} (${classes[kind].length})`)),
    Object.entries(FAMILY_COLORS).map(([family, color]) => h('span', {}, h('span', { class: 'dot', style: `background:${color}` }), `${family} board`)),
    h('span', {}, h('span', { class: 'dot', style: `background:${OFFLINE_COLOR}` }), 'offline'),
    h('span', {}, h('span', { class: 'dot ring', style: `border-color:${HIGHLIGHT_COLOR}` }), 'found and its neighbours'));
  const controls = h('div', { class: 'row', 'data-box': 'graph-controls' },
    h('button', { type: 'button', class: 'secondary', 'aria-label': 'Zoom in', onclick: () => zoom(1.5) }, '+'),
    h('button', { type: 'button', class: 'secondary', 'aria-label': 'Zoom out', onclick: () => zoom(1 / 1.5) }, '−'),
    h('button', { type: 'button', class: 'secondary', onclick: () => { setMoved(false); fit(); draw(); } }, 'Fit'));
  const element = h('div', { class: 'graph' }, controls, legend, wrap);
  return {
    element,
    pairs,
    view,
    find,
    stop() {
      observer.disconnect();
      cancelAnimationFrame(frame);
    },
  };
}
