// The floor's stored lists, one per table type, their first loads, and where the answer of each
// read goes: a type's list as loaded, a type's list read again, one table refreshed. Every view put on the floor is
// adopted with the ticket of the read it comes from, so that the later request's answer wins.
import { computed, reactive, type ComputedRef } from 'vue';
import type { tableApi as realTableApi } from './api';
import { markBillingsCurrent } from './billingReads';
import type { ReadTickets } from './readTickets';
import {
  normalizeTableView,
  sortBySort,
  toTableView,
  typeKey,
  typeName,
  type TableRecord,
  type TableType,
  type TableView,
} from './tableView';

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

export interface FloorListDeps {
  tableApi: Pick<typeof realTableApi, 'list'>;
  /** Runs after a list was stored. */
  tick: () => void;
  /** The types in the floor's order. */
  tableTypes: () => readonly TableType[];
  tickets: ReadTickets;
  /** A fresh record of the table: what was recorded of its billings' reads is forgotten. */
  forgetBillingReads: (view: TableView) => void;
  now: () => number;
}

export function createFloorLists(deps: FloorListDeps) {
  const tablesByType = reactive(new Map<string, TableView[]>());
  const pendingLoads = new Map<string, Promise<void>>();

  const allTables: ComputedRef<TableView[]> = computed(() =>
    uniqueBy(
      deps.tableTypes().flatMap((type) => tablesByType.get(typeKey(type)) ?? []),
      viewKey,
    ),
  );

  const tableIndex = computed(() => {
    const index = new Map<string, TableView>();
    for (const view of allTables.value) if (!index.has(view.id)) index.set(view.id, view);
    return index;
  });

  /** A new floor view of a record just read from the back end. */
  function freshView(record: TableRecord, group: string, now: number): TableView {
    const view = toTableView(record, group);
    markBillingsCurrent(view, now);
    normalizeTableView(view);
    return reactive(view) as TableView;
  }

  /** The view, read by the request with `ticket`, goes on the floor. */
  function adopt(view: TableView, ticket: number): TableView {
    deps.forgetBillingReads(view);
    return deps.tickets.adopt(view, ticket);
  }

  /** The views of a list answer, sorted and without repeats. */
  function viewsOf(records: TableRecord[], group: string): TableView[] {
    const now = deps.now();
    return uniqueBy(sortBySort(records).map((record) => freshView(record, group, now)), viewKey);
  }

  return {
    allTables,
    tablesOfType: (key: string): TableView[] => tablesByType.get(key) ?? [],
    findTable: (id: string): TableView | undefined => tableIndex.value.get(id),
    hasList: (key: string) => tablesByType.has(key),

    /** The first load of the type while it runs. */
    pendingLoad: (key: string) => pendingLoads.get(key),

    /**
     * Loads a type's list unless it is stored; a load of that type in flight is shared. Requested
     * once per screen life: later changes come through refreshes, re-reads and catch-ups.
     */
    load(type: TableType): Promise<void> {
      const key = typeKey(type);
      if (key === '' || tablesByType.has(key)) return Promise.resolve();
      const pending = pendingLoads.get(key);
      if (pending) return pending;
      const load = (async () => {
        const ticket = deps.tickets.take();
        const records = await deps.tableApi.list({ type_code: key });
        if (!Array.isArray(records)) throw new Error('');
        tablesByType.set(key, viewsOf(records, typeName(type)).map((view) => adopt(view, ticket)));
        deps.tick();
      })().finally(() => pendingLoads.delete(key));
      pendingLoads.set(key, load);
      return load;
    },

    /**
     * A type's list read again by a request with `ticket`: each table's new view in place, except
     * where a read of that table that left later has been applied meanwhile. Tables the answer
     * does not list leave the type. Nothing happens to a type without a stored list.
     */
    replace(key: string, records: TableRecord[], group: string, ticket: number): void {
      const list = tablesByType.get(key);
      if (!list) return;
      const current = new Map(list.map((view) => [viewKey(view), view]));
      const next = viewsOf(records, group).map((view) => {
        const kept = current.get(viewKey(view));
        if (kept && deps.tickets.viewIsNewer(view.id, ticket)) return kept;
        return adopt(view, ticket);
      });
      list.splice(0, list.length, ...next);
    },

    /**
     * One table's record read by a request with `ticket`, in place of its view in the first list
     * that holds it, in the group it is shown under. False when no list holds the table.
     */
    placeRefresh(record: TableRecord, ticket: number): boolean {
      const id = String(record.id);
      const old = tableIndex.value.get(id);
      if (!old) return false;
      for (const type of deps.tableTypes()) {
        const list = tablesByType.get(typeKey(type));
        const index = list ? list.findIndex((v) => v.id === id) : -1;
        if (!list || index < 0) continue;
        list[index] = adopt(freshView(record, old.group, deps.now()), ticket);
        return true;
      }
      return false;
    },
  };
}

export type FloorLists = ReturnType<typeof createFloorLists>;
