// One device: details, AT console, configuration, control, wireless, monitors, FPGA.
import { api, upload } from '../api.js';
import { CONFIG_CATEGORIES, SYNC_TYPES } from '../boards.js';
import {
  action, busy, card, cellText, check, clear, field, form, h, idOf, isSecretName, json, list, output, pairs,
  select, showError, showOk, table,
} from '../ui.js';
import { configEditor } from './config_editor.js';

const TABS = [
  ['overview', 'Overview'], ['at', 'AT console'], ['config', 'Configuration'], ['control', 'Control'],
  ['wireless', 'Wireless'], ['monitors', 'Monitors'], ['fpga', 'FPGA'],
];

export function renderDevice(view, id) {
  const base = `/api/devices/${id}`;
  const title = h('h1', {}, `Device ${id}`);
  const headOut = output('device');
  const tabBar = h('div', { class: 'tabs', role: 'tablist' });
  const body = h('div', { 'data-box': 'tab' });
  let device = null;

  async function loadDevice() {
    try {
      device = (await api('GET', base)).device;
      title.textContent = `${device.name} (${device.node_id})`;
      headOut.textContent = `${device.board_type} at ${device.ip || 'no address'}, status ${device.status}`;
      headOut.className = 'output';
    } catch (failure) {
      showError(headOut, failure);
    }
    return device;
  }

  const builders = {
    overview: () => overviewTab(base, () => device, loadDevice),
    at: () => atTab(base),
    config: () => configTab(id, base),
    control: () => controlTab(base),
    wireless: () => wirelessTab(base),
    monitors: () => monitorsTab(base),
    fpga: () => fpgaTab(base),
  };

  function open(name) {
    for (const button of tabBar.children) button.setAttribute('aria-selected', String(button.dataset.tab === name));
    clear(body, builders[name]());
  }

  clear(tabBar, TABS.map(([name, label]) => h('button', { type: 'button', role: 'tab', dataset: { tab: name }, onclick: () => open(name) }, label)));
  clear(view, h('p', {}, h('a', { href: '#/devices' }, '← All devices')), title, headOut, tabBar, body);
  loadDevice().then(() => open('overview'));
}

function overviewTab(base, current, reload) {
  const detailsBox = h('div', { 'data-box': 'details' });
  const editOut = output('edit');
  const statusOut = output('status');
  const checkOut = output('check-status');
  const logsOut = output('logs');
  const logsBox = h('div', { 'data-box': 'logs' });
  const healthOut = output('health');
  const healthBox = h('div', { 'data-box': 'health' });
  const device = current() || {};

  const showDetails = (d) => clear(detailsBox, d ? pairs(d) : null);
  showDetails(current());

  async function loadLogs() {
    try {
      clear(logsBox, table([['created_at', 'Time'], ['type', 'Type'], ['message', 'Message']], list(await api('GET', `${base}/logs`, { query: { limit: -1 } }), 'logs')));
    } catch (failure) {
      showError(logsOut, failure);
    }
  }
  loadLogs();

  return h('div', {},
    card('Details', 'details', detailsBox),
    card('Edit', 'edit',
      form({ id: 'edit-device' }, [
        field('Node ID', { name: 'node_id', value: device.node_id }),
        field('Name', { name: 'name', value: device.name }),
        field('Type', { name: 'type', value: device.type }),
        field('IP address', { name: 'ip', value: device.ip }),
        field('Location', { name: 'location', value: device.location }),
        field('Description', { name: 'description', value: device.description }),
      ], 'Save', editOut, 'Saving…', async (values) => {
        const reply = await api('PUT', base, { body: values });
        showOk(editOut, reply.message);
        showDetails(reply.device);
        await reload();
      }),
      editOut),
    card('Status', 'status',
      form({ id: 'set-status' }, [field('Status text', { name: 'status', value: device.status, required: true })],
        'Set status', statusOut, 'Saving…', async (values) => {
          showOk(statusOut, (await api('PUT', `${base}/status`, { body: values })).message);
          showDetails(await reload());
        }),
      statusOut,
      action('Check reachability now', checkOut, 'Pinging the device…', async () => {
        const reply = await api('GET', `${base}/check-status`);
        showOk(checkOut, `${reply.ip}: ${reply.status} (checked ${reply.last_seen})`);
        showDetails(await reload());
      }, { class: 'secondary' }),
      checkOut),
    card('Health information', 'health',
      action('Read health information', healthOut, 'Asking the device…', async () => {
        clear(healthBox, pairs(await api('GET', `${base}/health-info`)));
        healthOut.textContent = '';
      }, { class: 'secondary' }),
      healthOut, healthBox),
    card('Activity journal', 'logs', action('Refresh', logsOut, 'Loading…', loadLogs, { class: 'secondary' }), logsOut, logsBox));
}

