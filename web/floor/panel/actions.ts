// What the floor does when staff act on the selected table: open (directly, for a set time, then
// a picker), close, settle, pause and resume against the back end, each ending with a re-read of
// the table; change, merge, the light switch and the sample orders stay on this screen.
//
// The module is given its API and the floor's hooks (selection, re-read, clock tick) so that it
// can run against a fake back end in unit tests.
import { reactive } from 'vue';
import { ElMessage, ElMessageBox } from 'element-plus';
import { sampleOrders, feeActionLabels, checkedAmountOf } from './sampleOrders';
import type { BillingToggle, FeeItem, LightSwitch, PanelOrder } from './types';
import { fenToYuan, yuanToFen } from '@/core/money';
import { hasOrder, type TableView } from '../tableView';
import type { Workspace } from '../useFloor';
import type { BillingApi, OrderApi, TableApi } from '../api';
import { errorText } from '@/core/values';

/** The fields of a floor table the actions read and write. */
export type ActionTable = Pick<
  TableView,
  | 'id'
  | 'no'
  | 'group'
  | 'status'
  | 'amount'
  | 'orderId'
  | 'billingId'
  | 'billingPaused'
  | 'time'
  | 'timeLabel'
  | 'openedAt'
  | 'billings'
  | 'stopAt'
>;

/** The back-end calls the actions make (state-changing: never resent after a lost answer). */
export interface TableActionsApi {
  tableApi: Pick<TableApi, 'open' | 'close'>;
  billingApi: Pick<BillingApi, 'stop' | 'pause' | 'resume'>;
  orderApi: Pick<OrderApi, 'settle'>;
}

export interface Toasts {
  success(text: string): void;
  warning(text: string): void;
  error(text: string): void;
}

/** Resolves when confirmed, rejects when cancelled or closed. */
export type ConfirmBox = (
  message: string,
  title: string,
  options: { type: 'warning'; confirmButtonText: string; cancelButtonText: string },
) => Promise<unknown>;

export type OperationMode = 'change' | 'merge';

export interface TableActionDeps<T extends ActionTable> {
  api: TableActionsApi;
  /** The selected table (the floor's own object), or null. */
  selected(): T | null;
  /** Moves the selection (change and merge). */
  select(table: T): void;
  /** Switches the right-hand workspace after a successful opening with a picker. */
  showWorkspace(workspace: Exclude<Workspace, 'tables'>): void;
  /** Re-reads one table from the back end into the floor. */
  refreshTable(id: string): Promise<unknown>;
  /** The floor's current object for a table id. */
  findTable(id: string): T | undefined;
  /** A plain clock tick (no billing re-read). */
  tick(): void;
  /** Server-corrected now, in epoch milliseconds. */
  now(): number;
  toast?: Toasts;
  confirm?: ConfirmBox;
  /** Where a quiet re-read after a failed action reports its own failure. */
  warn?: (message: string, detail: unknown) => void;
}

export interface TimerConfirm {
  mode: string;
  minutes: number;
  chargeMode: string;
  method: string;
}

export const defaultToasts: Toasts = {
  success: (text) => void ElMessage.success(text),
  warning: (text) => void ElMessage.warning(text),
  error: (text) => void ElMessage.error(text),
};

// The box's message is plain text (group and number come from the back end).
export const defaultConfirm: ConfirmBox = (message, title, options) =>
  ElMessageBox.confirm(message, title, { ...options, dangerouslyUseHTMLString: false });

/** The table a settlement answer names (`table_id` at its top or inside `data`), else the fallback. */
export function settledTableIdOf(answer: unknown, fallback: string): string {
  if (answer && typeof answer === 'object') {
    const inner = (answer as { data?: unknown }).data;
    const source = (inner && typeof inner === 'object' ? inner : answer) as { table_id?: unknown };
    if (source.table_id !== undefined && source.table_id !== null) return String(source.table_id);
  }
  return fallback;
}

const REFRESH_FAILED = '桌台信息刷新失败';

type BusyFlag = 'tableActionBusy' | 'settleBusy' | 'billingToggleBusy';

/** One back-end call of an action and the error text its failure shows. */
interface ActionCall {
  send(): Promise<unknown>;
  failure(error: unknown): string;
}

