// A list of many records as the device list shows the fleet: a search, pages
// of rows with a pager above and below, and a count of what matches. Only
// the rows of the page shown are drawn, so ten thousand records stay a few
// hundred elements.
import { RecordIndex } from './record_index.js';
import { clear, h, pager, table } from '../ui.js';

const PAGE_SIZES = [25, 50, 100];

// `name`: the list's data-pager and data-box names; `columns`: as table()
// takes them; `text(record)`: what a search looks in (lower case);
// `placeholder`: what the search box says it looks in; `noun`: [one, many]
// for the counts; `onRows(records, box)`: called with the rows drawn, for
// work done per row shown (values read per device).
export function recordList({ name, columns, text, placeholder, noun, sortKey = 'name', key, onRows, empty }) {
  let index = new RecordIndex([], { key, text });
  let page = 1;
  let size = 50;
  let needle = '';
  let shown = [];
  const search = h('input', { type: 'search', name: `${name}-search`, placeholder, autocomplete: 'off' });
  const sizeSelect = h('select', { name: `${name}-page-size` }, PAGE_SIZES.map((value) => h('option', { value: String(value), selected: value === size }, `${value} a page`)));
  const count = h('p', { class: 'muted', 'data-box': `${name}-count` });
  const pagerTop = h('div');
  const pagerBottom = h('div');
  const rowsBox = h('div', { 'data-box': `${name}-rows` });
  const [one, many] = noun;

  function draw() {
    const pages = Math.max(1, Math.ceil(shown.length / size));
    page = Math.min(Math.max(1, page), pages);
    const start = (page - 1) * size;
    const rows = shown.slice(start, start + size).map((at) => index.records[at]);
    const go = (next) => {
      page = next;
      draw();
    };
    const total = index.records.length;
    count.textContent = shown.length === total ? `${total} ${total === 1 ? one : many}` : `${shown.length} of ${total} ${total === 1 ? one : many} match`;
    clear(pagerTop, total ? pager(name, page, size, shown.length, go) : null);
    clear(pagerBottom, total > size ? pager(`${name}-bottom`, page, size, shown.length, go) : null);
    if (total === 0) {
      clear(rowsBox, h('p', { class: 'muted' }, empty));
      return;
    }
    clear(rowsBox, rows.length ? table(columns, rows) : h('p', { class: 'muted' }, `Nothing matches "${needle}".`));
    if (onRows && rows.length) onRows(rows, rowsBox);
  }

  function filter() {
    shown = index.matching(sortKey, needle);
    draw();
  }

  search.addEventListener('input', () => {
    needle = search.value.trim().toLowerCase();
    page = 1;
    filter();
  });
  sizeSelect.addEventListener('change', () => {
    size = Number(sizeSelect.value);
    page = 1;
    draw();
  });

  return {
    element: h('div', { class: 'record-list', 'data-box': name },
      h('div', { class: 'toolbar' }, h('label', {}, 'Search', search), h('label', {}, 'Rows', sizeSelect)),
      count, pagerTop, rowsBox, pagerBottom),
    // The page shown drawn again (values read for its rows meanwhile).
    redraw: draw,
    // A new read of the records; the search and the page stay.
    set(records) {
      index = new RecordIndex(records, { key, text });
      filter();
    },
  };
}
