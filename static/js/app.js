// The operator console: a hash router over the pages in pages/. A page's
// module is fetched when it is first opened, so the first page shown waits
// only for the modules it uses.
import { api, setToken, setUnauthorizedHandler, token } from './api.js';
import { h, leavePage } from './ui.js';

const view = document.getElementById('view');
const top = document.getElementById('top');
const who = document.getElementById('who');

// Counts the pages shown, so that a page whose module arrives after the
// operator has moved on is not drawn over the next one.
let shown = 0;

// Shows a page once its module is loaded. The page left is cleared at once,
// so that nothing of it stays on the screen while the next one loads.
function page(load, render) {
  const turn = shown;
  view.replaceChildren();
  load().then((module) => {
    if (turn !== shown) return;
    try {
      render(module);
    } catch (failure) {
      // A fault of the page itself, reported as any uncaught one would be.
      reportError(failure);
    }
  }, (failure) => {
    if (turn === shown) view.replaceChildren(h('div', { class: 'output error', role: 'alert' }, `The page could not be loaded: ${failure.message}`));
  });
}

// Every page of the console. An entry with `menu` has a link in the menu,
// in this order, to `href` (its pattern without parameters).
const routes = [
  { pattern: /^#\/dashboard$/, menu: 'Dashboard', href: '#/dashboard', load: () => import('./pages/dashboard.js'), render: (m) => m.renderDashboard(view) },
  { pattern: /^#\/devices\/(\d+)$/, load: () => import('./pages/device.js'), render: (m, match) => m.renderDevice(view, Number(match[1])) },
  { pattern: /^#\/devices$/, menu: 'Devices', href: '#/devices', load: () => import('./pages/devices.js'), render: (m) => m.renderDevices(view) },
  { pattern: /^#\/topology\/group\/(\d+)$/, load: () => import('./pages/topology.js'), render: (m, match) => m.renderTopology(view, Number(match[1])) },
  { pattern: /^#\/topology$/, menu: 'Topology', href: '#/topology', load: () => import('./pages/topology.js'), render: (m) => m.renderTopology(view, null) },
  { pattern: /^#\/monitoring$/, menu: 'Monitoring', href: '#/monitoring', load: () => import('./pages/monitoring.js'), render: (m) => m.renderMonitoring(view) },
  { pattern: /^#\/alarms$/, menu: 'Alarms', href: '#/alarms', load: () => import('./pages/alarms.js'), render: (m) => m.renderAlarms(view) },
  { pattern: /^#\/nodes$/, menu: 'Nodes', href: '#/nodes', load: () => import('./pages/nodes.js'), render: (m) => m.renderNodes(view) },
  { pattern: /^#\/groups$/, menu: 'Groups', href: '#/groups', load: () => import('./pages/groups.js'), render: (m) => m.renderGroups(view) },
  { pattern: /^#\/fpga$/, menu: 'FPGA', href: '#/fpga', load: () => import('./pages/fpga.js'), render: (m) => m.renderFpga(view) },
  { pattern: /^#\/profile$/, menu: 'Profile', href: '#/profile', load: () => import('./pages/profile.js'), render: (m) => m.renderProfile(view) },
];

const nav = document.getElementById('nav');
nav.replaceChildren(...routes.filter((route) => route.menu).map((route) => h('a', { href: route.href }, route.menu)));

// Where the operator goes after logging in: the page asked for, or the dashboard.
function landing(hash) {
  return !hash || hash === '#/login' ? '#/dashboard' : hash;
}

// A refused login opens a log-in dialog over the page, which stays with all
// it holds; every call refused meanwhile waits for that one dialog.
let relogin = null;
setUnauthorizedHandler((message) => {
  if (!relogin) {
    relogin = import('./pages/login.js').then((m) => m.loginDialog(message)).finally(() => {
      relogin = null;
      who.textContent = '';
      refreshUser();
    });
  }
  return relogin;
});

async function refreshUser() {
  try {
    const reply = await api('GET', '/api/auth/validate');
    who.textContent = reply.user ? reply.user.username : '';
  } catch {
    who.textContent = '';
  }
}

function show() {
  shown += 1;
  leavePage();
  const hash = location.hash || '';
  if (!token() || hash === '#/login') {
    top.hidden = true;
    who.textContent = '';
    // Without a login the page asked for stays in the address, and is the one
    // shown once logged in.
    page(() => import('./pages/login.js'), (m) => m.renderLogin(view, '', () => {
      refreshUser();
      const next = landing(hash);
      if (location.hash === next) show();
      else location.hash = next;
    }));
    return;
  }
  top.hidden = false;
  if (!who.textContent) refreshUser();
  for (const link of nav.querySelectorAll('a')) {
    link.classList.toggle('active', hash.startsWith(link.getAttribute('href')));
  }
  // A page may keep its view in the address after a "?" (the device list does).
  const path = hash.split('?')[0];
  for (const route of routes) {
    const match = path.match(route.pattern);
    if (match) {
      page(route.load, (m) => route.render(m, match));
      return;
    }
  }
  location.replace('#/dashboard');
}

document.getElementById('logout').addEventListener('click', () => {
  setToken('');
  location.hash = '#/login';
});

window.addEventListener('hashchange', show);
window.addEventListener('unhandledrejection', (event) => {
  // A failure that escaped a page is shown to the operator, not lost.
  event.preventDefault();
  const message = event.reason && event.reason.message ? event.reason.message : String(event.reason);
  view.prepend(h('div', { class: 'output error', role: 'alert' }, message));
});
show();