function atTab(base) {
  const transcript = h('div', { class: 'console', 'data-box': 'transcript' });
  const rawOut = output('at');
  const namedOut = output('at-command');
  const catalogueOut = output('commands');
  const commandSelect = h('select', { name: 'commandName', 'aria-label': 'Command name' });
  const paramsBox = h('div', { class: 'grid', 'data-box': 'params' });
  const describe = h('p', { class: 'muted', 'data-box': 'command-description' });
  let catalogue = {};

  const note = (kind, text) => {
    transcript.append(h('div', { class: kind }, text));
    transcript.scrollTop = transcript.scrollHeight;
  };

  function showParams() {
    const entry = catalogue[commandSelect.value];
    clear(paramsBox);
    describe.textContent = entry ? `${entry.at_command}${entry.description ? ` — ${entry.description}` : ''}` : '';
    for (const parameter of (entry && entry.parameters) || []) {
      const name = parameter.Name;
      const hint = [parameter.Type, parameter.Values ? parameter.Values.join('|') : '', parameter.Range ? parameter.Range.join('..') : '', parameter.Optional ? 'optional' : '']
        .filter(Boolean).join(', ');
      const attrs = { name, dataset: { kind: parameter.Type || '' }, placeholder: hint, type: isSecretName(name) ? 'password' : 'text', autocomplete: 'off' };
      paramsBox.append(parameter.Values && parameter.Values.length
        ? select(`${name} (${hint})`, name, ['', ...parameter.Values.map(String)], '')
        : field(`${name} (${hint})`, attrs));
    }
  }
  commandSelect.addEventListener('change', showParams);

  async function loadCatalogue() {
    try {
      catalogue = (await api('GET', `${base}/commands`)).commands || {};
      const names = Object.keys(catalogue).sort();
      clear(commandSelect, names.map((name) => h('option', { value: name }, name)));
      showParams();
      catalogueOut.textContent = `${names.length} commands in the board's catalogue`;
      catalogueOut.className = 'output';
    } catch (failure) {
      showError(catalogueOut, failure);
    }
  }
  loadCatalogue();

  function namedParams() {
    const params = {};
    for (const input of paramsBox.querySelectorAll('input, select')) {
      if (input.value === '') continue;
      const kind = (input.dataset.kind || '').toLowerCase();
      const number = Number(input.value);
      params[input.name] = (kind.startsWith('int') || kind === 'number' || kind === 'float') && input.value.trim() !== '' && !Number.isNaN(number) ? number : input.value;
    }
    return params;
  }

  const rawForm = form({ id: 'at-form' }, [field('AT command', { name: 'command', required: true, placeholder: 'AT^DGMR?', autocomplete: 'off', size: 40 })],
    'Send', rawOut, 'Waiting for the device…', async (values) => {
      note('sent', `> ${values.command}`);
      try {
        const reply = await api('POST', `${base}/at`, { body: { command: values.command } });
        note('reply', reply.response);
        showOk(rawOut, reply.message);
      } catch (failure) {
        note('failed', failure.message);
        throw failure;
      }
    });

  const namedForm = h('form', { id: 'at-command-form' },
    h('div', { class: 'row' }, h('label', {}, 'Command', commandSelect)), describe, paramsBox,
    h('button', { type: 'submit' }, 'Send command'));
  namedForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const button = namedForm.querySelector('button[type=submit]');
    busy(button, namedOut, 'Waiting for the device…', async () => {
      const name = commandSelect.value;
      note('sent', `> ${name}`);
      try {
        const reply = await api('POST', `${base}/at/command`, { body: { commandName: name, params: namedParams() } });
        note('reply', reply.response);
        showOk(namedOut, reply.message);
      } catch (failure) {
        note('failed', failure.message);
        throw failure;
      }
    });
  });

  return h('div', {},
    card('Replies', 'transcript', transcript),
    card('Command by text', 'at', rawForm, rawOut),
    card('Command from the catalogue', 'at-command', namedForm, namedOut, catalogueOut,
      h('details', {}, h('summary', {}, 'Catalogue'), h('div', { 'data-box': 'catalogue' }))));
}

