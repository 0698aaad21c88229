// What the checkout dialog shows: its fee lines and the money format of every amount in it.
import { formatYuan, yuanToFen } from '@/core/money';

export interface FeeLine {
  label: string;
  /** Yuan. */
  amount: unknown;
}

export type PaymentMethod = 'cash' | 'offline-scan' | 'on-account' | 'aggregate';

export interface PaymentChoice {
  method: PaymentMethod;
  /** The dialog's `amount` as it was given. */
  amount: unknown;
}

export const PAYMENT_BUTTONS: readonly { text: string; method: PaymentMethod; group: 'left' | 'right' }[] = [
  { text: '现金支付', method: 'cash', group: 'left' },
  { text: '离线扫码', method: 'offline-scan', group: 'left' },
  { text: '挂账', method: 'on-account', group: 'right' },
  { text: '聚合支付', method: 'aggregate', group: 'right' },
];

const DEFAULT_LABELS = ['助理教练费用', '自营券费用', '商品减免', '优惠减免', '会员优惠', '平台代金券抵扣', '预付金额'];

/** The given lines when there are any, else the default lines with the goods line at `amount`. */
export function feeLinesOf(feeItems: readonly FeeLine[] | undefined, amount: unknown): FeeLine[] {
  if (feeItems && feeItems.length > 0) return [...feeItems];
  return [{ label: '商品消费', amount }, ...DEFAULT_LABELS.map((label) => ({ label, amount: 0 }))];
}

/**
 * Yuan with two decimals, printed from whole fen; an absent, null, empty or zero value, and
 * one that is no number, shows 0.00.
 */
export function checkoutMoneyText(value: unknown): string {
  return formatYuan(yuanToFen(value));
}
