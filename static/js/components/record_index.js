// One read of a long list of records (the fleet, its monitor data) and what
// a list page works out from it, each at most once: the order of every
// column sorted on, and the texts searched in. A keystroke, filter or page
// then costs one pass over the records at most.
import { idOf } from '../ui.js';

export class RecordIndex {
  // `key(record, column)`: the value a column sorts by; `text(record)`: the
  // text a search looks in, in lower case.
  constructor(records, { key, text }) {
    this.records = records;
    this.key = key;
    this.text = text;
    this.orders = new Map();
    this.texts = null;
  }

  // Indices of the records in ascending order of `column`, ties by ID; read
  // backwards for the descending order.
  order(column) {
    let order = this.orders.get(column);
    if (!order) {
      const keys = this.records.map((record) => this.key(record, column));
      const ids = this.records.map((record) => Number(idOf(record) ?? record.device_id) || 0);
      order = Array.from(keys, (key, index) => index);
      order.sort((left, right) => {
        if (keys[left] < keys[right]) return -1;
        if (keys[left] > keys[right]) return 1;
        return ids[left] - ids[right];
      });
      this.orders.set(column, order);
    }
    return order;
  }

  // The search text of a record, worked out for all at the first search.
  searchText(index) {
    if (!this.texts) this.texts = this.records.map(this.text);
    return this.texts[index];
  }

  // Indices of the records whose text holds `needle`, in the order of `column`.
  matching(column, needle) {
    const order = this.order(column);
    if (!needle) return order;
    const found = [];
    for (const index of order) if (this.searchText(index).includes(needle)) found.push(index);
    return found;
  }
}
