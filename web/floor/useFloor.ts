// The table floor's controller: table types and tables loaded once per screen life, the tabs and
// their counts, the one-second clock on the server time, the per-minute re-read of running
// billings, the refresh of one table, and the refresh on socket pushes.
//
// `createFloor` takes its neighbours as arguments so that it runs on an injected clock and a fake
// API in unit tests; `useFloor` wires the real ones to a component's life.
//
// For a venue of hundreds of tables:
// - a billing is re-read at most once at a time (one request in flight per billing);
// - records that were just loaded (list, refresh, push) count as current for the minute they were
//   read in, so the first tick after them re-reads nothing and the re-reads of a floor spread over
//   the minute, each billing when its own running time passes a whole minute;
// - a billing whose re-read fails is tried again on the next tick, then after 2, 4, 8... s (at
//   most a minute) while it keeps failing; any answer, also one that is dropped, counts that
//   billing as read for its minute, so it is not asked again every second; a fresh record of a
//   billing forgets both, and marks ahead of the clock (the server-corrected clock moved back)
//   are brought back to it, so the re-reads go on each minute;
// - every read of a table (its type's list, a refresh, a re-read) takes a ticket when its request
//   leaves: of two reads of one table the answer of the later request wins even when it arrives
//   first. A billing re-read that left before the table's last applied read is dropped; a list
//   read or refresh that left before the table's last applied re-read keeps that re-read's
//   billing (the re-read says nothing of the rest of the table);
// - whenever the socket opens, the first time included, the loaded types' lists are read again:
//   their reads left before the open, and pushes sent before it reached nobody. One request in
//   flight per type; a read asked for meanwhile follows it, also when it fails, and a failed one
//   is tried again after 1, 2, 4... s (at most a minute) until it gets through or the floor
//   stops; staff are told once that the floor is behind;
// - a tick writes `time`/`timeLabel` only on running tables, and only a changed text reaches a
//   tile (reactive views; billing lists are raw and replaced whole).
import {
  computed,
  inject,
  markRaw,
  onBeforeUnmount,
  onMounted,
  reactive,
  ref,
  shallowRef,
  toRaw,
  watch,
  type InjectionKey,
} from 'vue';
import { ElMessage } from 'element-plus';
import { serverNow } from '@/core/serverClock';
import { errorText } from '@/core/values';
import { onSocketMessage, onSocketOpen, type SocketMessage } from '@/core/socketBus';
import { useAuthStore } from '@/core/stores/auth';
import { billingApi, tableApi } from './api';
import {
  findTableRecord,
  formatClock,
  formatElapsed,
  normalizeTableView,
  parseDateTime,
  remainingSeconds,
  setBillings,
  sortBySort,
  tablePushTarget,
  toTableView,
  typeKey,
  typeName,
  type BillingRecord,
  type TableRecord,
  type TableType,
  type TableView,
} from './tableView';

export const NO_VENUE_TEXT = '未获取到当前登录店铺，请重新登录后再查看房台';
export const LOAD_FAILED_TEXT = '房台列表加载失败';
export const INVALID_INFO_TEXT = '桌台信息返回格式无效';
export const BILLING_SYNC_FAILED_TEXT = '[billing/info] 定时计费内容同步失败';
export const CATCH_UP_FAILED_TEXT = '[table/list] 连接打开后的桌台刷新失败';
export const TICK_MS = 1000;
export const RETRY_WAIT_MAX_MS = 60_000;

/** What the right-hand column shows: the tiles, or a picker after an opening. */
export type Workspace = 'tables' | 'products' | 'assistants';

/** One tab of the floor: "all" first, then one per type. */
export interface FloorTab {
  id: string;
  name: string;
  /** Tables not idle, "/", all tables, e.g. "3/12". */
  count: string;
  active: boolean;
}

