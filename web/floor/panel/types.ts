// Records the side panel shows besides the selected table: the orders of its order face and
// their fee lines. The floor and the order list each pass their own sample orders.

export type FeeItemType = 'table' | 'assistant';

export interface FeeItem {
  type: FeeItemType;
  /** One-character badge such as 台 or 助. */
  tag: string;
  name: string;
  desc: string;
  time: string;
  /** Ready text, e.g. 88.00. */
  amount: string;
}

export interface PanelOrder {
  /** "main" for the main order. */
  id: string;
  name: string;
  /** Yuan; the panel does not show it, the floor sums the ticked ones. */
  amount: number;
  items: FeeItem[];
}

/** What the panel reads of the selected table. */
export interface PanelTable {
  group: string;
  no: string | number;
  status: string;
  rawStatus: number;
  orderId?: string | null;
  billingPaused: boolean;
}

/** True when the order id, trimmed, is neither empty nor "0". */
export function tableHasOrder(table: { orderId?: string | null } | null | undefined): boolean {
  if (!table || table.orderId === undefined || table.orderId === null) return false;
  const text = String(table.orderId).trim();
  return text !== '' && text !== '0';
}
