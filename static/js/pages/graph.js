// A topology drawing on a canvas: devices as dots grouped by board family,
// each pair of link directions as one line coloured by its SNR class, with
// zoom, pan, fit, a legend, labels only where they fit and a click on a
// device opening its page. Thousands of devices and a hundred thousand
// link directions stay one canvas element: the links are read once into
// flat arrays of device indices, and a frame walks those arrays.
import { boardFamily } from '../boards.js';
import { h } from '../ui.js';

// SNR classes of a link, best first; a link with neither SNR nor signal was never measured.
export const SNR_CLASSES = [
  { name: 'good', label: 'SNR ≥ 20 dB', color: '#1b8a3a', test: (snr) => snr >= 20 },
  { name: 'fair', label: 'SNR 10–20 dB', color: '#c98a00', test: (snr) => snr >= 10 },
  { name: 'poor', label: 'SNR < 10 dB', color: '#c0392b', test: () => true },
];
const UNMEASURED = { name: 'none', label: 'not measured', color: '#9aa7b4' };
const CLASSES = [...SNR_CLASSES, UNMEASURED];
const FAMILY_COLORS = { Mesh: '#2d7dd2', Star: '#8e44ad', FPGA: '#e67e22', Other: '#607d8b' };
const OFFLINE_COLOR = '#c4ccd4';
const LABEL_FONT = '12px system-ui, sans-serif';

function snrClass(link) {
  if (!link.snr && !link.signal_strength) return CLASSES.length - 1;
  const snr = Number(link.snr) || 0;
  return SNR_CLASSES.findIndex((entry) => entry.test(snr));
}

function round(value) {
  return Math.round(Number(value || 0) * 10) / 10;
}

// The links as unordered pairs of the devices drawn: one pass over the link
// directions. A pair keeps the ends of its first direction and the values of
// a "source_to_target" direction when it has one.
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
      if (link.direction === 'source_to_target' && values[at].direction !== 'source_to_target') values[at] = link;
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
  let fitted = false;

  const screenX = (at) => places.x[at] * view.scale + view.x;
  const screenY = (at) => places.y[at] * view.scale + view.y;

  function fit() {
    if (!width || !height) return;
    let minX = Infinity; let minY = Infinity; let maxX = -Infinity; let maxY = -Infinity;
    for (let at = 0; at < nodes.length; at += 1) {
      minX = Math.min(minX, places.x[at]); maxX = Math.max(maxX, places.x[at]);
      minY = Math.min(minY, places.y[at]); maxY = Math.max(maxY, places.y[at]);
    }
    if (!Number.isFinite(minX)) { minX = 0; maxX = 0; minY = 0; maxY = 0; }
    const margin = 60;
    view.scale = Math.min(3, (width - margin * 2) / Math.max(1, maxX - minX), (height - margin * 2) / Math.max(1, maxY - minY));
    view.x = width / 2 - ((minX + maxX) / 2) * view.scale;
    view.y = height / 2 - ((minY + maxY) / 2) * view.scale;
    fitted = true;
  }

  function zoom(factor, cx = width / 2, cy = height / 2) {
    const next = Math.min(40, Math.max(0.01, view.scale * factor));
    view.x = cx - ((cx - view.x) * next) / view.scale;
    view.y = cy - ((cy - view.y) * next) / view.scale;
    view.scale = next;
    draw();
  }

  function draw() {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(paint);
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
    // Device labels where they fit, in the order of the devices.
    context.font = LABEL_FONT;
    context.fillStyle = '#1b2733';
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    if (!labelWidths) labelWidths = labels.map((text) => context.measureText(text).width);
    shown.sort((a, b) => a - b);
    let labelled = 0;
    for (const at of shown) {
      const x = px[at] * scale + dx;
      const y = py[at] * scale + dy;
      const box = { x: x + radius + 3, y: y - 8, w: labelWidths[at] + 2, h: 16 };
      if (box.x < 0 || box.y < 0 || box.x + box.w > width || box.y + box.h > height || taken.overlaps(box)) continue;
      taken.add(box);
      context.fillText(labels[at], x + radius + 4, y);
      labelled += 1;
    }
    // Link labels where the line is long enough on screen and few lines show.
    let linkLabels = 0;
    if (pairs.length <= 400) {
      context.fillStyle = '#3d4c5a';
      context.font = '11px system-ui, sans-serif';
      context.textAlign = 'center';
      for (let pair = 0; pair < pairs.length; pair += 1) {
        const link = pairs.values[pair];
        if (!link.snr && !link.signal_strength) continue;
        const x1 = screenX(pairs.from[pair]);
        const y1 = screenY(pairs.from[pair]);
        const x2 = screenX(pairs.to[pair]);
        const y2 = screenY(pairs.to[pair]);
        const text = `SNR ${round(link.snr)} dB · ${round(link.signal_strength)} dBm`;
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
    canvas.dataset.labels = String(labelled);
    canvas.dataset.linkLabels = String(linkLabels);
    canvas.dataset.drawn = String(Number(canvas.dataset.drawn || 0) + 1);
  }

  function nodeAt(x, y) {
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
    const ratio = window.devicePixelRatio || 1;
    width = box.width;
    height = box.height;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    if (!fitted) fit();
    // Painted at once: setting the size has cleared the canvas, and this
    // frame is being drawn already.
    cancelAnimationFrame(frame);
    paint();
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

  const observer = new ResizeObserver(resize);
  observer.observe(wrap);

  // Where a device is drawn, in page coordinates (for keyboard-free checks and tests).
  canvas.nodePosition = (id) => {
    const at = indexOf.get(String(id));
    if (at === undefined) return null;
    const box = canvas.getBoundingClientRect();
    return { x: box.left + screenX(at), y: box.top + screenY(at) };
  };

  const legend = h('div', { class: 'legend', 'data-box': 'legend' },
    CLASSES.map((entry, kind) => h('span', { dataset: { class: entry.name } },
      h('span', { class: 'swatch', style: `background:${entry.color}` }), `${entry.label} (${classes[kind].length})`)),
    Object.entries(FAMILY_COLORS).map(([family, color]) => h('span', {}, h('span', { class: 'dot', style: `background:${color}` }), `${family} board`)),
    h('span', {}, h('span', { class: 'dot', style: `background:${OFFLINE_COLOR}` }), 'offline'));
  const controls = h('div', { class: 'row', 'data-box': 'graph-controls' },
    h('button', { type: 'button', class: 'secondary', 'aria-label': 'Zoom in', onclick: () => zoom(1.5) }, '+'),
    h('button', { type: 'button', class: 'secondary', 'aria-label': 'Zoom out', onclick: () => zoom(1 / 1.5) }, '−'),
    h('button', { type: 'button', class: 'secondary', onclick: () => { fit(); draw(); } }, 'Fit'));
  const element = h('div', { class: 'graph' }, controls, legend, wrap);
  return {
    element,
    pairs,
    view,
    stop() {
      observer.disconnect();
      cancelAnimationFrame(frame);
    },
  };
}
