// The floor's stored lists, one per table type, their first loads, and where the answer of each
// read goes: a type's list as loaded, a type's list read again, one table refreshed. Every view put on the floor is
// adopted with the ticket of the read it comes from, so that the later request's answer wins.
import { computed, reactive, type ComputedRef } from 'vue';
import { textOf } from '@/core/values';
import type { tableApi as realTableApi } from './api';
import { freshView, listViews, uniqueBy, viewKey } from './listViews';
import type { ReadTickets } from './readTickets';
import { typeKey, typeName, type TableRecord, type TableType, type TableView } from './tableView';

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

  /** Per table id: the view of the latest read applied, also once no list holds the table. */
  const latest = new Map<string, TableView>();
  /** Per type key: the ticket of its latest list read applied. */
  const listRead = new Map<string, number>();
  /** Per type key: the table ids its latest list read applied named. */
  const listedBy = new Map<string, Set<string>>();
  function readList(key: string, ticket: number, records: TableRecord[]): void {
    if ((listRead.get(key) ?? 0) > ticket) return;
    listRead.set(key, ticket);
    listedBy.set(key, new Set(records.flatMap((record) => (record && typeof record === 'object' ? [String(record.id)] : []))));
  }

  /**
   * The table is in the list of `own` by a read with `ticket`: a copy in another list that this
   * read is newer than, and whose latest list read left the table out (it stayed there only as
   * the view of a later read while no other list held it), leaves that list.
   */
  function leaveOthers(id: string, own: string, ticket: number): void {
    for (const { key, list, index } of copiesOf(id)) {
      if (key === own || (listRead.get(key) ?? 0) > ticket || listedBy.get(key)?.has(id)) continue;
      list.splice(index, 1);
      deps.tickets.dropped(id, key, ticket);
    }
  }
  /** Whether a list read of the type that left after `ticket` has been applied: it knows better. */
  const listIsNewer = (key: string, ticket: number) => (listRead.get(key) ?? 0) > ticket;

  /** The view, read by the request with `ticket`, goes on the floor. */
  function adopt(view: TableView, ticket: number): TableView {
    deps.forgetBillingReads(view);
    if (!deps.tickets.viewIsNewer(view.id, ticket)) latest.set(view.id, view);
    return deps.tickets.adopt(view, ticket);
  }

  function groupOf(key: string): string {
    const type = deps.tableTypes().find((t) => typeKey(t) === key);
    return type ? typeName(type) : '';
  }

  /** Where the table is on the floor: every stored list that holds it, with its place there. */
  function copiesOf(id: string): Array<{ key: string; list: TableView[]; index: number }> {
    const copies: Array<{ key: string; list: TableView[]; index: number }> = [];
    for (const [key, list] of tablesByType) {
      const index = list.findIndex((v) => v.id === id);
      if (index >= 0) copies.push({ key, list, index });
    }
    return copies;
  }

  /** The record, read by the request with `ticket`, in every list that holds its table but `except`. */
  function spread(record: TableRecord, id: string, ticket: number, except: string): void {
    for (const { key, list, index } of copiesOf(id)) {
      if (key !== except) list[index] = adopt(freshView(record, groupOf(key), deps.now()), ticket);
    }
  }

  /**
   * Tables no list holds whose latest view, read after `ticket`, names type `key` as theirs: a
   * push read filed them nowhere while that type had no list, or list reads that left earlier
   * dropped them while they moved. The list of `key` read with `ticket` takes them in.
   */
  function strays(key: string, ticket: number): TableView[] {
    const found: TableView[] = [];
    for (const [id, view] of latest) {
      if (view.typeId !== key || !deps.tickets.viewIsNewer(id, ticket) || copiesOf(id).length > 0) continue;
      if (deps.tickets.droppedLater(id, key, ticket)) continue;
      view.group = groupOf(key);
      found.push(view);
    }
    return found;
  }

  return {
    allTables,
    tablesOfType: (key: string): TableView[] => tablesByType.get(key) ?? [],
    findTable: (id: string): TableView | undefined => tableIndex.value.get(id),
    /** Every view on the floor, a table that two types list once in each. */
    everyView: (): TableView[] => [...tablesByType.values()].flat(),
    /** Every view of the table on the floor (a table two types list has one in each). */
    viewsOfTable: (id: string): TableView[] => copiesOf(id).map(({ list, index }) => list[index]),
    hasList: (key: string) => tablesByType.has(key),
    /** The view of the table's latest applied read, also while no list holds it. */
    lastView: (id: string): TableView | undefined => latest.get(id),

    /**
     * Whether the back end showed, since the read with `ticket` left, that it holds the table no
     * more: no list holds it, and every stored list was read by a request that left after that one.
     */
    goneSince(id: string, ticket: number): boolean {
      if (copiesOf(id).length > 0 || tablesByType.size === 0) return false;
      for (const key of tablesByType.keys()) if (!listIsNewer(key, ticket)) return false;
      return true;
    },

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
        const views = listViews(records, typeName(type), deps.now()).map(([, view]) => adopt(view, ticket));
        tablesByType.set(key, views);
        readList(key, ticket, records);
        for (const view of views) leaveOthers(view.id, key, ticket);
        views.push(...strays(key, ticket).filter((view) => !views.some((v) => v.id === view.id)));
        deps.tick();
      })().finally(() => pendingLoads.delete(key));
      pendingLoads.set(key, load);
      return load;
    },

    /**
     * A type's list read again by a request with `ticket` (one read per type at a time, so the
     * type's own answers come in order). A table whose view comes from a read that left later
     * (a refresh, another type's list) is neither overwritten, nor moved back into this type,
     * nor removed from the floor by it: it keeps that view wherever it is. Every other table the
     * answer lists takes its new view here and in every other list that holds it; tables the
     * answer does not list leave the type. Nothing happens to a type without a stored list.
     */
    replace(key: string, records: TableRecord[], group: string, ticket: number): void {
      const list = tablesByType.get(key);
      if (!list) return;
      const current = new Map(list.map((view) => [viewKey(view), view]));
      const elsewhere = (id: string) => copiesOf(id).some((copy) => copy.key !== key);
      const next: TableView[] = [];
      for (const [record, view] of listViews(records, group, deps.now())) {
        const kept = current.get(viewKey(view));
        if (!deps.tickets.viewIsNewer(view.id, ticket)) {
          next.push(adopt(view, ticket));
          spread(record, view.id, ticket, key);
        } else if (kept) next.push(kept);
        else if (!elsewhere(view.id)) {
          // the view of its later read, moved here: shown under this type
          const moved = latest.get(view.id);
          if (moved) moved.group = group;
          next.push(moved ?? adopt(view, ticket));
        }
      }
      const listed = new Set(next.map(viewKey));
      for (const view of list) {
        if (listed.has(viewKey(view))) continue;
        // a later read's view stays, wherever else the table is, when that read names this type
        // (each list that holds the table has its own copy of that read's view)
        const own = latest.get(view.id)?.typeId === key;
        if (deps.tickets.viewIsNewer(view.id, ticket) && (!elsewhere(view.id) || own)) next.push(view);
        else deps.tickets.dropped(view.id, key, ticket);
      }
      list.splice(0, list.length, ...next);
      list.push(...strays(key, ticket));
      readList(key, ticket, records);
      for (const view of next) if (!deps.tickets.viewIsNewer(view.id, ticket)) leaveOthers(view.id, key, ticket);
    },

    /**
     * One table's record read by a request with `ticket`, in place of its view in every list that
     * holds it; a table that names another loaded type as its own is filed there too (that
     * type's next list read decides whether it stays). False when no list holds the table,
     * unless `known` (a push read of a table the floor showed) and its type is loaded.
     */
    placeRefresh(record: TableRecord, ticket: number, known = false): boolean {
      const id = String(record.id);
      const copies = copiesOf(id);
      const own = textOf(record.type_code);
      const list = tablesByType.get(own);
      // A table the floor was told of (a push named it) that list reads which left earlier have
      // dropped meanwhile (it moved between them): this read is newer, and files it in its type.
      const newerThanList = !listIsNewer(own, ticket) && !deps.tickets.droppedLater(id, own, ticket);
      if (copies.length === 0 && known && list && newerThanList && !deps.tickets.viewIsNewer(id, ticket)) {
        list.push(adopt(freshView(record, groupOf(own), deps.now()), ticket));
        leaveOthers(id, own, ticket);
        return true;
      }
      if (copies.length === 0) return false;
      spread(record, id, ticket, '');
      // (not when a list read of that type that left after this read has been applied: it left the table out)
      if (list && newerThanList && !copies.some((copy) => copy.key === own)) {
        list.push(adopt(freshView(record, groupOf(own), deps.now()), ticket));
        leaveOthers(id, own, ticket);
      }
      return true;
    },
  };
}

export type FloorLists = ReturnType<typeof createFloorLists>;