function configTab(id, base) {
  const syncOut = output('sync');
  const syncBox = h('div', { 'data-box': 'sync' });
  const categoryBar = h('div', { class: 'tabs', 'data-box': 'categories' });
  const editorBox = h('div', { 'data-box': 'category' });
  const overviewOut = output('config-overview');
  const overviewBox = h('div', { 'data-box': 'config-overview' });
  const typeSelect = select('Part', 'type', SYNC_TYPES, 'system');

  function summary(reply) {
    const result = reply.result || {};
    showOk(syncOut, `${reply.message} (${result.success_count}/${result.total_commands} commands answered)`);
    const rows = Object.entries(result.sync_results || {}).map(([name, entry]) => ({ name, ...(entry && typeof entry === 'object' ? entry : { value: entry }) }));
    clear(syncBox, rows.length ? table([['name', 'Command'], ['success', 'Answered'], [(r) => cellText(r.error ?? r.config ?? r.data ?? r.value ?? ''), 'Values or error']], rows) : null);
  }

  function openCategory(name) {
    for (const button of categoryBar.children) button.setAttribute('aria-selected', String(button.dataset.category === name));
    clear(editorBox, configEditor(base, name));
  }

  function showCategories(names) {
    clear(categoryBar, names.map((name) => h('button', { type: 'button', dataset: { category: name }, onclick: () => openCategory(name) }, name)));
  }
  showCategories(CONFIG_CATEGORIES);
  // Categories the server has templates for are offered too.
  api('GET', '/api/config/categories').then((names) => {
    if (Array.isArray(names)) showCategories([...new Set([...CONFIG_CATEGORIES, ...names])]);
  }).catch(() => {});

  return h('div', {},
    card('Read the configuration from the device', 'sync',
      h('div', { class: 'row' },
        action('Sync everything', syncOut, 'Reading every setting from the device…', async () => summary(await api('POST', `${base}/sync-config`))),
        typeSelect,
        action('Sync this part', syncOut, 'Reading from the device…', async () => {
          const type = typeSelect.querySelector('select').value;
          summary(await api('POST', `${base}/sync-config/${encodeURIComponent(type)}`));
        }, { class: 'secondary' })),
      syncOut, syncBox),
    card('Categories', 'categories', categoryBar, editorBox),
    card('All stored values', 'config-overview',
      action('Show', overviewOut, 'Loading…', async () => {
        clear(overviewBox, json(await api('GET', `${base}/config/overview`)));
        overviewOut.textContent = '';
      }, { class: 'secondary' }),
      overviewOut, overviewBox));
}

