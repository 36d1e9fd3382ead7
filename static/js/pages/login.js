// Log-in and registration: the page shown without a login, and the dialog
// shown over a page when the server stops accepting the login.
import { api, setToken } from '../api.js';
import { withEnglish } from '../server_texts.js';
import { clear, field, form, h, output, showError, showWarn } from '../ui.js';

const credentials = (autocomplete) => [
  field('User name', { name: 'username', autocomplete: 'username', required: true }),
  field('Password', { name: 'password', type: 'password', autocomplete, required: true }),
];

function loginForm(out, done) {
  return form({ id: 'login-form' }, credentials('current-password'), 'Log in', out, 'Logging in…', async (values) => {
    const reply = await api('POST', '/api/auth/login', { body: values });
    setToken(reply.token);
    done();
  });
}

export function renderLogin(view, notice, done) {
  const loginOut = output('login');
  const registerOut = output('register');
  if (notice) showError(loginOut, { message: notice });
  clear(view,
    h('div', { class: 'login-box' },
      h('h1', {}, 'Velmora device console'),
      h('section', { class: 'card', 'data-section': 'login' }, h('h2', {}, 'Log in'), loginForm(loginOut, done), loginOut),
      h('section', { class: 'card', 'data-section': 'register' }, h('h2', {}, 'Register'),
        form({ id: 'register-form' }, credentials('new-password'), 'Register', registerOut, 'Registering…', async (values) => {
          const reply = await api('POST', '/api/auth/register', { body: values });
          setToken(reply.token);
          done();
        }),
        registerOut)));
}

// A modal log-in over the page shown, which stays as it is underneath with
// everything entered on it. Resolves once the operator has logged in again.
export function loginDialog(serverText) {
  return new Promise((resolve) => {
    const out = output('relogin');
    const dialog = h('dialog', { 'data-section': 'relogin', 'aria-labelledby': 'relogin-title' },
      h('h2', { id: 'relogin-title' }, 'Your login has expired'),
      h('p', { 'data-box': 'relogin-reason' },
        `The server no longer accepts your login (it answered "${withEnglish(serverText)}"). Log in again to go on: this page and everything entered on it stay as they are, and what you asked for last is done once you are logged in.`),
      loginForm(out, () => {
        dialog.close();
        dialog.remove();
        resolve();
      }),
      out);
    // Escape would leave the page under a login that no longer works.
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      showWarn(out, 'Log in to go on; the page stays as it is underneath.');
    });
    document.body.append(dialog);
    dialog.showModal();
  });
}