export interface FloorDeps {
  tableApi: Pick<typeof tableApi, 'typeList' | 'list' | 'info'>;
  billingApi: Pick<typeof billingApi, 'info'>;
  /** Server-corrected now, epoch ms. */
  now: () => number;
  /** The venue id as text; empty when no venue is known. */
  stadiumId: () => string;
  /** Subscribes to socket messages; returns the unsubscribe. */
  subscribe: (handler: (message: SocketMessage) => void) => () => void;
  /** Subscribes to the socket's opens; returns the unsubscribe. */
  subscribeOpen?: (handler: () => void) => () => void;
  toast: { warning(text: string): void; error(text: string): void };
  warn: (message: string, detail: unknown) => void;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

/** Busy count of a tab: tables not idle (unavailable ones count), "/", all tables. */
export function busyCountText(tables: readonly TableView[]): string {
  let busy = 0;
  for (const t of tables) if (t.status !== 'idle') busy++;
  return `${busy}/${tables.length}`;
}

// Start of a billing record, read once per record: records are replaced whole, never changed.
const billingStarts = new WeakMap<object, number>();

/** Whole minutes a billing has run at `now` (start absent counts as the epoch). */
function runningMinutes(billing: BillingRecord, now: number): number {
  let start = billingStarts.get(billing);
  if (start === undefined) {
    start = parseDateTime(billing.start_time) ?? 0;
    billingStarts.set(billing, start);
  }
  return Math.floor((now - start) / 60000);
}

/** Identity of one table's view in a list: its id, else its number. */
function viewKey(view: TableView): string {
  return view.id !== '' ? `id:${view.id}` : `no:${String(view.no)}`;
}

/** The items in order, without the later ones whose key was seen before. */
function uniqueBy<T>(items: Iterable<T>, key: (item: T) => string): T[] {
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

/** Key of one billing of one table; ids keep their type (5 and "5" differ). */
function billingKey(tableId: string, id: unknown): string {
  return `${tableId}\u0000${typeof id}:${String(id)}`;
}

/** Wait before the next try after `failures` failures in a row: the next tick, then 2, 4, 8... s, at most a minute. */
function retryWait(failures: number): number {
  return failures <= 1 ? 0 : Math.min(RETRY_WAIT_MAX_MS, 1000 * 2 ** (failures - 1));
}

/**
 * Reads that failed, by key: failures in a row and when the last one was. A read tried again on
 * the interval asks `waiting` first, so a back end that is down is not asked every second. A
 * failure in the future of `now` means the clock has gone back since: its wait counts from now.
 */
function retryBook<K>() {
  const entries = new Map<K, { failures: number; at: number }>();
  return {
    failed(key: K, now: number): void {
      entries.set(key, { failures: (entries.get(key)?.failures ?? 0) + 1, at: now });
    },
    waiting(key: K, now: number): boolean {
      const entry = entries.get(key);
      if (!entry) return false;
      if (entry.at > now) entry.at = now;
      return now < entry.at + retryWait(entry.failures);
    },
    forget(key: K): void {
      entries.delete(key);
    },
    keys: () => [...entries.keys()],
    get size() {
      return entries.size;
    },
  };
}

export function createFloor(deps: FloorDeps) {
  const setIntervalFn = deps.setInterval ?? ((fn: () => void, ms: number) => setInterval(fn, ms));
  const clearIntervalFn = deps.clearInterval ?? ((h: unknown) => clearInterval(h as ReturnType<typeof setInterval>));

  const tableTypes = shallowRef<TableType[]>([]);
  const tablesByType = reactive(new Map<string, TableView[]>());
  const activeTabId = ref('all');
  const pendingTypeLoads = new Map<string, Promise<void>>();
  const selectedTable = shallowRef<TableView | null>(null);
  const workspace = ref<Workspace>('tables');

  const inFlightBillings = new Set<string>();
  /** Billings whose re-read failed. */
  const billingRetries = retryBook<string>();
  /** The minute each billing was last answered for, whether or not its answer was applied. */
  const billingReadMinute = new Map<string, number>();
  /** Handed out when a read of tables leaves; a later request has a larger ticket. */
  let lastTicket = 0;
  const takeTicket = () => ++lastTicket;
  /** Per table id: the ticket of the list read or refresh whose answer its view shows. */
  const viewTicket = new Map<string, number>();
  /** Per table id: the last billing re-read applied to it, newer than its view's read. */
  const reReads = new Map<string, { ticket: number; orderId: string | undefined; billing: BillingRecord }>();
  /** Catch-up reads of a type's list: the one in flight, and whether one more is due after it. */
  const catchUps = new Map<string, { again: boolean }>();
  /** Types whose catch-up failed, to be read again on the interval. */
  const catchUpRetries = retryBook<string>();
  let running = false;
  let intervalHandle: unknown = null;
  let unsubscribe: (() => void) | null = null;
  let unsubscribeOpen: (() => void) | null = null;

  function tablesOfType(key: string): TableView[] {
    return tablesByType.get(key) ?? [];
  }

  const allTables = computed<TableView[]>(() =>
    uniqueBy(
      tableTypes.value.flatMap((type) => tablesByType.get(typeKey(type)) ?? []),
      viewKey,
    ),
  );

  const tableIndex = computed(() => {
    const index = new Map<string, TableView>();
    for (const view of allTables.value) if (!index.has(view.id)) index.set(view.id, view);
    return index;
  });

  const visibleTables = computed(() =>
    activeTabId.value === 'all' ? allTables.value : tablesOfType(activeTabId.value),
  );

  const tableTabs = computed<FloorTab[]>(() => [
    { id: 'all', name: '全部', count: busyCountText(allTables.value), active: activeTabId.value === 'all' },
    ...tableTypes.value.map((type) => {
      const id = typeKey(type);
      return { id, name: typeName(type), count: busyCountText(tablesOfType(id)), active: activeTabId.value === id };
    }),
  ]);

  function findTable(id: string): TableView | undefined {
    return tableIndex.value.get(id);
  }

  /** A running first billing read just now counts as current for the minute it was read in. */
  function markBillingsCurrent(view: TableView, now: number): void {
    const list = view.billings;
    if (!Array.isArray(list) || list.length === 0) {
      if (Array.isArray(list)) view.billings = markRaw(list);
      return;
    }
    const first = list[0];
    if (first && typeof first === 'object' && first.status === 1) {
      const minutes = runningMinutes(first, now);
      const copy = list.slice();
      copy[0] = { ...first, syncMinuteAt: Math.max(first.syncMinuteAt ?? 0, minutes) };
      view.billings = markRaw(copy);
    } else {
      view.billings = markRaw(list.slice());
    }
  }

  /** A new floor view of a record just read from the back end. */
  function freshView(record: TableRecord, group: string, now: number): TableView {
    const view = toTableView(record, group);
    markBillingsCurrent(view, now);
    normalizeTableView(view);
    return reactive(view) as TableView;
  }

  /**
   * A view read by a request with `ticket` goes on the floor: its table now shows that read. A
   * billing re-read that left after that request and was applied keeps its billing in the view,
   * as long as the view still holds that billing of that order. Whatever was recorded of the
   * reads of the view's billings is forgotten: the record itself is fresh.
   */
  function adopt(view: TableView, ticket: number): TableView {
    viewTicket.set(view.id, Math.max(ticket, viewTicket.get(view.id) ?? 0));
    const billings = toRaw(view).billings;
    if (Array.isArray(billings)) {
      for (const billing of billings) {
        if (!billing || typeof billing !== 'object') continue;
        const key = billingKey(view.id, billing.id);
        billingReadMinute.delete(key);
        billingRetries.forget(key);
      }
    }
    const reRead = reReads.get(view.id);
    if (!reRead) return view;
    if (reRead.ticket < ticket) {
      reReads.delete(view.id);
      return view;
    }
    if (view.orderId !== reRead.orderId || !Array.isArray(billings)) return view;
    const index = billings.findIndex((b) => b && b.id === reRead.billing.id);
    if (index < 0) return view;
    const copy = billings.slice();
    copy[index] = reRead.billing;
    setBillings(view, markRaw(copy));
    return view;
  }

  // ---- clock ----

  function syncRunningBilling(table: TableView, now: number): void {
    const list = table.billings;
    if (!Array.isArray(list) || list.length === 0) return;
    const first = list[0];
    if (!first || first.status !== 1) return;
    const minutes = runningMinutes(first, now);
    const tableId = table.id;
    const key = billingKey(tableId, first.id);
    // A mark ahead of the running time: the clock has gone back since (or the billing's start
    // moved). Brought back to now, the billing is re-read at its next whole minute again. (A
    // start still to come counts as minute 0, as an absent mark does.)
    const mark = Math.max(minutes, 0);
    if ((billingReadMinute.get(key) ?? 0) > mark) billingReadMinute.set(key, mark);
    if ((first.syncMinuteAt ?? 0) > mark) {
      const copy = list.slice();
      copy[0] = { ...first, syncMinuteAt: mark };
      table.billings = markRaw(copy);
      return;
    }
    if (!(minutes > (first.syncMinuteAt ?? 0))) return;
    const orderId = table.orderId;
    if (minutes <= (billingReadMinute.get(key) ?? 0)) return;
    if (inFlightBillings.has(key)) return;
    if (billingRetries.waiting(key, now)) return;
    inFlightBillings.add(key);
    const ticket = takeTicket();
    deps.billingApi
      .info({ id: first.id })
      .then(
        (answer) => {
          billingRetries.forget(key);
          // Answered: read for this minute, also when what came back cannot be applied.
          billingReadMinute.set(key, Math.max(minutes, billingReadMinute.get(key) ?? 0));
          if (!answer || typeof answer !== 'object') return;
          // A read of the table that left after this request has been applied: it is newer
          // (a pause's refresh, say), and this answer would undo it.
          if ((viewTicket.get(tableId) ?? 0) > ticket || (reReads.get(tableId)?.ticket ?? 0) > ticket) return;
          // Matched by ids, not by object: a refresh may have replaced the view meanwhile, and
          // an answer for an order that has changed since is dropped.
          const target = findTable(tableId);
          if (!target || target.orderId !== orderId || !Array.isArray(target.billings)) return;
          const index = target.billings.findIndex((b) => b && b.id === answer.id);
          if (index < 0) return;
          const copy = target.billings.slice();
          const billing = { ...answer, syncMinuteAt: minutes };
          copy[index] = billing;
          setBillings(target, markRaw(copy));
          // a list read or refresh that left before this request keeps this billing
          reReads.set(tableId, { ticket, orderId, billing });
        },
        (error) => {
          deps.warn(BILLING_SYNC_FAILED_TEXT, { tableId, orderId, error });
          // so that a floor of hundreds of billings does not hammer a back end that is down
          billingRetries.failed(key, deps.now());
        },
      )
      .finally(() => inFlightBillings.delete(key));
  }

  /** Writes the clock text of every running table; interval ticks also start the re-reads. */
  function tickTables(intervalTick = false): void {
    const now = deps.now();
    for (const table of allTables.value) {
      // Reads go to the plain record; writes go through the reactive view, and only when the
      // text changed, so an unchanged tile hears nothing.
      const raw = toRaw(table);
      if (raw.status !== 'active' || raw.openedAt === undefined || raw.openedAt === null) continue;
      if (raw.billingPaused) {
        if (!raw.time) table.time = formatElapsed(raw.openedAt, now);
        if (raw.timeLabel !== '') table.timeLabel = '';
        continue;
      }
      if (intervalTick) syncRunningBilling(raw, now);
      let time: string;
      let label: string;
      if (raw.stopAt !== undefined && raw.stopAt !== null) {
        const left = remainingSeconds(raw.stopAt, now);
        if (left <= 0) continue; // the text keeps its last value
        time = formatClock(left);
        label = '剩';
      } else {
        time = formatElapsed(raw.openedAt, now);
        label = '';
      }
      if (raw.time !== time) table.time = time;
      if (raw.timeLabel !== label) table.timeLabel = label;
    }
  }

  // ---- loading ----

  function loadTypeTables(type: TableType): Promise<void> {
    const key = typeKey(type);
    if (key === '' || tablesByType.has(key)) return Promise.resolve();
    const pending = pendingTypeLoads.get(key);
    if (pending) return pending;
    const load = (async () => {
      const ticket = takeTicket();
      const records = await deps.tableApi.list({ type_code: key });
      if (!Array.isArray(records)) throw new Error('');
      const now = deps.now();
      const group = typeName(type);
      const views = uniqueBy(sortBySort(records).map((record) => freshView(record, group, now)), viewKey);
      tablesByType.set(key, views.map((view) => adopt(view, ticket)));
      tickTables(false);
    })().finally(() => pendingTypeLoads.delete(key));
    pendingTypeLoads.set(key, load);
    return load;
  }

  /** Loads every type without a stored list; rejects with the first failure once all settled. */
  async function loadAllTypeTables(): Promise<void> {
    const results = await Promise.allSettled(tableTypes.value.map((type) => loadTypeTables(type)));
    const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) throw failed.reason;
  }

  async function loadFloor(): Promise<void> {
    const stadiumId = deps.stadiumId();
    if (!stadiumId) {
      deps.toast.warning(NO_VENUE_TEXT);
      return;
    }
    try {
      const types = await deps.tableApi.typeList({ stadium_id: stadiumId });
      if (!Array.isArray(types)) throw new Error('');
      tableTypes.value = uniqueBy(sortBySort(types.filter((t) => t && typeof t === 'object')), typeKey);
      activeTabId.value = 'all';
      await loadAllTypeTables();
    } catch (error) {
      deps.toast.error(errorText(error, LOAD_FAILED_TEXT));
    }
  }

  async function selectTab(tab: Pick<FloorTab, 'id'>): Promise<void> {
    const id = tab.id || 'all';
    activeTabId.value = id;
    try {
      if (id === 'all') await loadAllTypeTables();
      else {
        const type = tableTypes.value.find((t) => typeKey(t) === id);
        if (type) await loadTypeTables(type);
      }
    } catch (error) {
      deps.toast.error(errorText(error, LOAD_FAILED_TEXT));
    }
  }

  /** A pick (a tile, the panel's back button): the selection and, with it, the tiles again. */
  function selectTable(view: TableView | null): void {
    if (view === selectedTable.value) return;
    selectedTable.value = view;
    workspace.value = 'tables';
  }

  /** The selection moves with the table's order (change and merge); the workspace stays. */
  function moveSelection(view: TableView): void {
    selectedTable.value = view;
  }

  function showWorkspace(next: Workspace): void {
    workspace.value = next;
  }

  // ---- one table ----

  /**
   * Re-reads one table and puts the new view in place of the old one (and of the selection).
   * Of overlapping refreshes of one table, the later request's answer wins: an earlier request
   * answering after it changes nothing. Rejects with "桌台信息返回格式无效" when the answer holds
   * no usable record or the table is not on the floor.
   */
  async function refreshTable(tableId: string): Promise<void> {
    const id = String(tableId);
    const ticket = takeTicket();
    const answer = await deps.tableApi.info({ id });
    if (ticket <= (viewTicket.get(id) ?? 0)) return;
    const record = findTableRecord(answer);
    if (!record || record.id === null || record.id === undefined) throw new Error(INVALID_INFO_TEXT);
    const recordId = String(record.id);
    const old = findTable(recordId);
    if (!old) throw new Error(INVALID_INFO_TEXT);
    for (const type of tableTypes.value) {
      const list = tablesByType.get(typeKey(type));
      if (!list) continue;
      const index = list.findIndex((v) => v.id === recordId);
      if (index < 0) continue;
      viewTicket.set(id, ticket);
      const view = adopt(freshView(record, old.group, deps.now()), ticket);
      list[index] = view;
      if (selectedTable.value && selectedTable.value.id === recordId) selectedTable.value = view;
      tickTables(false);
      return;
    }
    throw new Error(INVALID_INFO_TEXT);
  }

  /**
   * Reads a loaded type's list again and puts each table's new view in place, as at start, except
   * where a read of that table that left later has been applied meanwhile. Tables the back end no
   * longer lists leave the floor. One request per type at a time: asked for while one runs, one
   * more follows it, since the running one may have left before what it should catch up on; it
   * follows a failed one too. A read that fails with none to follow is tried again from the
   * interval, after a growing wait, and the first of a floor that was caught up tells staff.
   * Never rejects.
   */
  async function catchUpType(type: TableType): Promise<void> {
    const key = typeKey(type);
    const current = catchUps.get(key);
    if (current) {
      current.again = true;
      return;
    }
    const entry = { again: false };
    catchUps.set(key, entry);
    try {
      do {
        entry.again = false;
        // a first load still under way is waited for: its request may have left before the outage ended
        await pendingTypeLoads.get(key)?.catch(() => {});
        if (!running || !tablesByType.has(key)) return;
        try {
          await readTypeAgain(type, key);
          catchUpRetries.forget(key);
        } catch (error) {
          deps.warn(CATCH_UP_FAILED_TEXT, { type: key, error });
          if (entry.again || !running) continue;
          // staff hear of it once, not at every retry nor for every type that stays behind
          if (catchUpRetries.size === 0) deps.toast.error(errorText(error, LOAD_FAILED_TEXT));
          catchUpRetries.failed(key, deps.now());
        }
      } while (entry.again);
    } finally {
      catchUps.delete(key);
      followSelection();
    }
  }

  async function readTypeAgain(type: TableType, key: string): Promise<void> {
    const ticket = takeTicket();
    const records = await deps.tableApi.list({ type_code: key });
    if (!Array.isArray(records)) throw new Error('');
    const list = tablesByType.get(key);
    if (!list) return;
    const now = deps.now();
    const group = typeName(type);
    const current = new Map(list.map((view) => [viewKey(view), view]));
    const next = uniqueBy(sortBySort(records).map((record) => freshView(record, group, now)), viewKey).map((view) => {
      const kept = current.get(viewKey(view));
      if (kept && (viewTicket.get(view.id) ?? 0) > ticket) return kept;
      return adopt(view, ticket);
    });
    list.splice(0, list.length, ...next);
    followSelection();
    tickTables(false);
  }

  /**
   * The selection after a catch-up: the table's new view while it is on the floor. A table that
   * no type lists at the moment may have moved to a type whose read is still out, so it stays
   * selected until none is; then the selection goes.
   */
  function followSelection(): void {
    const selected = selectedTable.value;
    if (!selected) return;
    const fresh = findTable(selected.id);
    if (fresh) {
      if (fresh !== selected) selectedTable.value = fresh;
    } else if (catchUps.size === 0) {
      selectTable(null);
    }
  }

  /**
   * At every open of the socket, the first included: each loaded type's list read again. Its
   * last read left before the open (the floor mounts before the frame connects the socket, and
   * a first connection may be refused for minutes), and pushes sent before the open are lost.
   */
  function onSocketOpen(): void {
    for (const type of tableTypes.value) {
      const key = typeKey(type);
      if (key === '' || !(tablesByType.has(key) || pendingTypeLoads.has(key))) continue;
      void catchUpType(type);
    }
  }

  /** The types whose catch-up failed, read again once their wait is over. */
  function retryCatchUps(now: number): void {
    for (const key of catchUpRetries.keys()) {
      if (catchUps.has(key) || catchUpRetries.waiting(key, now)) continue;
      const type = tableTypes.value.find((t) => typeKey(t) === key);
      if (type) void catchUpType(type);
    }
  }

  function onTablePush(message: SocketMessage): void {
    const id = tablePushTarget(message);
    if (id === undefined || !findTable(id)) return;
    refreshTable(id).catch(() => {});
  }

  // ---- life ----

  function onInterval(): void {
    tickTables(true);
    if (catchUpRetries.size > 0) retryCatchUps(deps.now());
  }

  function start(): void {
    running = true;
    void loadFloor();
    tickTables(false);
    if (intervalHandle === null) intervalHandle = setIntervalFn(onInterval, TICK_MS);
    if (!unsubscribe) unsubscribe = deps.subscribe(onTablePush);
    if (!unsubscribeOpen && deps.subscribeOpen) unsubscribeOpen = deps.subscribeOpen(onSocketOpen);
  }

  function stop(): void {
    running = false;
    if (intervalHandle !== null) clearIntervalFn(intervalHandle);
    intervalHandle = null;
    unsubscribe?.();
    unsubscribe = null;
    unsubscribeOpen?.();
    unsubscribeOpen = null;
  }

  // Leaving the selection empty brings the tiles back.
  watch(selectedTable, (table) => {
    if (!table) workspace.value = 'tables';
  });

  // State is read through these; it changes only through the functions below.
  return {
    tableTypes: computed(() => tableTypes.value),
    activeTabId: computed(() => activeTabId.value),
    selectedTable: computed(() => selectedTable.value),
    workspace: computed(() => workspace.value),
    allTables,
    visibleTables,
    tableTabs,
    tablesOfType,
    findTable,
    now: deps.now,
    loadFloor,
    loadTypeTables,
    loadAllTypeTables,
    selectTab,
    selectTable,
    moveSelection,
    showWorkspace,
    refreshTable,
    tickTables,
    start,
    stop,
  };
}

export type Floor = ReturnType<typeof createFloor>;

/** The floor of the current screen, for the side panel and the dialogs. */
export const FLOOR_KEY: InjectionKey<Floor> = Symbol('table-floor');

export function injectFloor(): Floor | undefined {
  return inject(FLOOR_KEY, undefined);
}

/** The floor wired to the real back end, clock, socket bus and toasts, for one screen life. */
export function useFloor(): Floor {
  const auth = useAuthStore();
  const floor = createFloor({
    tableApi,
    billingApi,
    now: serverNow,
    stadiumId: () => String(auth.stadiumId ?? ''),
    subscribe: (handler) => onSocketMessage(handler),
    subscribeOpen: (handler) => onSocketOpen(handler),
    toast: {
      warning: (text) => void ElMessage.warning(text),
      error: (text) => void ElMessage.error(text),
    },
    warn: (message, detail) => console.warn(message, detail),
  });
  onMounted(floor.start);
  onBeforeUnmount(floor.stop);
  return floor;
}
