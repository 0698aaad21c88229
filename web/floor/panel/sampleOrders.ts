// The floor's built-in sample orders and the labels of the fee-line actions.
import { fenToYuan, yuanToFen } from '@/core/money';
import type { FeeItem, FeeItemType, PanelOrder } from './types';

export const sampleOrders: readonly PanelOrder[] = Object.freeze([
  {
    id: 'main',
    name: '主单',
    amount: 0,
    items: [
      { type: 'table', tag: '台', name: '中式八球台', desc: '59.00/小时', time: '0秒', amount: '0.00' },
      { type: 'assistant', tag: '助', name: '陪打助教', desc: '88.00/小时', time: '0秒', amount: '0.00' },
    ],
  },
  {
    id: 'extra-1',
    name: '单子2',
    amount: 176,
    items: [
      { type: 'assistant', tag: '助', name: '助教 A', desc: '88.00/小时', time: '1小时', amount: '88.00' },
      { type: 'assistant', tag: '助', name: '助教 B', desc: '88.00/小时', time: '1小时', amount: '88.00' },
    ],
  },
  {
    id: 'extra-2',
    name: '单子3',
    amount: 58,
    items: [{ type: 'table', tag: '台', name: '临时加时', desc: '桌台加时', time: '30分钟', amount: '58.00' }],
  },
]) as readonly PanelOrder[];

export const feeActionLabels: Readonly<Record<string, string>> = Object.freeze({
  inquiry: '询问',
  'change-assistant': '换教',
  discount: '打折',
  schedule: '定时',
  'add-time': '补时',
  performance: '业绩关联',
  details: '详情',
});

export type FeeActionTone = 'primary' | 'warning' | 'accent';
export interface FeeAction {
  key: string;
  label: string;
  tone: FeeActionTone;
}

/** The actions revealed behind a fee line, left to right, by the line's type. */
export const feeItemActions: Readonly<Record<FeeItemType, readonly FeeAction[]>> = Object.freeze({
  assistant: [
    { key: 'inquiry', label: '询问', tone: 'primary' },
    { key: 'change-assistant', label: '换教', tone: 'primary' },
    { key: 'discount', label: '打折', tone: 'warning' },
    { key: 'schedule', label: '定时', tone: 'accent' },
  ],
  table: [
    { key: 'add-time', label: '补时', tone: 'warning' },
    { key: 'discount', label: '打折', tone: 'primary' },
    { key: 'performance', label: '业绩关联', tone: 'warning' },
    { key: 'details', label: '详情', tone: 'accent' },
  ],
});

/** Whole fen of the orders whose ids are checked; an id without an order adds nothing. */
export function checkedAmountFen(orders: readonly PanelOrder[], checkedIds: readonly string[]): number {
  let fen = 0;
  for (const order of orders) if (checkedIds.includes(order.id)) fen += yuanToFen(order.amount);
  return fen;
}

/** Yuan sum of the orders whose id is checked, summed in whole fen. */
export function checkedAmountOf(orders: readonly PanelOrder[], checkedIds: readonly string[]): number {
  return fenToYuan(checkedAmountFen(orders, checkedIds));
}

export type { FeeItem };
