// The operator console: a hash router over the pages in pages/.
import { api, setToken, setUnauthorizedHandler, token } from './api.js';
import { h, leavePage } from './ui.js';
import { renderDashboard } from './pages/dashboard.js';
import { renderLogin } from './pages/login.js';
import { renderDevices } from './pages/devices.js';
import { renderDevice } from './pages/device.js';
import { renderTopology } from './pages/topology.js';
import { renderMonitoring } from './pages/monitoring.js';
import { renderAlarms } from './pages/alarms.js';
import { renderNodes } from './pages/nodes.js';
import { renderGroups } from './pages/groups.js';
import { renderFpga } from './pages/fpga.js';
import { renderProfile } from './pages/profile.js';

const view = document.getElementById('view');
const top = document.getElementById('top');
const who = document.getElementById('who');
let loginNotice = '';

const routes = [
  [/^#\/dashboard$/, () => renderDashboard(view)],
  [/^#\/devices\/(\d+)$/, (m) => renderDevice(view, Number(m[1]))],
  [/^#\/devices$/, () => renderDevices(view)],
  [/^#\/topology\/group\/(\d+)$/, (m) => renderTopology(view, Number(m[1]))],
  [/^#\/topology$/, () => renderTopology(view, null)],
  [/^#\/monitoring$/, () => renderMonitoring(view)],
  [/^#\/alarms$/, () => renderAlarms(view)],
  [/^#\/nodes$/, () => renderNodes(view)],
  [/^#\/groups$/, () => renderGroups(view)],
  [/^#\/fpga$/, () => renderFpga(view)],
  [/^#\/profile$/, () => renderProfile(view)],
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
  leavePage();
  const hash = location.hash || '';
  if (!token() || hash === '#/login') {
    top.hidden = true;
    who.textContent = '';
    renderLogin(view, loginNotice, () => {
      loginNotice = '';
      refreshUser();
      location.hash = '#/dashboard';
    });
    return;
  }
  top.hidden = false;
  if (!who.textContent) refreshUser();
  for (const link of document.querySelectorAll('#nav a')) {
    link.classList.toggle('active', hash.startsWith(link.getAttribute('href')));
  }
  for (const [pattern, render] of routes) {
    const match = hash.match(pattern);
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
