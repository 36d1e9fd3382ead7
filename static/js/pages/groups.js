// Device groups: list with member counts, creation, change, members, group graph.
import { api } from '../api.js';
import { action, card, clear, field, form, h, idOf, list, output, showError, showOk, table } from '../ui.js';

export function renderGroups(view) {
  const listBox = h('div', { 'data-box': 'groups' });
  const listOut = output('groups');
  const createOut = output('create-group');
  const detailBox = h('div', { 'data-box': 'group' });

  async function loadList() {
    try {
      const groups = list(await api('GET', '/api/groups/with-device-count'), 'groups');
      clear(listBox, table([
        [(g) => String(idOf(g.group)), 'ID'], [(g) => g.group.group_id, 'Group ID'], [(g) => g.group.name, 'Name'],
        [(g) => g.group.description, 'Description'], ['device_count', 'Devices'],
      ], groups, (g) => [
        action('Open', listOut, '', () => openGroup(idOf(g.group)), { class: 'secondary' }),
        h('a', { href: `#/topology/group/${idOf(g.group)}` }, 'Graph'),
      ]));
      listOut.textContent = '';
    } catch (failure) {
      if (failure.status === 404) {
        clear(listBox, h('p', { class: 'muted' }, failure.message));
        return;
      }
      showError(listOut, failure);
    }
  }

  async function openGroup(id) {
    const out = output('group');
    const membersBox = h('div', { 'data-box': 'members' });
    const available = h('select', { name: 'device_id', 'aria-label': 'Device to add' });
    let group;
    try {
      group = (await api('GET', `/api/groups/${id}`)).group;
    } catch (failure) {
      clear(detailBox, out);
      showError(out, failure);
      return;
    }
    async function loadMembers() {
      try {
        const reply = await api('GET', `/api/groups/${id}/members`);
        const members = Array.isArray(reply.members) ? reply.members : [];
        clear(membersBox, members.length === 0 ? h('p', { class: 'muted' }, 'No members.') : table(
          [['device_id', 'Device'], [(m) => m.device_name ?? m.name ?? (m.device && m.device.name) ?? '', 'Name'], ['created_at', 'Added']], members,
          (member) => action('Remove', out, 'Removing…', async () => {
            showOk(out, (await api('DELETE', `/api/groups/${id}/members/${member.device_id}`)).message);
            await Promise.all([loadMembers(), loadList()]);
          }, { class: 'danger' })));
        const devices = list(await api('GET', `/api/groups/${id}/available-devices`), 'devices');
        clear(available, devices.map((d) => h('option', { value: String(idOf(d)) }, `${d.name} (${d.node_id})`)));
      } catch (failure) {
        showError(out, failure);
      }
    }
    clear(detailBox, card(`Group ${group.name}`, 'group',
      form({ id: 'edit-group-form' }, [field('Name', { name: 'name', value: group.name }), field('Description', { name: 'description', value: group.description })],
        'Save', out, 'Saving…', async (values) => {
          showOk(out, (await api('PUT', `/api/groups/${id}`, { body: values })).message);
          await loadList();
        }),
      h('h3', {}, 'Members'), membersBox,
      h('div', { class: 'row' }, h('label', {}, 'Device', available),
        action('Add to group', out, 'Adding…', async () => {
          if (!available.value) throw new Error('No device left to add');
          showOk(out, (await api('POST', `/api/groups/${id}/members`, { body: { device_id: Number(available.value) } })).message);
          await Promise.all([loadMembers(), loadList()]);
        }),
        h('a', { href: `#/topology/group/${id}` }, 'Topology of this group'),
        action('Delete group', out, 'Deleting…', async () => {
          if (!window.confirm(`Delete group ${group.name}?`)) return;
          showOk(listOut, (await api('DELETE', `/api/groups/${id}`)).message);
          clear(detailBox);
          await loadList();
        }, { class: 'danger' })),
      out));
    await loadMembers();
  }

  clear(view, h('h1', {}, 'Groups'),
    card('Groups', 'groups', listBox, listOut),
    detailBox,
    card('New group', 'create-group',
      form({ id: 'create-group-form' }, [
        field('Group ID', { name: 'group_id', required: true }), field('Name', { name: 'name', required: true }),
        field('Description', { name: 'description' }),
      ], 'Create group', createOut, 'Creating…', async (values, node) => {
        const reply = await api('POST', '/api/groups', { body: values });
        showOk(createOut, reply.message);
        node.reset();
        await loadList();
        await openGroup(idOf(reply.group));
      }),
      createOut));
  loadList();
}