function controlTab(base) {
  const rebootOut = output('reboot');
  const loginOut = output('device-login');
  const keyOut = output('key');
  return h('div', {},
    card('Reboot', 'reboot',
      action('Reboot the device', rebootOut, 'Sending the reboot command…', async () => {
        if (!window.confirm('Reboot this device?')) return;
        const reply = await api('POST', `${base}/reboot`);
        showOk(rebootOut, `${reply.message}\n${reply.response || ''}`);
      }, { class: 'danger' }),
      rebootOut),
    card('Log in to the device', 'device-login',
      form({ id: 'device-login-form', autocomplete: 'off' }, [
        field('User name', { name: 'username', required: true, autocomplete: 'off' }),
        field('Password', { name: 'password', type: 'password', required: true, autocomplete: 'new-password' }),
      ], 'Log in', loginOut, 'Logging in to the device…', async (values, node) => {
        const reply = await api('POST', `${base}/login`, { body: values });
        node.reset();
        showOk(loginOut, reply.message);
      }),
      loginOut),
    card('Encryption key', 'key',
      h('p', { class: 'muted' }, 'Up to 64 hexadecimal digits. The key is sent to the device and never shown again.'),
      form({ id: 'key-form', autocomplete: 'off' }, [field('New key', { name: 'key', type: 'password', autocomplete: 'new-password' })],
        'Set key', keyOut, 'Sending the key…', async (values, node) => {
          const reply = await api('POST', `${base}/key`, { body: { key: values.key } });
          node.reset();
          showOk(keyOut, reply.message);
        }),
      keyOut));
}

const BANDS = ['1.4G', '600M', '2.4G', '800M'];
const BANDWIDTHS = ['1.4M', '3M', '5M', '10M', '20M'];

function wirelessTab(base) {
  const readOut = output('wireless');
  const readBox = h('div', { 'data-box': 'wireless' });
  const bandOut = output('frequency-band');
  const widthOut = output('bandwidth');
  const chainOut = output('building-chain');
  const hopOut = output('frequency-hopping');
  const bandChecks = (name) => h('div', { class: 'row' }, BANDS.map((band) => check(band, { name, value: band, dataset: { band } })));

  async function read() {
    clear(readBox, pairs((await api('GET', `${base}/wireless`)).config));
    readOut.textContent = '';
  }
  const checkedBands = (node, name) => [...node.querySelectorAll(`input[name="${name}"]:checked`)].map((input) => input.value);

  const bandForm = h('form', { id: 'frequency-band-form' },
    h('div', { class: 'row' }, select('Cell', 'type', ['primary', 'secondary'], 'primary')),
    h('h3', {}, 'Bands'), bandChecks('bands'),
    h('h3', {}, 'Carrier aggregation: primary and secondary cell'), bandChecks('primary_bands'), bandChecks('secondary_bands'),
    h('button', { type: 'submit' }, 'Set frequency band'));
  bandForm.addEventListener('submit', (event) => {
    event.preventDefault();
    busy(bandForm.querySelector('button[type=submit]'), bandOut, 'Sending to the device…', async () => {
      const body = {
        type: bandForm.querySelector('select[name=type]').value,
        bands: checkedBands(bandForm, 'bands'),
        primary_bands: checkedBands(bandForm, 'primary_bands'),
        secondary_bands: checkedBands(bandForm, 'secondary_bands'),
      };
      showOk(bandOut, (await api('POST', `${base}/wireless/frequency-band`, { body })).message);
    });
  });

  return h('div', {},
    card('Current wireless settings', 'wireless', action('Read', readOut, 'Loading…', read, { class: 'secondary' }), readOut, readBox),
    card('Frequency band', 'frequency-band', bandForm, bandOut),
    card('Bandwidth', 'bandwidth',
      form({ id: 'bandwidth-form' }, [select('Bandwidth', 'bandwidth', BANDWIDTHS, '20M')], 'Set bandwidth', widthOut, 'Sending to the device…',
        async (values) => showOk(widthOut, (await api('POST', `${base}/wireless/bandwidth`, { body: values })).message)),
      widthOut),
    card('Building chain', 'building-chain',
      form({ id: 'building-chain-form' }, [field('Frequency ranges (100 kHz units, e.g. 5660-5700)', { name: 'frequencyPoint', size: 40 })],
        'Set building chain', chainOut, 'Sending to the device…',
        async (values) => showOk(chainOut, (await api('POST', `${base}/wireless/building-chain`, { body: values })).message)),
      chainOut),
    card('Frequency hopping', 'frequency-hopping',
      form({ id: 'frequency-hopping-form' }, [check('Enabled', { name: 'enabled' })], 'Apply', hopOut, 'Sending to the device…',
        async (values) => showOk(hopOut, (await api('POST', `${base}/wireless/frequency-hopping`, { body: { enabled: values.enabled } })).message)),
      hopOut));
}

