// The Wireless tab: the wireless settings as the server shows them and the
// commands that set band, bandwidth, building chain and hopping.
import { api } from '../../api.js';
import { action, busy, card, check, clear, field, fields, form, h, output, select, showDeviceReply, showQuiet } from '../../ui.js';

const BANDS = ['1.4G', '600M', '2.4G', '800M'];
const BANDWIDTHS = ['1.4M', '3M', '5M', '10M', '20M'];
const WIRELESS_FIELDS = {
  bandwidth: { label: 'Bandwidth' }, building_chain: { label: 'Building chain (100 kHz ranges)' },
  frequency_band: { label: 'Frequency bands' }, frequency_hopping: { label: 'Frequency hopping' },
  primary_frequency_band: { label: 'Primary cell bands' }, secondary_frequency_band: { label: 'Secondary cell bands' },
};

export function wirelessTab(base) {
  const readOut = output('wireless');
  const readBox = h('div', { 'data-box': 'wireless' });
  const bandOut = output('frequency-band');
  const widthOut = output('bandwidth');
  const chainOut = output('building-chain');
  const hopOut = output('frequency-hopping');
  const bandChecks = (name, legend) => h('fieldset', { class: 'row', dataset: { bands: name } }, h('legend', {}, legend),
    BANDS.map((band) => check(band, { name, value: band, dataset: { band } })));

  async function read() {
    clear(readBox, fields((await api('GET', `${base}/wireless`)).config, WIRELESS_FIELDS));
    showQuiet(readOut);
  }
  const checkedBands = (node, name) => [...node.querySelectorAll(`input[name="${name}"]:checked`)].map((input) => input.value);

  const bandForm = h('form', { id: 'frequency-band-form' },
    h('div', { class: 'row' }, select('Cell', 'type', ['primary', 'secondary'], 'primary')),
    bandChecks('bands', 'Bands of the chosen cell'),
    h('h3', {}, 'Carrier aggregation'),
    bandChecks('primary_bands', 'Primary cell bands'), bandChecks('secondary_bands', 'Secondary cell bands'),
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
      const reply = await api('POST', `${base}/wireless/frequency-band`, { body });
      showDeviceReply(bandOut, reply.message, reply.response);
    });
  });
  const say = (out) => async (reply) => showDeviceReply(out, reply.message, reply.response);

  return h('div', {},
    card('Current wireless settings', 'wireless', action('Read', readOut, 'Loading…', read, { class: 'secondary' }), readOut, readBox),
    card('Frequency band', 'frequency-band', bandForm, bandOut),
    card('Bandwidth', 'bandwidth',
      form({ id: 'bandwidth-form' }, [select('Bandwidth', 'bandwidth', BANDWIDTHS, '20M')], 'Set bandwidth', widthOut, 'Sending to the device…',
        async (values) => say(widthOut)(await api('POST', `${base}/wireless/bandwidth`, { body: values }))),
      widthOut),
    card('Building chain', 'building-chain',
      form({ id: 'building-chain-form' }, [field('Frequency ranges (100 kHz units, e.g. 5660-5700)', { name: 'frequencyPoint', size: 30 })],
        'Set building chain', chainOut, 'Sending to the device…',
        async (values) => say(chainOut)(await api('POST', `${base}/wireless/building-chain`, { body: values }))),
      chainOut),
    card('Frequency hopping', 'frequency-hopping',
      form({ id: 'frequency-hopping-form' }, [check('Enabled', { name: 'enabled' })], 'Apply', hopOut, 'Sending to the device…',
        async (values) => say(hopOut)(await api('POST', `${base}/wireless/frequency-hopping`, { body: { enabled: values.enabled } }))),
      hopOut));
}
