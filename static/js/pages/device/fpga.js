// The FPGA tab of an FPGA board: its settings, a file upload and the update.
import { api, upload } from '../../api.js';
import { action, busy, card, h, output, showDeviceReply, showOk } from '../../ui.js';

export function fpgaTab(base) {
  const configOut = output('fpga-config');
  const uploadOut = output('fpga-upload');
  const updateOut = output('fpga-update');
  const progress = h('progress', { max: 1, value: 0, hidden: true, 'data-box': 'upload-progress' });
  const fileInput = h('input', { type: 'file', name: 'file', required: true, 'aria-label': 'FPGA file' });
  const rows = h('div', { 'data-box': 'fpga-settings' });
  const addRow = (key = '', value = '') => {
    const row = h('div', { class: 'row', dataset: { setting: 'row' } },
      h('label', {}, 'Setting', h('input', { name: 'setting-key', value: key, autocomplete: 'off' })),
      h('label', {}, 'Value', h('input', { name: 'setting-value', value, autocomplete: 'off' })),
      h('button', { type: 'button', class: 'secondary', onclick: () => row.remove() }, 'Remove'));
    rows.append(row);
  };
  addRow();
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
      showDeviceReply(uploadOut, 'Uploaded; the board answered', String(reply.result ?? ''));
    });
  });
  return h('div', {},
    card('FPGA configuration', 'fpga-config',
      h('p', { class: 'muted' }, 'Settings sent to the board; a value that reads as a number or true/false is sent as one.'), rows,
      h('div', { class: 'row' },
        h('button', { type: 'button', class: 'secondary', onclick: () => addRow() }, 'Add setting'),
        action('Send configuration', configOut, 'Sending to the board…', async () => {
          const body = {};
          for (const row of rows.querySelectorAll('[data-setting=row]')) {
            const key = row.querySelector('[name=setting-key]').value.trim();
            const text = row.querySelector('[name=setting-value]').value.trim();
            if (!key) continue;
            body[key] = text === 'true' ? true : text === 'false' ? false : text !== '' && !Number.isNaN(Number(text)) ? Number(text) : text;
          }
          if (Object.keys(body).length === 0) throw new Error('Give at least one setting');
          showOk(configOut, (await api('POST', `${base}/fpga/config`, { body })).message);
        })),
      configOut),
    card('Upload an FPGA file', 'fpga-upload', h('div', { class: 'row' }, fileInput, uploadButton, progress), uploadOut),
    card('Start the update', 'fpga-update',
      action('Start FPGA update', updateOut, 'Waiting for the board…', async () => {
        const reply = await api('POST', `${base}/fpga/update`);
        showDeviceReply(updateOut, 'The board answered', String(reply.result ?? ''));
      }),
      updateOut));
}
