// Records the side panel shows besides the selected table: the orders of its order face and
// their fee lines. The floor and the order list each pass their own sample orders.

import type { TableView } from '../tableView';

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
export type PanelTable = Pick<TableView, 'group' | 'no' | 'status' | 'rawStatus' | 'orderId' | 'billingPaused'>;

/** What a billing entry of the more menu asked for: the action its label named. */
export type BillingToggle = 'pause' | 'resume';
/** What a light entry of the more menu asked for. */
export type LightSwitch = 'off' | 'on';

/** The events of the side panel: every button emits, the screen that hosts the panel acts. */
export type PanelEmits = {
  'update:selectedTable': [value: null];
  'update:checkedOrderIds': [value: string[]];
  toggleOrder: [orderId: string];
  openIdleTable: [];
  openTableTimer: [];
  openWithProducts: [];
  openWithAssistants: [];
  openGroupPurchase: [];
  openMemberBinding: [];
  showProducts: [];
  showAssistants: [];
  feeItemAction: [key: string, item: FeeItem];
  settleOrder: [];
  closeTable: [];
  openTableAction: [mode: 'change' | 'merge'];
  toggleBilling: [action: BillingToggle];
  toggleTableLight: [action: LightSwitch];
};