export function createTableActions<T extends ActionTable>(deps: TableActionDeps<T>) {
  const toast = deps.toast ?? defaultToasts;
  const confirm = deps.confirm ?? defaultConfirm;
  const warn = deps.warn ?? ((message: string, detail: unknown) => console.warn(message, detail));
  const orders: readonly PanelOrder[] = sampleOrders;

  const state = reactive({
    tableActionBusy: false,
    settleBusy: false,
    /** The settle confirmation box is open. */
    settleConfirming: false,
    billingToggleBusy: false,
    timerDialogOpen: false,
    groupPurchaseOpen: false,
    memberBindingOpen: false,
    operationDialogOpen: false,
    operationMode: 'change' as OperationMode,
    checkedOrderIds: ['main'] as string[],
    expandedOrderIds: orders.map((o) => o.id),
    /** Ids of the tables whose light was switched off here. */
    lightsOffIds: [] as string[],
  });

  const checkedAmount = () => checkedAmountOf(orders, state.checkedOrderIds);
  const lightOn = () => {
    const table = deps.selected();
    return !table || !state.lightsOffIds.includes(String(table.id));
  };

  /** Re-read after a success: its failure is reported on its own (the text returned), the action stands. */
  async function refreshAfterSuccess(id: string): Promise<string | null> {
    try {
      await deps.refreshTable(id);
      return null;
    } catch (error) {
      const message = errorText(error, '');
      return message ? `${REFRESH_FAILED}：${message}` : REFRESH_FAILED;
    }
  }

  /** Re-read after a failed call, so the floor shows what the back end did; stays quiet. */
  async function refreshAfterFailure(id: string) {
    if (!id) return;
    try {
      await deps.refreshTable(id);
    } catch (error) {
      warn('[table] 操作失败后的桌台刷新也失败', { tableId: id, error });
    }
  }

  /**
   * The steps every back-end action shares: the busy flag, the calls in order (the first failure
   * shows its text, re-reads the table quietly and ends the action), then the re-read, the
   * success toast and, after it, the re-read's own warning. Each action gives only what differs.
   */
  async function runAction(run: {
    busy: BusyFlag;
    tableId: string;
    calls: ActionCall[];
    /** The table to re-read after success, from the last call's answer; the acted-on one by default. */
    refreshId?: (answer: unknown) => string;
    /** Runs after the re-read, before the success toast. */
    afterRefresh?: () => void;
    success: string;
  }): Promise<boolean> {
    if (state[run.busy]) return false;
    state[run.busy] = true;
    try {
      let answer: unknown;
      for (const call of run.calls) {
        try {
          answer = await call.send();
        } catch (error) {
          toast.error(call.failure(error));
          await refreshAfterFailure(run.tableId);
          return false;
        }
      }
      const refreshWarning = await refreshAfterSuccess(run.refreshId?.(answer) ?? run.tableId);
      run.afterRefresh?.();
      toast.success(run.success);
      if (refreshWarning) toast.warning(refreshWarning);
      return true;
    } finally {
      state[run.busy] = false;
    }
  }

  /** Selection changed to another object: sample orders back to their first look. */
  function resetOrderState() {
    state.checkedOrderIds = ['main'];
    state.expandedOrderIds = orders.map((o) => o.id);
  }

  const failed = (fallback: string) => (error: unknown) => errorText(error, fallback);

  async function runTableAction(kind: 'open' | 'close', endTime?: number, minutes?: number): Promise<boolean> {
    const target = deps.selected();
    if (!target || !target.id || state.tableActionBusy) return false;
    const id = String(target.id);
    if (kind === 'open') {
      return runAction({
        busy: 'tableActionBusy',
        tableId: id,
        calls: [{ send: () => deps.api.tableApi.open(minutes === undefined ? { id } : { id, minutes }), failure: failed('开台失败') }],
        afterRefresh: () => {
          const opened = deps.findTable(id) ?? target;
          if (endTime === undefined) delete opened.stopAt;
          else opened.stopAt = endTime;
          deps.tick();
        },
        success: '开台成功',
      });
    }
    const billingId = typeof target.billingId === 'string' ? target.billingId : '';
    const orderId = typeof target.orderId === 'string' ? target.orderId : '';
    const calls: ActionCall[] = [{ send: () => deps.api.tableApi.close({ id }), failure: failed('关台失败') }];
    if (billingId && orderId) {
      calls.push({
        send: () => deps.api.billingApi.stop({ id: billingId, order_id: orderId }),
        failure: (error) => `已关台，但停止计费失败：${errorText(error, '接口请求失败')}`,
      });
    }
    return runAction({ busy: 'tableActionBusy', tableId: id, calls, success: '关台成功' });
  }

  async function confirmTimedOpen(payload: TimerConfirm): Promise<boolean> {
    const table = deps.selected();
    if (!table) return false;
    if (table.status !== 'idle') {
      toast.warning('当前桌台已开始计费，暂不支持修改定时截止时间');
      return false;
    }
    const endTime = deps.now() + payload.minutes * 60000;
    return runTableAction('open', endTime, payload.minutes);
  }

  async function openWithPicker(workspace: 'products' | 'assistants'): Promise<boolean> {
    const ok = await runTableAction('open');
    if (ok) deps.showWorkspace(workspace);
    return ok;
  }

  async function settleOrder(): Promise<void> {
    // A second click while the box is open does nothing; while the settlement runs it is told
    // there is nothing (more) to settle.
    if (state.settleConfirming) return;
    const table = deps.selected();
    if (!table || !hasOrder(table) || state.settleBusy) {
      toast.warning('当前桌台没有可结账的订单');
      return;
    }
    const id = String(table.id ?? '');
    const orderId = String(table.orderId);
    state.settleConfirming = true;
    try {
      await confirm(`确认结算${table.group} ${table.no}的当前订单吗？`, '确认结账', {
        type: 'warning',
        confirmButtonText: '确认结账',
        cancelButtonText: '取消',
      });
    } catch {
      return;
    } finally {
      state.settleConfirming = false;
    }
    await runAction({
      busy: 'settleBusy',
      tableId: id,
      calls: [{ send: () => deps.api.orderApi.settle({ id: orderId }), failure: failed('结账失败') }],
      refreshId: (answer) => settledTableIdOf(answer, id),
      success: '结账成功',
    });
  }

  /**
   * Pause or resume, as the menu entry that was tapped named it. When the table already is where
   * that entry would take it (a repeated tap after the first one came back), nothing is sent: the
   * tap never turns into the opposite request.
   */
  async function toggleBilling(action: BillingToggle): Promise<void> {
    if (state.billingToggleBusy) return;
    const table = deps.selected();
    // Looser than settling's test: any order id that is not empty is sent, "0" included.
    if (!table || table.orderId === undefined || table.orderId === null || String(table.orderId) === '') {
      toast.warning('当前桌台没有可操作的计费记录');
      return;
    }
    const id = String(table.id ?? '');
    const orderId = String(table.orderId);
    const paused = table.billingPaused === true;
    if (paused !== (action === 'resume')) return;
    const body = { order_id: orderId };
    await runAction({
      busy: 'billingToggleBusy',
      tableId: id,
      calls: [
        paused
          ? { send: () => deps.api.billingApi.resume(body), failure: failed('恢复计费失败') }
          : { send: () => deps.api.billingApi.pause(body), failure: failed('暂停计费失败') },
      ],
      success: paused ? '计费已恢复' : '计费已暂停',
    });
  }

  function openTableTimer() {
    state.timerDialogOpen = true;
  }

  function openTableAction(mode: OperationMode) {
    if (!deps.selected()) return;
    state.operationMode = mode;
    state.operationDialogOpen = true;
  }

  function resetTableView(view: T) {
    view.amount = 0;
    view.status = 'idle';
    delete view.time;
    delete view.timeLabel;
    delete view.openedAt;
    delete view.billings;
    view.billingPaused = false;
    delete view.stopAt;
  }

  function copyTableRuntime(source: T, target: T) {
    target.amount = source.amount;
    target.status = source.status;
    for (const key of ['time', 'timeLabel', 'openedAt', 'billings', 'stopAt'] as const) {
      if (source[key] === undefined) delete target[key];
      else (target as ActionTable)[key] = source[key] as never;
    }
  }

  function applyTableOperation(target: T) {
    const source = deps.selected();
    if (!source || source === target) return;
    if (state.operationMode === 'change') {
      copyTableRuntime(source, target);
      resetTableView(source);
      deps.select(target);
      toast.success(`已换至 ${target.group}${target.no} 号桌`);
    } else {
      target.amount = fenToYuan(yuanToFen(target.amount) + yuanToFen(source.amount));
      resetTableView(source);
      deps.select(target);
      toast.success(`已并入 ${target.group}${target.no} 号桌`);
    }
  }

  /** Switches the light as the tapped entry named it ("关灯" off, "开灯" on); a repeat changes nothing. */
  function toggleTableLight(action: LightSwitch) {
    const table = deps.selected();
    if (!table) return;
    const key = String(table.id);
    const at = state.lightsOffIds.indexOf(key);
    if ((at < 0) !== (action === 'off')) return;
    if (at < 0) {
      state.lightsOffIds.push(key);
      toast.success('已关闭桌台灯光');
    } else {
      state.lightsOffIds.splice(at, 1);
      toast.success('已开启桌台灯光');
    }
  }

  function toggleOrder(orderId: string) {
    const at = state.expandedOrderIds.indexOf(orderId);
    if (at >= 0) state.expandedOrderIds.splice(at, 1);
    else state.expandedOrderIds.push(orderId);
  }

  function feeItemAction(key: string, item: FeeItem) {
    toast.success(`已选择${item.name}的${feeActionLabels[key] ?? key}操作`);
  }

  return {
    state,
    orders,
    checkedAmount,
    lightOn,
    resetOrderState,
    runTableAction,
    openIdleTable: () => runTableAction('open'),
    openWithProducts: () => openWithPicker('products'),
    openWithAssistants: () => openWithPicker('assistants'),
    closeTable: () => runTableAction('close'),
    confirmTimedOpen,
    settleOrder,
    toggleBilling,
    openTableTimer,
    openTableAction,
    applyTableOperation,
    toggleTableLight,
    toggleOrder,
    feeItemAction,
  };
}

export type TableActions<T extends ActionTable = ActionTable> = ReturnType<typeof createTableActions<T>>;
