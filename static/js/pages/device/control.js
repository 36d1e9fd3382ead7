// The Control tab: reboot, the device's web login and its link key.
import { api } from '../../api.js';
import { action, card, field, form, h, output, showDeviceReply, showOk, showQuiet } from '../../ui.js';

export function controlTab(base) {
  const rebootOut = output('reboot');
  const loginOut = output('device-login');
  const keyOut = output('key');
  return h('div', {},
    card('Reboot', 'reboot',
      action('Reboot the device', rebootOut, 'Sending the reboot command…', async () => {
        if (!window.confirm('Reboot this device?')) {
          showQuiet(rebootOut, 'Not rebooted.');
          return;
        }
        const reply = await api('POST', `${base}/reboot`);
        showDeviceReply(rebootOut, reply.message, reply.response);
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
          showDeviceReply(keyOut, reply.message, reply.response);
        }),
      keyOut));
}
