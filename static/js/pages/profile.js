// The user's own profile, avatar and password.
import { api, upload } from '../api.js';
import { busy, card, clear, field, form, h, output, fields, showError, showOk } from '../ui.js';

// The server keeps only the name of an avatar picture and serves no picture
// back, so the picture uploaded during this visit is kept here, in memory
// only, and shown while the profile still names it.
let uploaded = null;

// The last path element of a file name, as the server stores it.
function baseName(name) {
  return String(name || '').split(/[\\/]/).pop();
}

// Initials of the user, for an avatar the console has no picture of.
function initials(profile) {
  const words = String(profile.fullName || profile.username || '?').trim().split(/\s+/).filter(Boolean);
  return words.slice(0, 2).map((word) => word[0].toUpperCase()).join('') || '?';
}

function avatarView(profile) {
  const name = baseName(profile.avatar);
  if (uploaded && name && uploaded.name === name) {
    return h('figure', { class: 'avatar', 'data-box': 'avatar-picture' },
      h('img', { src: uploaded.url, alt: `Avatar of ${profile.username}`, width: 96, height: 96 }));
  }
  return h('figure', { class: 'avatar', 'data-box': 'avatar-picture' },
    h('div', { class: 'avatar-initials', role: 'img', 'aria-label': `Avatar of ${profile.username}` }, initials(profile)),
    h('figcaption', { class: 'muted' }, name
      ? 'The server keeps only the name of the picture, not the picture itself; upload it again to see it here.'
      : 'No avatar yet.'));
}

export function renderProfile(view) {
  const profileOut = output('profile');
  const profileBox = h('div', { 'data-box': 'profile' });
  const passwordOut = output('password');
  const avatarOut = output('avatar');
  const editBox = h('div');
  const avatarInput = h('input', { type: 'file', name: 'avatar', accept: 'image/*' });
  const avatarButton = h('button', { type: 'button' }, 'Upload avatar');

  function show(profile) {
    clear(profileBox, h('div', { class: 'profile-head' }, avatarView(profile),
      fields(profile, { username: { label: 'User name' }, fullName: { label: 'Full name' }, email: { label: 'E-mail' }, avatar: { hide: true } })));
    clear(editBox, form({ id: 'profile-form' }, [
      field('E-mail', { name: 'email', value: profile.email }), field('Full name', { name: 'fullName', value: profile.fullName }),
      field('Phone', { name: 'phone', value: profile.phone }),
    ], 'Save profile', profileOut, 'Saving…', async (values) => {
      show(await api('PUT', '/api/user/profile', { body: values }));
      showOk(profileOut, 'Profile saved');
    }));
  }
  avatarButton.addEventListener('click', () => busy(avatarButton, avatarOut, 'Uploading…', async () => {
    const file = avatarInput.files[0];
    if (!file) throw new Error('Choose a picture first');
    const profile = await upload('/api/user/avatar', 'avatar', file);
    if (uploaded) URL.revokeObjectURL(uploaded.url);
    uploaded = { name: baseName(profile.avatar), url: URL.createObjectURL(file) };
    show(profile);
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
