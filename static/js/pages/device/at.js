// The AT console tab: a command by text or from the board's catalogue, and
// the transcript of what was sent and answered.
import { api } from '../../api.js';
import { busy, card, clear, field, form, h, isSecretName, output, select, showDeviceReply, showError, showQuiet, table } from '../../ui.js';

export function atTab(base) {
  const transcript = h('div', { class: 'console', 'data-box': 'transcript' });
  const rawOut = output('at');
  const namedOut = output('at-command');
  const catalogueOut = output('commands');
  const commandSelect = h('select', { name: 'commandName' });
  const paramsBox = h('div', { class: 'grid', 'data-box': 'params' });
  const describe = h('p', { class: 'muted', 'data-box': 'command-description' });
  const catalogueBox = h('div', { 'data-box': 'catalogue' }, h('p', { class: 'muted' }, 'Loading the catalogue…'));
  let catalogue = {};

  // Replies are shown as the device gave them, but a key the device reports is masked.
  const mask = (text) => String(text ?? '').replace(/(\^DAPI:\s*).*/g, '$1••••••••');
  const note = (kind, text) => {
    transcript.append(h('div', { class: kind }, mask(text)));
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
      showQuiet(catalogueOut, `${names.length} commands in the board's catalogue`);
      clear(catalogueBox, names.length ? table([['name', 'Name'], ['at', 'AT text'], ['description', 'What it does'], ['reply', 'Reply']],
        names.map((name) => ({ name, at: catalogue[name].at_command, description: catalogue[name].description, reply: catalogue[name].response_format })))
        : h('p', { class: 'muted' }, 'The catalogue is empty.'));
    } catch (failure) {
      showError(catalogueOut, failure);
      clear(catalogueBox, h('p', { class: 'error' }, failure.message));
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

  async function send(out, text, request) {
    note('sent', `> ${text}`);
    try {
      const reply = await request();
      const accepted = showDeviceReply(out, reply.message, mask(reply.response));
      note(accepted ? 'reply' : 'failed', reply.response);
    } catch (failure) {
      note('failed', failure.message);
      throw failure;
    }
  }

  const rawForm = form({ id: 'at-form' }, [field('AT command', { name: 'command', required: true, placeholder: 'AT^DGMR?', autocomplete: 'off', size: 30 })],
    'Send', rawOut, 'Waiting for the device…', (values) => send(rawOut, values.command, () => api('POST', `${base}/at`, { body: { command: values.command } })));

  const namedForm = h('form', { id: 'at-command-form' },
    h('div', { class: 'row' }, h('label', {}, 'Command', commandSelect)), describe, paramsBox,
    h('button', { type: 'submit' }, 'Send command'));
  namedForm.addEventListener('submit', (event) => {
    event.preventDefault();
    const button = namedForm.querySelector('button[type=submit]');
    busy(button, namedOut, 'Waiting for the device…', () => {
      const name = commandSelect.value;
      return send(namedOut, name, () => api('POST', `${base}/at/command`, { body: { commandName: name, params: namedParams() } }));
    });
  });

  return h('div', {},
    card('Replies', 'transcript', transcript),
    card('Command by text', 'at', rawForm, rawOut),
    card('Command from the catalogue', 'at-command', namedForm, namedOut, catalogueOut,
      h('details', { 'data-free': true }, h('summary', {}, 'Catalogue'), catalogueBox)));
}

// The answers of one category's commands as table rows.
