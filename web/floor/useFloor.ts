// The table floor's controller: table types and tables loaded once per screen life, the tabs and
// their counts, the selection, and the floor's life. Its parts, each given what it needs:
// `readTickets.ts` (the order of a table's reads), `floorLists.ts` (the stored lists and where an
// answer goes), `billingReads.ts` (the per-minute billing re-reads), `catchUp.ts` (the lists
// read again at each socket open, and after a failure), `tableRefresh.ts` (one table read
// again), `floorClock.ts` (the one-second clock), `selection.ts` (the selection and the
// workspace), `floorLife.ts` (start and stop: the interval and the subscriptions).
//
// `createFloor` takes its neighbours as arguments so that it runs on an injected clock and a fake
// API in unit tests; `useFloor` wires the real ones to a component's life.
import { computed, inject, onBeforeUnmount, onMounted, ref, shallowRef, type InjectionKey } from 'vue';
import { ElMessage } from 'element-plus';
import type { Clock } from '@/core/clock';
import { serverNow } from '@/core/serverClock';
import { logPageFailure } from '@/core/supportLog';
import { errorText } from '@/core/values';
import { onSocketMessage, onSocketOpen, type SocketMessage } from '@/core/socketBus';
import { useAuthStore } from '@/core/stores/auth';
import { billingApi, tableApi } from './api';
import { createBillingReads } from './billingReads';
import { createCatchUp } from './catchUp';
import { createFloorClock } from './floorClock';
import { createFloorLife } from './floorLife';
import { createFloorLists } from './floorLists';
import { uniqueBy } from './listViews';
import { createReadTickets } from './readTickets';
import { createSelection } from './selection';
import { createTableRefresh } from './tableRefresh';
import { sortBySort, typeKey, typeName, type TableType, type TableView } from './tableView';

export { BILLING_SYNC_FAILED_TEXT } from './billingReads';
export { CATCH_UP_FAILED_TEXT } from './catchUp';
export { RETRY_WAIT_MAX_MS } from './retryBook';
export { INVALID_INFO_TEXT } from './tableRefresh';

export const NO_VENUE_TEXT = '未获取到当前登录店铺，请重新登录后再查看房台';
export const LOAD_FAILED_TEXT = '房台列表加载失败';
export { TICK_MS } from './floorLife';
export type { Workspace } from './selection';

/** One tab of the floor: "all" first, then one per type. */
export interface FloorTab {
  id: string;
  name: string;
  /** Tables not idle, "/", all tables, e.g. "3/12". */
  count: string;
  active: boolean;
}

/** The floor's time: `now` is the server-corrected clock; the interval runs the tick. */
export interface FloorDeps extends Pick<Clock, 'now'>, Partial<Pick<Clock, 'setInterval' | 'clearInterval'>> {
  tableApi: Pick<typeof tableApi, 'typeList' | 'list' | 'info'>;
  billingApi: Pick<typeof billingApi, 'info'>;
  /** The venue id as text; empty when no venue is known. */
  stadiumId: () => string;
  /** Subscribes to socket messages; returns the unsubscribe. */
  subscribe: (handler: (message: SocketMessage) => void) => () => void;
  /** Subscribes to the socket's opens; returns the unsubscribe. */
  subscribeOpen?: (handler: () => void) => () => void;
  toast: { warning(text: string): void; error(text: string): void };
  warn: (message: string, detail: unknown) => void;
  /** A line for the program's support log: the floor has fallen behind the back end. */
  log?: (message: string) => void;
}

/** Busy count of a tab: tables not idle (unavailable ones count), "/", all tables. */
export function busyCountText(tables: readonly TableView[]): string {
  let busy = 0;
  for (const t of tables) if (t.status !== 'idle') busy++;
  return `${busy}/${tables.length}`;
}

