// The operator console: a hash router over the pages in pages/. A page's
// module is fetched when it is first opened, so the first page shown waits
// only for the modules it uses.
import { api, setToken, setUnauthorizedHandler, token } from './api.js';
import { h, leavePage } from './ui.js';

const view = document.getElementById('view');
const top = document.getElementById('top');
const who = document.getElementById('who');
let loginNotice = '';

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

const routes = [
  [/^#\/dashboard$/, () => page(() => import('./pages/dashboard.js'), (m) => m.renderDashboard(view))],
  [/^#\/devices\/(\d+)$/, (match) => page(() => import('./pages/device.js'), (m) => m.renderDevice(view, Number(match[1])))],
  [/^#\/devices$/, () => page(() => import('./pages/devices.js'), (m) => m.renderDevices(view))],
  [/^#\/topology\/group\/(\d+)$/, (match) => page(() => import('./pages/topology.js'), (m) => m.renderTopology(view, Number(match[1])))],
  [/^#\/topology$/, () => page(() => import('./pages/topology.js'), (m) => m.renderTopology(view, null))],
  [/^#\/monitoring$/, () => page(() => import('./pages/monitoring.js'), (m) => m.renderMonitoring(view))],
  [/^#\/alarms$/, () => page(() => import('./pages/alarms.js'), (m) => m.renderAlarms(view))],
  [/^#\/nodes$/, () => page(() => import('./pages/nodes.js'), (m) => m.renderNodes(view))],
  [/^#\/groups$/, () => page(() => import('./pages/groups.js'), (m) => m.renderGroups(view))],
  [/^#\/fpga$/, () => page(() => import('./pages/fpga.js'), (m) => m.renderFpga(view))],
  [/^#\/profile$/, () => page(() => import('./pages/profile.js'), (m) => m.renderProfile(view))],
];

setUnauthorizedHandler((message) => {
  // Several calls may be refused at once; the first text is the one shown.
  if (!loginNotice) loginNotice = message;
  if (location.hash !== '#/login') location.hash = '#/login';
  else show();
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
    page(() => import('./pages/login.js'), (m) => m.renderLogin(view, loginNotice, () => {
      loginNotice = '';
      refreshUser();
      location.hash = '#/dashboard';
    }));
    return;
  }
  top.hidden = false;
  if (!who.textContent) refreshUser();
  for (const link of document.querySelectorAll('#nav a')) {
    link.classList.toggle('active', hash.startsWith(link.getAttribute('href')));
  }
  // A page may keep its view in the address after a "?" (the device list does).
  const path = hash.split('?')[0];
  for (const [pattern, render] of routes) {
    const match = path.match(pattern);
    if (match) {
      render(match);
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