function monitorsTab(base) {
  const statusOut = output('status-monitoring');
  const drprOut = output('drpr');
  const drprBox = h('div', { 'data-box': 'drpr-messages' });
  const debugOut = output('debug-switch');
  const dataOut = output('monitor-data');
  const dataBox = h('div', { 'data-box': 'monitor-data' });
  const configOut = output('monitor-config');
  const configBox = h('div', { 'data-box': 'monitor-config' });
  const alertsOut = output('alerts');
  const alertsBox = h('div', { 'data-box': 'alerts' });

  async function loadAlerts(status) {
    const alerts = list(await api('GET', `${base}/alerts`, { query: { status } }), 'alerts');
    clear(alertsBox, alerts.length === 0 ? h('p', { class: 'muted' }, 'No alerts.') : table(
      [['id', 'ID'], ['type', 'Type'], ['level', 'Level'], ['message', 'Message'], ['status', 'Status'], ['created_at', 'Time']], alerts,
      (alert) => ['acknowledged', 'resolved'].map((next) => action(next, alertsOut, 'Saving…', async () => {
        showOk(alertsOut, (await api('PUT', `/api/alerts/${idOf(alert)}/status`, { body: { status: next } })).message);
        await loadAlerts(status);
      }, { class: 'secondary' }))));
    alertsOut.textContent = alertsOut.classList.contains('ok') ? alertsOut.textContent : '';
  }

  const intervalInput = h('input', { name: 'interval', type: 'number', min: 1, value: 5 });
  return h('div', {},
    card('Status polling (2.0 mesh boards)', 'status-monitoring',
      h('div', { class: 'row' },
        action('Start', statusOut, 'Starting…', async () => showOk(statusOut, (await api('POST', `${base}/status-monitoring/start`)).message)),
        action('Stop', statusOut, 'Stopping…', async () => showOk(statusOut, (await api('POST', `${base}/status-monitoring/stop`)).message), { class: 'secondary' }),
        action('State', statusOut, 'Asking…', async () => showOk(statusOut, (await api('GET', `${base}/status-monitoring/status`)).is_active ? 'Status polling is on' : 'Status polling is off'), { class: 'secondary' })),
      statusOut),
    card('DRPR radio reports', 'drpr',
      h('div', { class: 'row' },
        h('label', {}, 'Poll every (s)', intervalInput),
        action('Switch on', drprOut, 'Switching on…', async () => showOk(drprOut, (await api('POST', `${base}/debug/drpr`, { body: { enabled: true, interval: Number(intervalInput.value) || 0 } })).message)),
        action('Switch off', drprOut, 'Switching off…', async () => showOk(drprOut, (await api('POST', `${base}/debug/drpr`, { body: { enabled: false } })).message), { class: 'secondary' }),
        action('State', drprOut, 'Asking…', async () => showOk(drprOut, (await api('GET', `${base}/debug/drpr/status`)).is_active ? 'DRPR monitoring is on' : 'DRPR monitoring is off'), { class: 'secondary' }),
        action('Latest reports', drprOut, 'Loading…', async () => {
          const messages = list(await api('GET', `${base}/debug/drpr/messages`), 'messages');
          clear(drprBox, messages.length ? table(Object.keys(messages[0]).slice(0, 12).map((key) => [key, key]), messages) : h('p', { class: 'muted' }, 'No reports.'));
          drprOut.textContent = '';
        }, { class: 'secondary' })),
      drprOut, drprBox),
    card('Debug switch', 'debug-switch',
      h('div', { class: 'row' },
        action('Debug on', debugOut, 'Sending…', async () => { const r = await api('POST', `${base}/debug/switch`, { body: { enabled: true } }); showOk(debugOut, `${r.message}\n${r.result || ''}`); }),
        action('Debug off', debugOut, 'Sending…', async () => { const r = await api('POST', `${base}/debug/switch`, { body: { enabled: false } }); showOk(debugOut, `${r.message}\n${r.result || ''}`); }, { class: 'secondary' })),
      debugOut),
    card('Monitor samples (last day)', 'monitor-data',
      action('Load', dataOut, 'Loading…', async () => {
        const samples = list(await api('GET', `${base}/monitor`), 'data');
        clear(dataBox, samples.length ? table(Object.keys(samples[0]).filter((k) => typeof samples[0][k] !== 'object').slice(0, 12).map((k) => [k, k]), samples) : h('p', { class: 'muted' }, 'No samples.'));
        dataOut.textContent = '';
      }, { class: 'secondary' }),
      dataOut, dataBox),
    card('Monitor settings', 'monitor-config',
      action('Load', configOut, 'Loading…', async () => {
        const config = await api('GET', `${base}/monitor/config`);
        const area = h('textarea', { name: 'config', rows: 10, cols: 60 }, JSON.stringify(config, null, 2));
        clear(configBox, area, action('Save', configOut, 'Saving…', async () => {
          let body;
          try { body = JSON.parse(area.value); } catch (failure) { throw new Error(`Not valid JSON: ${failure.message}`); }
          area.value = JSON.stringify(await api('PUT', `${base}/monitor/config`, { body }), null, 2);
          showOk(configOut, 'Monitor settings saved');
        }));
        configOut.textContent = '';
      }, { class: 'secondary' }),
      configOut, configBox),
    card('Alerts', 'alerts',
      h('div', { class: 'row' },
        action('All alerts', alertsOut, 'Loading…', () => loadAlerts(''), { class: 'secondary' }),
        action('Active alerts', alertsOut, 'Loading…', () => loadAlerts('active'), { class: 'secondary' })),
      alertsOut, alertsBox));
}