export function createFloor(deps: FloorDeps) {
  const tableTypes = shallowRef<TableType[]>([]);
  const activeTabId = ref('all');

  const tickets = createReadTickets();
  const tick = () => tickTables(false);
  const shared = { ...deps, tickets, tick, tableTypes: () => tableTypes.value, running: () => life.running() };
  const billing = createBillingReads({ ...shared, viewsOfTable: (id) => lists.viewsOfTable(id) });
  const lists = createFloorLists({ ...shared, forgetBillingReads: billing.forget });
  const { allTables, findTable, tablesOfType } = lists;
  const selection = createSelection({
    findTable,
    lastView: lists.lastView,
    typesOut: () => catchUp.out(),
    tableOut: (id) => pushes.behind(id),
  });
  const pushes = createTableRefresh({
    ...shared,
    lists,
    fellBehind: (message) => deps.log?.(message),
    offFloor: () => catchUp.onPushOffFloor(),
    readEnded: selection.follow,
  });
  const tickTables = createFloorClock({ tables: lists.everyView, now: deps.now, syncBilling: billing.sync });
  const catchUp = createCatchUp({
    ...shared,
    lists,
    fellBehind: (message, error, tell) => {
      deps.log?.(message);
      if (tell) deps.toast.error(errorText(error, LOAD_FAILED_TEXT));
    },
    readTypeList: () => readTypeList().then(() => void loadAllTypeTables().catch(() => {})),
    settled: selection.follow,
  });
  const loadTypeTables = catchUp.load;
  const life = createFloorLife({
    ...deps,
    started: () => {
      void loadFloor();
      tickTables(false);
    },
    interval: () => {
      tickTables(true);
      catchUp.retryCatchUps(deps.now());
      pushes.retryPushes(deps.now());
    },
    onPush: pushes.onTablePush,
    onOpen: catchUp.onSocketOpen,
  });

  const visibleTables = computed(() => (activeTabId.value === 'all' ? allTables.value : tablesOfType(activeTabId.value)));

  const tableTabs = computed<FloorTab[]>(() => [
    { id: 'all', name: '全部', count: busyCountText(allTables.value), active: activeTabId.value === 'all' },
    ...tableTypes.value.map((type) => {
      const id = typeKey(type);
      return { id, name: typeName(type), count: busyCountText(tablesOfType(id)), active: activeTabId.value === id };
    }),
  ]);

  /** Loads every type without a stored list; rejects with the first failure once all settled. */
  async function loadAllTypeTables(): Promise<void> {
    const results = await Promise.allSettled(tableTypes.value.map((type) => loadTypeTables(type)));
    const failed = results.find((r): r is PromiseRejectedResult => r.status === 'rejected');
    if (failed) throw failed.reason;
  }

  async function loadFloor(): Promise<void> {
    if (!deps.stadiumId()) {
      deps.toast.warning(NO_VENUE_TEXT);
      return;
    }
    try {
      await readTypeList().catch((error) => {
        catchUp.typeListFailed(error);
        throw error;
      });
      await loadAllTypeTables();
    } catch (error) {
      deps.toast.error(errorText(error, LOAD_FAILED_TEXT));
    }
  }

  async function readTypeList(): Promise<void> {
    const types = await deps.tableApi.typeList({ stadium_id: deps.stadiumId() });
    if (!Array.isArray(types)) throw new Error('');
    tableTypes.value = uniqueBy(sortBySort(types.filter((t) => t && typeof t === 'object')), typeKey);
    activeTabId.value = 'all';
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

  // State is read through these; it changes only through the functions below.
  return {
    tableTypes: computed(() => tableTypes.value),
    activeTabId: computed(() => activeTabId.value),
    selectedTable: selection.selectedTable,
    workspace: selection.workspace,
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
    selectTable: selection.selectTable,
    moveSelection: selection.moveSelection,
    showWorkspace: selection.showWorkspace,
    refreshTable: pushes.refreshTable,
    tickTables,
    start: life.start,
    stop: life.stop,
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
    log: (message) => logPageFailure('floor', message),
  });
  onMounted(floor.start);
  onBeforeUnmount(floor.stop);
  return floor;
}
