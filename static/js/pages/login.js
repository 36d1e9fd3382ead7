// Log-in and registration.
import { api, setToken } from '../api.js';
import { clear, field, form, h, output, showError } from '../ui.js';

export function renderLogin(view, notice, done) {
  const loginOut = output('login');
  const registerOut = output('register');
  if (notice) showError(loginOut, { message: notice });

  const credentials = (autocomplete) => [
    field('User name', { name: 'username', autocomplete: 'username', required: true }),
    field('Password', { name: 'password', type: 'password', autocomplete, required: true }),
  ];
  const enter = (reply) => {
    setToken(reply.token);
    done();
  };
  clear(view,
    h('div', { class: 'login-box' },
      h('h1', {}, 'Velmora device console'),
      h('section', { class: 'card', 'data-section': 'login' }, h('h2', {}, 'Log in'),
        form({ id: 'login-form' }, credentials('current-password'), 'Log in', loginOut, 'Logging in…',
          async (values) => enter(await api('POST', '/api/auth/login', { body: values }))),
        loginOut),
      h('section', { class: 'card', 'data-section': 'register' }, h('h2', {}, 'Register'),
        form({ id: 'register-form' }, credentials('new-password'), 'Register', registerOut, 'Registering…',
          async (values) => enter(await api('POST', '/api/auth/register', { body: values }))),
        registerOut)));
}
