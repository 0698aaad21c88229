// The order list's built-in rows and the side panel's sample table and orders. Row totals are
// whole fen; the panel's orders are the floor's samples in the panel's own record shape.
import { sampleOrders } from '@/floor/panel/sampleOrders';
import type { PanelOrder } from '@/floor/panel/types';
import type { TableView } from '@/floor/tableView';

export type OrderTab = 'open' | 'hang' | 'settled';

export const ORDER_TABS: readonly { key: OrderTab; label: string }[] = Object.freeze([
  { key: 'open', label: '开台中订单' },
  { key: 'hang', label: '已挂账订单' },
  { key: 'settled', label: '已结账订单' },
]);

export interface OrderListRow {
  id: string;
  /** A table's label ("中式八球 5") or 收银台, the cashier desk. */
  table: string;
  type: '台桌单' | '商城单';
  quantity: number;
  /** Local date-time text "YYYY-MM-DD HH:MM:SS". */
  createdAt: string;
  /** Time on account ("0天23小时"), or 已结账. */
  duration: string;
  reason: string;
  operator: string;
  amountFen: number;
  status: OrderTab;
}

const row = (r: OrderListRow): OrderListRow => Object.freeze(r);

/** Built-in order; each tab's rows run newest first. */
export const sampleOrderRows: readonly OrderListRow[] = Object.freeze([
  row({ id: 'open-1', table: '收银台', type: '商城单', quantity: 1, createdAt: '2026-06-18 21:36:12', duration: '0天0小时', reason: '顾客稍后支付', operator: '收银员01', amountFen: 188_800, status: 'open' }),
  row({ id: 'open-2', table: '中式八球 12', type: '台桌单', quantity: 1, createdAt: '2026-06-17 22:05:40', duration: '0天23小时', reason: '顾客稍后支付', operator: '收银员02', amountFen: 2_000, status: 'open' }),
  row({ id: 'hang-1', table: '斯诺克 3', type: '台桌单', quantity: 1, createdAt: '2026-06-07 00:20:18', duration: '11天21小时', reason: '撤销结账', operator: '收银员01', amountFen: 33_354, status: 'hang' }),
  row({ id: 'hang-2', table: '中式八球 5', type: '台桌单', quantity: 3, createdAt: '2026-05-29 19:11:05', duration: '20天2小时', reason: '撤销结账', operator: '收银员02', amountFen: 18_350, status: 'hang' }),
  row({ id: 'hang-3', table: '棋牌包厢 8', type: '台桌单', quantity: 1, createdAt: '2026-05-16 14:48:30', duration: '33天6小时', reason: '撤销结账', operator: '收银员03', amountFen: 48_350, status: 'hang' }),
  row({ id: 'hang-4', table: '中式八球 5', type: '台桌单', quantity: 4, createdAt: '2026-05-02 09:27:51', duration: '47天12小时', reason: '撤销结账', operator: '收银员01', amountFen: 62_177, status: 'hang' }),
  row({ id: 'hang-5', table: '斯诺克 1', type: '台桌单', quantity: 1, createdAt: '2026-04-20 23:02:44', duration: '58天22小时', reason: '系统自动挂单', operator: '系统', amountFen: 216_489, status: 'hang' }),
  row({ id: 'settled-1', table: '收银台', type: '商城单', quantity: 2, createdAt: '2026-04-12 16:30:09', duration: '已结账', reason: '正常结账', operator: '收银员02', amountFen: 26_800, status: 'settled' }),
]);

const SAMPLE_GROUP = '中式八球';

/** The part of a table record the sample carries: no id and no order, so nothing can be settled. */
export type SamplePanelTable = Pick<TableView, 'no' | 'group' | 'amount' | 'status' | 'time' | 'timeLabel' | 'rawStatus' | 'billingPaused'>;

/** The panel's sample table: a member table without id or order. */
export const samplePanelTable: Readonly<SamplePanelTable> = Object.freeze({
  no: '12',
  group: SAMPLE_GROUP,
  amount: 326,
  status: 'member',
  time: '01:39',
  timeLabel: '',
  rawStatus: 3,
  billingPaused: false,
});

/** The floor's sample orders, the main order's table line named by the sample table's group. */
export const samplePanelOrders: readonly PanelOrder[] = Object.freeze(
  sampleOrders.map((order) =>
    order.id === 'main'
      ? { ...order, items: order.items.map((item) => (item.type === 'table' ? { ...item, name: samplePanelTable.group } : item)) }
      : order,
  ),
);