function fpgaTab(base) {
  const configOut = output('fpga-config');
  const uploadOut = output('fpga-upload');
  const updateOut = output('fpga-update');
  const progress = h('progress', { max: 1, value: 0, hidden: true, 'data-box': 'upload-progress' });
  const fileInput = h('input', { type: 'file', name: 'file', required: true });
  const configArea = h('textarea', { name: 'config', rows: 6, cols: 60, placeholder: '{"frequency": 1400}' });
  const uploadButton = h('button', { type: 'button' }, 'Upload');
  uploadButton.addEventListener('click', () => {
    busy(uploadButton, uploadOut, 'Uploading…', async () => {
      const file = fileInput.files[0];
      if (!file) throw new Error('Choose a file first');
      progress.hidden = false;
      progress.value = 0;
      const reply = await upload(`${base}/fpga/upload`, 'file', file, (fraction) => {
        progress.value = fraction;
        uploadOut.textContent = `Uploading… ${Math.round(fraction * 100)}%`;
      });
      progress.value = 1;
      showOk(uploadOut, `Uploaded: ${cellText(reply.result)}`);
    });
  });
  return h('div', {},
    card('FPGA configuration', 'fpga-config', h('p', { class: 'muted' }, 'A JSON object sent to the board as it stands.'), configArea,
      h('div', {}, action('Send configuration', configOut, 'Sending to the board…', async () => {
        let body;
        try { body = JSON.parse(configArea.value || '{}'); } catch (failure) { throw new Error(`Not valid JSON: ${failure.message}`); }
        showOk(configOut, (await api('POST', `${base}/fpga/config`, { body })).message);
      })),
      configOut),
    card('Upload an FPGA file', 'fpga-upload', h('div', { class: 'row' }, fileInput, uploadButton, progress), uploadOut),
    card('Start the update', 'fpga-update',
      action('Start FPGA update', updateOut, 'Waiting for the board…', async () => showOk(updateOut, `Board answered: ${cellText((await api('POST', `${base}/fpga/update`)).result)}`)),
      updateOut));
}
