// A topology drawing on a canvas: devices as dots grouped by board family,
// each pair of link directions as one line coloured by its SNR class, with
// zoom, pan, fit, a legend, labels only where they fit and a click on a
// device opening its page. Thousands of devices and a hundred thousand
// link directions stay one canvas element.
import { boardFamily } from '../boards.js';
import { h } from '../ui.js';

// SNR classes of a link, best first; a link with neither SNR nor signal was never measured.
export const SNR_CLASSES = [
  { name: 'good', label: 'SNR ≥ 20 dB', color: '#1b8a3a', test: (snr) => snr >= 20 },
  { name: 'fair', label: 'SNR 10–20 dB', color: '#c98a00', test: (snr) => snr >= 10 },
  { name: 'poor', label: 'SNR < 10 dB', color: '#c0392b', test: () => true },
];
const UNMEASURED = { name: 'none', label: 'not measured', color: '#9aa7b4' };
const FAMILY_COLORS = { Mesh: '#2d7dd2', Star: '#8e44ad', FPGA: '#e67e22', Other: '#607d8b' };

function snrClass(link) {
  if (!link.snr && !link.signal_strength) return UNMEASURED;
  return SNR_CLASSES.find((entry) => entry.test(Number(link.snr) || 0));
}

function round(value) {
  return Math.round(Number(value || 0) * 10) / 10;
}

// One line per unordered pair; the "source_to_target" direction gives the values.
export function pairLinks(links) {
  const pairs = new Map();
  for (const link of links) {
    const a = String(link.source);
    const b = String(link.target);
    const key = a < b ? `${a}|${b}` : `${b}|${a}`;
    const known = pairs.get(key);
    if (!known) pairs.set(key, { source: a, target: b, link, directions: 1 });
    else {
      known.directions += 1;
      if (link.direction === 'source_to_target' && known.link.direction !== 'source_to_target') known.link = link;
    }
  }
  return [...pairs.values()];
}

// Places the devices: one disc per board family (sunflower spiral, the
// best-linked device in the middle), the discs side by side.
function layout(nodes, degree) {
  const families = new Map();
  for (const node of nodes) {
    const family = boardFamily(node.board_type);
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(node);
  }
  const spacing = 28;
  const places = new Map();
  let offset = 0;
  const discs = [];
  for (const [family, members] of families) {
    members.sort((a, b) => (degree.get(b.id) || 0) - (degree.get(a.id) || 0) || String(a.id).localeCompare(String(b.id), undefined, { numeric: true }));
    const radius = spacing * Math.sqrt(members.length) + spacing;
    const cx = offset + radius;
    members.forEach((node, index) => {
      if (members.length <= 12 && members.length > 1) {
        const angle = (2 * Math.PI * index) / members.length - Math.PI / 2;
        const ring = Math.max(spacing * 3, (members.length * spacing * 2.2) / (2 * Math.PI));
        places.set(node.id, { x: cx + ring * Math.cos(angle), y: ring * Math.sin(angle) });
      } else {
        const r = spacing * Math.sqrt(index);
        const angle = index * 2.399963;
        places.set(node.id, { x: cx + r * Math.cos(angle), y: r * Math.sin(angle) });
      }
    });
    discs.push({ family, cx, radius });
    offset += radius * 2 + spacing * 4;
  }
  return { places, discs };
}

