// The floor views of what a read answered: each record a fresh view (its billings counted as
// read at that moment), a list's in the types' order and without repeats.
import { reactive } from 'vue';
import { markBillingsCurrent } from './billingReads';
import { normalizeTableView, sortBySort, toTableView, type TableRecord, type TableView } from './tableView';

/** Identity of one table's view in a list: its id, else its number. */
export function viewKey(view: TableView): string {
  return view.id !== '' ? `id:${view.id}` : `no:${String(view.no)}`;
}

/** The items in order, without the later ones whose key was seen before. */
export function uniqueBy<T>(items: Iterable<T>, key: (item: T) => string): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const item of items) {
    const k = key(item);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(item);
  }
  return out;
}

/** A new floor view of a record just read from the back end, shown under `group`. */
export function freshView(record: TableRecord, group: string, now: number): TableView {
  const view = toTableView(record, group);
  markBillingsCurrent(view, now);
  normalizeTableView(view);
  return reactive(view) as TableView;
}

/** The views of a list answer with their records, sorted and without repeats. */
export function listViews(records: TableRecord[], group: string, now: number): Array<[TableRecord, TableView]> {
  const pairs = sortBySort(records).map((record): [TableRecord, TableView] => [record, freshView(record, group, now)]);
  return uniqueBy(pairs, ([, view]) => viewKey(view));
}
