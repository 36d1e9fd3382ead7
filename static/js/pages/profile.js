// The user's own profile and password.
import { api, upload } from '../api.js';
import { busy, card, clear, field, form, h, output, fields, showError, showOk } from '../ui.js';

export function renderProfile(view) {
  const profileOut = output('profile');
  const profileBox = h('div', { 'data-box': 'profile' });
  const passwordOut = output('password');
  const avatarOut = output('avatar');
  const editBox = h('div');
  const avatarInput = h('input', { type: 'file', name: 'avatar', accept: 'image/*' });
  const avatarButton = h('button', { type: 'button' }, 'Upload avatar');

  function show(profile) {
    clear(profileBox, fields(profile, { username: { label: 'User name' }, fullName: { label: 'Full name' }, email: { label: 'E-mail' }, avatar: { label: 'Avatar file' } }));
    clear(editBox, form({ id: 'profile-form' }, [
      field('E-mail', { name: 'email', value: profile.email }), field('Full name', { name: 'fullName', value: profile.fullName }),
      field('Phone', { name: 'phone', value: profile.phone }),
    ], 'Save profile', profileOut, 'Saving…', async (values) => {
      show(await api('PUT', '/api/user/profile', { body: values }));
      showOk(profileOut, 'Profile saved');
    }));
  }
  avatarButton.addEventListener('click', () => busy(avatarButton, avatarOut, 'Uploading…', async () => {
    if (!avatarInput.files[0]) throw new Error('Choose a picture first');
    show(await upload('/api/user/avatar', 'avatar', avatarInput.files[0]));
    showOk(avatarOut, 'Avatar saved');
  }));

  clear(view, h('h1', {}, 'Profile'),
    card('Profile', 'profile', profileBox, editBox, profileOut),
    card('Avatar', 'avatar', h('div', { class: 'row' }, avatarInput, avatarButton), avatarOut),
    card('Change password', 'password',
      form({ id: 'password-form', autocomplete: 'off' }, [
        field('Current password', { name: 'currentPassword', type: 'password', required: true, autocomplete: 'current-password' }),
        field('New password', { name: 'newPassword', type: 'password', required: true, autocomplete: 'new-password' }),
      ], 'Change password', passwordOut, 'Saving…', async (values, node) => {
        const reply = await api('POST', '/api/user/change-password', { body: values });
        node.reset();
        showOk(passwordOut, reply.message);
      }),
      passwordOut));
  api('GET', '/api/user/profile').then(show).catch((failure) => showError(profileOut, failure));
}
