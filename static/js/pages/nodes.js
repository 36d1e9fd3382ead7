// Nodes: statistics, list, creation, change, status and deletion.
import { api } from '../api.js';
import { action, card, clear, field, form, h, idOf, list, output, fields, showError, showOk, table } from '../ui.js';

export function renderNodes(view) {
  const statsBox = h('div', { 'data-box': 'node-stats' });
  const statsOut = output('node-stats');
  const listBox = h('div', { 'data-box': 'nodes' });
  const listOut = output('nodes');
  const createOut = output('create-node');
  const editBox = h('div', { 'data-box': 'edit-node' });

  async function loadStats() {
    try {
      const [stats, overview] = await Promise.all([api('GET', '/api/nodes/stats'), api('GET', '/api/nodes/overview')]);
      clear(statsBox, h('div', { class: 'row' }, h('div', {}, h('h3', {}, 'Statistics'), fields(stats.stats)), h('div', {}, h('h3', {}, 'Overview'), fields(overview.overview))));
    } catch (failure) {
      showError(statsOut, failure);
    }
  }

  function editor(node) {
    const out = output('edit-node');
    return card(`Node ${node.node_id}`, 'edit-node',
      form({ id: 'edit-node-form' }, [
        field('Name', { name: 'name', value: node.name }), field('Type', { name: 'type', value: node.type }),
        field('IP address', { name: 'ip', value: node.ip }), field('Location', { name: 'location', value: node.location }),
        field('Description', { name: 'description', value: node.description }),
      ], 'Save', out, 'Saving…', async (values) => {
        showOk(out, (await api('PUT', `/api/nodes/${idOf(node)}`, { body: values })).message);
        await loadList();
      }),
      form({ id: 'node-status-form' }, [field('Status', { name: 'status', value: node.status, required: true })], 'Set status', out, 'Saving…', async (values) => {
        showOk(out, (await api('PUT', `/api/nodes/${idOf(node)}/status`, { body: values })).message);
        await Promise.all([loadList(), loadStats()]);
      }),
      out);
  }

  async function loadList() {
    try {
      const nodes = list(await api('GET', '/api/nodes'), 'nodes');
      clear(listBox, nodes.length === 0 ? h('p', { class: 'muted' }, 'No nodes yet.') : table(
        [[(n) => String(idOf(n)), 'ID'], ['node_id', 'Node ID'], ['name', 'Name'], ['type', 'Type'], ['ip', 'IP'], ['status', 'Status'], ['location', 'Location']],
        nodes, (node) => [
          action('Edit', listOut, '', async () => {
            const reply = await api('GET', `/api/nodes/${idOf(node)}`);
            clear(editBox, editor(reply.node));
          }, { class: 'secondary' }),
          action('Delete', listOut, 'Deleting…', async () => {
            if (!window.confirm(`Delete node ${node.node_id}?`)) return;
            showOk(listOut, (await api('DELETE', `/api/nodes/${idOf(node)}`)).message);
            clear(editBox);
            await Promise.all([loadList(), loadStats()]);
          }, { class: 'danger' }),
        ]));
    } catch (failure) {
      showError(listOut, failure);
    }
  }

  clear(view, h('h1', {}, 'Nodes'),
    card('Counts', 'node-stats', statsBox, statsOut),
    card('Nodes', 'nodes', listBox, listOut),
    editBox,
    card('Add a node', 'create-node',
      form({ id: 'create-node-form' }, [
        field('Node ID', { name: 'node_id', required: true }), field('Name', { name: 'name', required: true }),
        field('Type', { name: 'type', required: true }), field('IP address', { name: 'ip' }),
        field('Location', { name: 'location' }), field('Description', { name: 'description' }),
      ], 'Add node', createOut, 'Adding…', async (values, node) => {
        const reply = await api('POST', '/api/nodes', { body: values });
        showOk(createOut, reply.message);
        node.reset();
        await Promise.all([loadList(), loadStats()]);
      }),
      createOut));
  loadStats();
  loadList();
}
