// Device groups: list with member counts, creation, change, members page by
// page, members added by search, group graph.
import { api } from '../api.js';
import { deviceFinder } from '../finder.js';
import { withEnglish, english } from '../server_texts.js';
import { action, card, clear, field, form, h, idOf, list, output, pager, showError, showOk, table } from '../ui.js';

const MEMBERS_PER_PAGE = 50;


function said(out, reply) {
  showOk(out, withEnglish(reply.message));
}

export function renderGroups(view) {
  const listBox = h('div', { 'data-box': 'groups' });
  const listOut = output('groups');
  const createOut = output('create-group');
  const detailBox = h('div', { 'data-box': 'group' });

  async function loadList() {
    try {
      const groups = list(await api('GET', '/api/groups/with-device-count'), 'groups');
      clear(listBox, table([
        [(g) => String(idOf(g.group)), 'ID'], [(g) => g.group.group_id, 'Group ID', { nowrap: true }], [(g) => g.group.name, 'Name'],
        [(g) => g.group.description, 'Description'], ['device_count', 'Devices'],
      ], groups, (g) => [
        action('Open', listOut, '', english(() => openGroup(idOf(g.group))), { class: 'secondary' }),
        h('a', { href: `#/topology/group/${idOf(g.group)}` }, 'Graph'),
      ]));
      listOut.textContent = '';
    } catch (failure) {
      if (failure.status === 404) {
        clear(listBox, h('p', { class: 'muted' }, failure.message));
        return;
      }
      showError(listOut, { message: withEnglish(failure.message) });
    }
  }

  async function openGroup(id) {
    const out = output('group');
    const membersBox = h('div', { 'data-box': 'members' });
    let members = [];
    let available = [];
    let page = 1;
    let group;
    try {
      group = (await api('GET', `/api/groups/${id}`)).group;
    } catch (failure) {
      clear(detailBox, out);
      showError(out, { message: withEnglish(failure.message) });
      return;
    }

    function showMembers() {
      if (members.length === 0) {
        clear(membersBox, h('p', { class: 'muted' }, 'No members.'));
        return;
      }
      const pages = Math.max(1, Math.ceil(members.length / MEMBERS_PER_PAGE));
      page = Math.min(Math.max(1, page), pages);
      const shown = members.slice((page - 1) * MEMBERS_PER_PAGE, page * MEMBERS_PER_PAGE);
      const go = (next) => { page = next; showMembers(); };
      clear(membersBox,
        pager('members', page, MEMBERS_PER_PAGE, members.length, go),
        table([
          [(m) => h('a', { href: `#/devices/${m.device_id}` }, (m.device && m.device.name) || `device ${m.device_id}`), 'Name'],
          [(m) => (m.device ? m.device.node_id : ''), 'Node ID', { nowrap: true }],
          [(m) => (m.device ? m.device.ip : ''), 'IP', { nowrap: true }],
          [(m) => (m.device ? m.device.board_type : ''), 'Board', { nowrap: true }],
          ['created_at', 'Added', { nowrap: true }],
        ], shown,
        (member) => action('Remove', out, 'Removing…', english(async () => {
          said(out, await api('DELETE', `/api/groups/${id}/members/${member.device_id}`));
          await Promise.all([loadMembers(), loadList()]);
        }), { class: 'danger', 'aria-label': `Remove ${(member.device && member.device.name) || member.device_id}` })),
        members.length > MEMBERS_PER_PAGE ? pager('members-bottom', page, MEMBERS_PER_PAGE, members.length, go) : null);
    }

    async function loadMembers() {
      try {
        const [reply, free] = await Promise.all([api('GET', `/api/groups/${id}/members`), api('GET', `/api/groups/${id}/available-devices`)]);
        members = Array.isArray(reply.members) ? reply.members : [];
        available = list(free, 'devices');
        showMembers();
        finder.refresh();
      } catch (failure) {
        showError(out, { message: withEnglish(failure.message) });
      }
    }

    const finder = deviceFinder({
      label: 'Find a device to add', name: 'member-search', verb: 'Add', devices: () => available, out, busyText: 'Adding…',
      pick: english(async (device) => {
        said(out, await api('POST', `/api/groups/${id}/members`, { body: { device_id: Number(idOf(device)) } }));
        await Promise.all([loadMembers(), loadList()]);
      }),
    });

    clear(detailBox, card(`Group ${group.name}`, 'group',
      form({ id: 'edit-group-form' }, [field('Name', { name: 'name', value: group.name }), field('Description', { name: 'description', value: group.description })],
        'Save', out, 'Saving…', english(async (values) => {
          said(out, await api('PUT', `/api/groups/${id}`, { body: values }));
          await loadList();
        })),
      h('h3', {}, 'Members'), membersBox,
      h('h3', {}, 'Add members'), finder.element,
      h('div', { class: 'row' },
        h('a', { href: `#/topology/group/${id}` }, 'Topology of this group'),
        action('Delete group', out, 'Deleting…', english(async () => {
          if (!window.confirm(`Delete group ${group.name}?`)) return;
          said(listOut, await api('DELETE', `/api/groups/${id}`));
          clear(detailBox);
          await loadList();
        }), { class: 'danger' })),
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
      ], 'Create group', createOut, 'Creating…', english(async (values, node) => {
        const reply = await api('POST', '/api/groups', { body: values });
        said(createOut, reply);
        node.reset();
        await loadList();
        await openGroup(idOf(reply.group));
      })),
      createOut));
  loadList();
}