export function graphView(graph, { onOpen } = {}) {
  const nodes = Array.isArray(graph.nodes) ? graph.nodes : [];
  const links = Array.isArray(graph.links) ? graph.links : [];
  const byId = new Map(nodes.map((node) => [String(node.id), node]));
  const pairs = pairLinks(links).filter((pair) => byId.has(pair.source) && byId.has(pair.target));
  const degree = new Map();
  for (const pair of pairs) {
    degree.set(pair.source, (degree.get(pair.source) || 0) + 1);
    degree.set(pair.target, (degree.get(pair.target) || 0) + 1);
  }
  const { places } = layout(nodes.map((node) => ({ ...node, id: String(node.id) })), degree);
  const classes = new Map([...SNR_CLASSES, UNMEASURED].map((entry) => [entry.name, []]));
  for (const pair of pairs) classes.get(snrClass(pair.link).name).push(pair);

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

  const toScreen = (place) => ({ x: place.x * view.scale + view.x, y: place.y * view.scale + view.y });

  function fit() {
    if (!width || !height) return;
    let minX = Infinity; let minY = Infinity; let maxX = -Infinity; let maxY = -Infinity;
    for (const place of places.values()) {
      minX = Math.min(minX, place.x); maxX = Math.max(maxX, place.x);
      minY = Math.min(minY, place.y); maxY = Math.max(maxY, place.y);
    }
    if (!Number.isFinite(minX)) { minX = 0; maxX = 0; minY = 0; maxY = 0; }
    const margin = 60;
    view.scale = Math.min(3, (width - margin * 2) / Math.max(1, maxX - minX), (height - margin * 2) / Math.max(1, maxY - minY));
    view.x = width / 2 - ((minX + maxX) / 2) * view.scale;
    view.y = height / 2 - ((minY + maxY) / 2) * view.scale;
    fitted = true;
    draw();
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
    const ratio = window.devicePixelRatio || 1;
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    // Lines: one path per SNR class; thin and light when there are many.
    const many = pairs.length > 2000;
    context.lineWidth = many ? 0.5 : 1.6;
    context.globalAlpha = many ? 0.25 : 0.85;
    for (const [name, members] of classes) {
      if (members.length === 0) continue;
      context.strokeStyle = name === 'none' ? UNMEASURED.color : SNR_CLASSES.find((entry) => entry.name === name).color;
      context.beginPath();
      for (const pair of members) {
        const from = toScreen(places.get(pair.source));
        const to = toScreen(places.get(pair.target));
        context.moveTo(from.x, from.y);
        context.lineTo(to.x, to.y);
      }
      context.stroke();
    }
    context.globalAlpha = 1;
    // Link labels where the line is long enough on screen and few lines show.
    const taken = [];
    const free = (box) => {
      if (box.x < 0 || box.y < 0 || box.x + box.w > width || box.y + box.h > height) return false;
      if (taken.some((other) => box.x < other.x + other.w && other.x < box.x + box.w && box.y < other.y + other.h && other.y < box.y + box.h)) return false;
      taken.push(box);
      return true;
    };
    const radius = Math.max(2.5, Math.min(9, 5 * Math.sqrt(view.scale)));
    context.font = '12px system-ui, sans-serif';
    // Devices.
    for (const node of nodes) {
      const place = toScreen(places.get(String(node.id)));
      if (place.x < -20 || place.y < -20 || place.x > width + 20 || place.y > height + 20) continue;
      context.beginPath();
      context.arc(place.x, place.y, radius, 0, Math.PI * 2);
      context.fillStyle = node.status === 'Online' ? FAMILY_COLORS[boardFamily(node.board_type)] : '#c4ccd4';
      context.fill();
      context.lineWidth = 1;
      context.strokeStyle = '#123';
      context.stroke();
      taken.push({ x: place.x - radius, y: place.y - radius, w: radius * 2, h: radius * 2 });
    }
    context.fillStyle = '#1b2733';
    context.textAlign = 'left';
    context.textBaseline = 'middle';
    let labels = 0;
    for (const node of nodes) {
      const place = toScreen(places.get(String(node.id)));
      const text = `${node.name} (${node.nodeId})`;
      const w = context.measureText(text).width;
      if (free({ x: place.x + radius + 3, y: place.y - 8, w: w + 2, h: 16 })) {
        context.fillText(text, place.x + radius + 4, place.y);
        labels += 1;
      }
    }
    let linkLabels = 0;
    if (pairs.length <= 400) {
      context.fillStyle = '#3d4c5a';
      context.font = '11px system-ui, sans-serif';
      for (const pair of pairs) {
        const link = pair.link;
        if (!link.snr && !link.signal_strength) continue;
        const from = toScreen(places.get(pair.source));
        const to = toScreen(places.get(pair.target));
        const text = `SNR ${round(link.snr)} dB · ${round(link.signal_strength)} dBm`;
        const w = context.measureText(text).width;
        if (Math.hypot(to.x - from.x, to.y - from.y) < w + 2 * radius + 8) continue;
        const mx = (from.x + to.x) / 2;
        const my = (from.y + to.y) / 2;
        if (free({ x: mx - w / 2, y: my - 7, w, h: 14 })) {
          context.textAlign = 'center';
          context.fillText(text, mx, my);
          linkLabels += 1;
        }
      }
    }
    canvas.dataset.scale = view.scale.toFixed(4);
    canvas.dataset.labels = String(labels);
    canvas.dataset.linkLabels = String(linkLabels);
    canvas.dataset.drawn = String(Number(canvas.dataset.drawn || 0) + 1);
  }

  function nodeAt(x, y) {
    const radius = Math.max(8, 5 * Math.sqrt(view.scale) + 3);
    let best = null;
    let bestDistance = radius;
    for (const node of nodes) {
      const place = toScreen(places.get(String(node.id)));
      const distance = Math.hypot(place.x - x, place.y - y);
      if (distance <= bestDistance) { best = node; bestDistance = distance; }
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
    else draw();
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
    const place = places.get(String(id));
    if (!place) return null;
    const box = canvas.getBoundingClientRect();
    const screen = toScreen(place);
    return { x: box.left + screen.x, y: box.top + screen.y };
  };

  const counts = new Map([...classes].map(([name, members]) => [name, members.length]));
  const legend = h('div', { class: 'legend', 'data-box': 'legend' },
    [...SNR_CLASSES, UNMEASURED].map((entry) => h('span', { dataset: { class: entry.name } },
      h('span', { class: 'swatch', style: `background:${entry.color}` }), `${entry.label} (${counts.get(entry.name)})`)),
    Object.entries(FAMILY_COLORS).map(([family, color]) => h('span', {}, h('span', { class: 'dot', style: `background:${color}` }), `${family} board`)),
    h('span', {}, h('span', { class: 'dot', style: 'background:#c4ccd4' }), 'offline'));
  const controls = h('div', { class: 'row', 'data-box': 'graph-controls' },
    h('button', { type: 'button', class: 'secondary', 'aria-label': 'Zoom in', onclick: () => zoom(1.5) }, '+'),
    h('button', { type: 'button', class: 'secondary', 'aria-label': 'Zoom out', onclick: () => zoom(1 / 1.5) }, '−'),
    h('button', { type: 'button', class: 'secondary', onclick: fit }, 'Fit'));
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
