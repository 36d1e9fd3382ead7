// Setting forms: one labelled input per value, of the value's kind, with a
// mark that says where the value came from, and a record of what the
// operator changed since the form was filled.
import { h, humanize, isSecretName } from '../ui.js';

// Where a value shown in a form came from.
export const SOURCES = {
  device: { text: 'read from the device', title: 'Read from the device by a sync' },
  stored: { text: 'stored on the server, not read from the device', title: 'Stored on the server by a save; the device has not reported it' },
  default: { text: 'built-in default, not read from the device', title: 'The server\'s built-in value: nothing was read or stored' },
  unknown: { text: 'not shown by the server', title: 'The server does not show this value now' },
};

export function sourceMark(source) {
  const entry = SOURCES[source];
  if (!entry) return null;
  return h('span', { class: `default-mark source-${source}`, dataset: { mark: source }, title: entry.title }, entry.text);
}

// One setting as an input. `spec`: { key, label, unit, kind ('text',
// 'number', 'boolean', 'choice', 'list', 'secret'), choices, readOnly,
// value, source, blank (the input starts empty; `note` says why), note }.
// The input carries data-key and data-kind, and its first value in
// data-initial, so that changed() can tell what the operator touched.
export function settingInput(spec) {
  const { key, kind = 'text', readOnly = false } = spec;
  const label = spec.label || humanize(key);
  const shown = spec.blank || spec.value === undefined || spec.value === null ? '' : spec.value;
  const caption = h('span', {}, label, spec.unit ? ` (${spec.unit})` : '', readOnly ? h('span', { class: 'read-only-mark', dataset: { readOnly: '' } }, ' read-only') : null,
    sourceMark(spec.source));
  const data = readOnly ? { key, kind, fixed: 'yes' } : { key, kind };
  let control;
  if (kind === 'boolean') {
    const text = shown === '' ? '' : String(shown === true || shown === 'true');
    control = h('select', { name: key, dataset: data, disabled: readOnly },
      text === '' ? h('option', { value: '', selected: true }, 'not known') : null,
      [['true', 'yes'], ['false', 'no']].map(([value, words]) => h('option', { value, selected: value === text }, words)));
  } else if (kind === 'choice') {
    const options = spec.choices.map((choice) => (Array.isArray(choice) ? choice : [choice, choice]));
    const text = String(shown);
    const known = options.some(([option]) => String(option) === text);
    control = h('select', { name: key, dataset: data, disabled: readOnly },
      known ? null : h('option', { value: text, selected: true }, text === '' ? 'not set' : text),
      options.map(([option, words]) => h('option', { value: String(option), selected: String(option) === text }, words)));
  } else {
    const secret = kind === 'secret' || isSecretName(key);
    const text = Array.isArray(shown) ? shown.join(', ') : String(shown);
    control = h('input', {
      name: key, dataset: data, autocomplete: secret ? 'new-password' : 'off', readonly: readOnly, value: text,
      type: secret ? 'password' : kind === 'number' ? 'number' : 'text', step: kind === 'number' ? 'any' : undefined,
      placeholder: spec.placeholder,
    });
    if (readOnly) control.setAttribute('aria-readonly', 'true');
    if (secret && text !== '') {
      const toggle = h('button', { type: 'button', class: 'secondary', 'data-free': true, 'aria-label': `Show ${label}` }, 'Show');
      toggle.addEventListener('click', () => {
        const hidden = control.type === 'password';
        control.type = hidden ? 'text' : 'password';
        toggle.textContent = hidden ? 'Hide' : 'Show';
      });
      control.dataset.initial = text;
      return h('label', { class: readOnly ? 'read-only' : null, dataset: { field: key } }, caption, h('span', { class: 'input-with-button' }, control, toggle),
        spec.note ? h('span', { class: 'muted', dataset: { note: key } }, spec.note) : null);
    }
  }
  control.dataset.initial = control.value;
  if (readOnly) control.setAttribute('aria-readonly', 'true');
  return h('label', { class: readOnly ? 'read-only' : null, dataset: { field: key } }, caption, control,
    spec.note ? h('span', { class: 'muted', dataset: { note: key } }, spec.note) : null);
}

// The value of one input in the kind the server expects.
export function inputValue(element) {
  const { kind } = element.dataset;
  const text = element.value;
  if (kind === 'boolean') return text === '' ? undefined : text === 'true';
  if (kind === 'number') return text.trim() === '' ? undefined : Number(text);
  if (kind === 'list') return text.split(',').map((item) => item.trim()).filter(Boolean);
  return text;
}

// The inputs of a form by key.
export function inputsOf(formNode) {
  return new Map([...formNode.querySelectorAll('[data-key]')].map((element) => [element.dataset.key, element]));
}

// The keys whose inputs differ from what the form was filled with.
export function changed(formNode) {
  return [...inputsOf(formNode)].filter(([, element]) => element.dataset.fixed !== 'yes' && element.value !== element.dataset.initial).map(([key]) => key);
}
