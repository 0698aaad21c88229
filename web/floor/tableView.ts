// Records of the table floor: what the back end sends for table types, tables and billings, and
// the page's own view of one table (`TableView`) with the rules that build and update it.
//
// Money: billing amounts arrive in fen and are summed as whole fen; a view's `amount` is yuan,
// always written from whole fen (see core/money).
//
// Tables are identified by `id`; `no` is only the label (numbers repeat across types).
import { fenToYuan, sumFen } from '@/core/money';
import { parseLocalDateTime } from '@/core/serverClock';
import { numberOf, textOf } from '@/core/values';

export type TableStatus = 'idle' | 'active' | 'member' | 'soon' | 'unavailable';

/** One table type (a tab of the floor) as the back end sends it. */
export interface TableType {
  code?: string | number | null;
  id?: string | number | null;
  name?: string | null;
  sort?: number | string | null;
  [field: string]: unknown;
}

/** One billing of a table's order as the back end sends it. */
export interface BillingRecord {
  id: string | number;
  /** 1 running, 2 paused (number or numeric text). */
  status?: number | string | null;
  /** Amount billed so far, in fen (number or numeric text). */
  amount?: number | string | null;
  start_time?: string | null;
  /** Planned end of a timed opening. */
  stop_time?: string | null;
  /** Closing time. */
  end_time?: string | null;
  /** Seconds billed. */
  duration?: number | string | null;
  /** Seconds paused. */
  stop_seconds?: number | string | null;
  /** Page-side: whole minutes from start_time to the server time of the last re-read. */
  syncMinuteAt?: number;
  [field: string]: unknown;
}

/** One table as the back end sends it in "/table/list" and "/table/info". */
export interface TableRecord {
  id?: string | number | null;
  number?: string | number | null;
  name?: string | number | null;
  status?: number | string | null;
  type_code?: string | number | null;
  sort?: number | string | null;
  clean_status?: unknown;
  clean_switch?: unknown;
  dimmer_id?: string | number | null;
  dimmer_channel?: unknown;
  dimmer_status?: unknown;
  order_id?: string | number | null;
  billing_id?: string | number | null;
  billing?: { id?: string | number | null; status?: number | string | null } | null;
  billings?: BillingRecord[] | null;
  open_time?: string | null;
  start_time?: string | null;
  [field: string]: unknown;
}

/** The page's record of one table; one mutable object per table, shared by reference. */
export interface TableView {
  id: string;
  /** Label of the tile: the record's `number` (as sent), else its `name`. */
  no: string | number;
  /** Name of the type the table was loaded under. */
  group: string;
  /** Amount in yuan, written from whole fen (fenToYuan); read back with yuanToFen. */
  amount: number;
  status: TableStatus;
  /** The record's status as a number (NaN when absent). */
  rawStatus: number;
  typeId: string;
  cleanStatus: unknown;
  cleanSwitch: unknown;
  dimmerId: string;
  dimmerChannel: unknown;
  dimmerStatus: unknown;
  orderId?: string;
  billingId?: string;
  billingPaused: boolean;
  billings?: BillingRecord[];
  /** Opening time, epoch ms. */
  openedAt?: number;
  /** Planned end of a timed opening, epoch ms. */
  stopAt?: number;
  /** Clock text written by the floor's tick. */
  time?: string;
  /** "" beside an elapsed time, "剩" beside a remaining time. */
  timeLabel?: string;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(Z|[+-]\d{2}:\d{2})?)?$/;
const pad2 = (n: number | string) => String(n).padStart(2, '0');

/**
 * Reads "YYYY-MM-DD HH:MM:SS" (or the ISO forms with "T", without seconds, with fractions) as
 * local time; a zone suffix, when present, is honoured. Returns epoch ms, or undefined when the
 * text is empty or names no moment.
 */
export function parseDateTime(text: unknown): number | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  const m = DATE_TIME.exec(text.replace(' ', 'T'));
  if (!m) return undefined;
  const [, y, mo, d, h = '00', mi = '00', s = '00', frac, zone] = m;
  const local = parseLocalDateTime(`${y}-${mo}-${d} ${h}:${mi}:${s}`);
  if (local === null) return undefined;
  const ms = frac ? Math.floor(Number(`0.${frac}`) * 1000) : 0;
  if (!zone) return local + ms;
  // Same wall-clock fields read in UTC, then shifted by the given offset.
  const utc = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s), ms);
  if (zone === 'Z') return utc;
  const sign = zone[0] === '-' ? -1 : 1;
  const offsetMin = Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6));
  return utc - sign * offsetMin * 60000;
}

/** View status of a back-end state code. */
export function tableStatusOf(code: unknown): TableStatus {
  switch (numberOf(code)) {
    case 2:
      return 'active';
    case 3:
      return 'member';
    case 4:
      return 'soon';
    case 5:
    case 6:
      return 'unavailable';
    default:
      return 'idle';
  }
}

/** Key of a type: its code, else its id, always as text ("" when it has neither). */
export function typeKey(type: TableType): string {
  if (type.code !== undefined && type.code !== null) return textOf(type.code);
  return textOf(type.id);
}

export function typeName(type: TableType): string {
  return type.name ? textOf(type.name) : '未命名类型';
}

function sortValue(value: unknown): number {
  const n = numberOf(value);
  return Number.isFinite(n) ? n : 0;
}

/** Ascending by `sort` (absent, null or unreadable count as 0); ties keep their order. */
export function sortBySort<T extends { sort?: unknown }>(list: readonly T[]): T[] {
  return list
    .map((item, index) => ({ item, index, key: sortValue(item?.sort) }))
    .sort((a, b) => a.key - b.key || a.index - b.index)
    .map((e) => e.item);
}

/** Builds a new view of a back-end table record. */
export function toTableView(record: TableRecord, group: string): TableView {
  const r: TableRecord = isObject(record) ? record : {};
  const number = r.number;
  const numberMissing = number === undefined || number === null || number === '' || numberOf(number) === 0;
  const billing = isObject(r.billing) ? r.billing : undefined;
  let billingId: string | undefined;
  if (r.billing_id !== undefined && r.billing_id !== null) billingId = textOf(r.billing_id);
  else if (billing && billing.id !== undefined && billing.id !== null) billingId = textOf(billing.id);
  const openTime = typeof r.open_time === 'string' && r.open_time !== '' ? r.open_time : undefined;
  return {
    id: textOf(r.id),
    no: numberMissing ? (r.name ?? '') : (number as string | number),
    group,
    amount: 0,
    status: tableStatusOf(r.status),
    rawStatus: numberOf(r.status),
    typeId: textOf(r.type_code),
    cleanStatus: r.clean_status,
    cleanSwitch: r.clean_switch,
    dimmerId: textOf(r.dimmer_id),
    dimmerChannel: r.dimmer_channel,
    dimmerStatus: r.dimmer_status,
    orderId: r.order_id === undefined || r.order_id === null ? undefined : textOf(r.order_id),
    billingId,
    billingPaused: billing ? numberOf(billing.status) === 2 : false,
    billings: Array.isArray(r.billings) ? r.billings : undefined,
    openedAt: openTime !== undefined ? parseDateTime(openTime) : parseDateTime(r.start_time),
    stopAt: undefined,
    time: undefined,
    timeLabel: undefined,
  };
}

/** A table has an order when its orderId, trimmed, is neither empty nor "0". */
export function hasOrder(view: Pick<TableView, 'orderId'> | null | undefined): boolean {
  if (!view || view.orderId === undefined || view.orderId === null) return false;
  const t = String(view.orderId).trim();
  return t !== '' && t !== '0';
}

export function clearBillingState(view: TableView): void {
  view.billingPaused = false;
  view.stopAt = undefined;
}

/** Brings the view's money, pause flag, planned end and opening time into line with a list. */
export function applyBillings(view: TableView, billings: readonly BillingRecord[]): void {
  if (!hasOrder(view)) return;
  if (billings.length === 0) {
    view.amount = 0;
    clearBillingState(view);
    return;
  }
  const first = billings[0] ?? ({} as BillingRecord);
  if (first.status !== undefined && first.status !== null) view.billingPaused = numberOf(first.status) === 2;
  view.amount = fenToYuan(sumFen(billings.map((b) => b?.amount)));
  view.stopAt = typeof first.stop_time === 'string' ? parseDateTime(first.stop_time) : undefined;
  if (typeof first.start_time === 'string') {
    const start = parseDateTime(first.start_time);
    if (start !== undefined) view.openedAt = start;
  }
}

export function setBillings(view: TableView, billings: BillingRecord[]): void {
  view.billings = billings;
  applyBillings(view, billings);
}

/** Run on every view after it is built, merged or refreshed. */
export function normalizeTableView(view: TableView): void {
  if (hasOrder(view) && Array.isArray(view.billings)) {
    setBillings(view, view.billings);
    return;
  }
  view.amount = 0;
  clearBillingState(view);
  view.time = undefined;
  view.timeLabel = undefined;
}

/**
 * Finds one table record in a "/table/info" answer: the record itself, or one reached through
 * lists and the members table, table_info, data, result, at most three steps down.
 */
export function findTableRecord(value: unknown, depth = 0): TableRecord | undefined {
  if (depth > 3 || typeof value !== 'object' || value === null) return undefined;
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = findTableRecord(item, depth + 1);
      if (found) return found;
    }
    return undefined;
  }
  const obj = value as Record<string, unknown>;
  if (obj.id !== undefined && (obj.type_code !== undefined || obj.number !== undefined || obj.name !== undefined)) {
    return obj as TableRecord;
  }
  for (const member of ['table', 'table_info', 'data', 'result']) {
    const found = findTableRecord(obj[member], depth + 1);
    if (found) return found;
  }
  return undefined;
}

/** Table id named by a socket push for the floor, or undefined when the push is not one. */
export function tablePushTarget(message: unknown): string | undefined {
  if (!isObject(message)) return undefined;
  if (typeof message.type !== 'string' || !message.type.toLowerCase().includes('table')) return undefined;
  const data = message.data;
  if (!isObject(data) || data.table_id === undefined) return undefined;
  return textOf(data.table_id);
}

// ---- time text ----

/** Hours (not wrapped), minutes and seconds, each at least two digits. */
export function formatClock(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return `${pad2(h)}:${pad2(m)}:${pad2(s % 60)}`;
}

export function formatElapsed(start: number, now: number): string {
  return formatClock(Math.max(0, Math.floor((now - start) / 1000)));
}

/** Whole seconds left until the end, rounded up; 0 once it has passed. */
export function remainingSeconds(stopAt: number, now: number): number {
  return Math.max(0, Math.ceil((stopAt - now) / 1000));
}

const BILLING_TIME = /^(?:\d{4}-)?(\d{2})-(\d{2})[ T](\d{2}):(\d{2})/;

/** "2025-03-01 09:05:33" → "03-01 09:05"; empty → ""; other text unchanged. */
export function formatBillingTime(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  const text = textOf(value);
  const m = BILLING_TIME.exec(text);
  return m ? `${m[1]}-${m[2]} ${m[3]}:${m[4]}` : text;
}

/** Seconds as "N小时M分钟" text; undefined (line hidden) for negative or unreadable values. */
export function formatBillingDuration(value: unknown): string | undefined {
  let n: number;
  if (value === null || value === '') n = 0;
  else if (typeof value === 'number' || typeof value === 'string') n = Number(value);
  else return undefined;
  if (!Number.isFinite(n) || n < 0) return undefined;
  const m = Math.floor(n / 60);
  const h = Math.floor(m / 60);
  const r = m % 60;
  if (h === 0) return r === 0 && n > 0 ? '不足1分钟' : `${r}分钟`;
  return r === 0 ? `${h}小时` : `${h}小时${r}分钟`;
}

export interface TileBillingTimes {
  start: string;
  end: string;
  seconds?: string;
  stopSeconds?: string;
}

/** Billing block of a tile, from the first billing; undefined when there is nothing to show. */
export function tileBillingTimes(billings: readonly BillingRecord[] | undefined): TileBillingTimes | undefined {
  const first = billings?.[0];
  if (!first) return undefined;
  const start = formatBillingTime(first.start_time);
  const seconds = formatBillingDuration(first.duration);
  const stopSeconds = formatBillingDuration(first.stop_seconds);
  if (start === '' && seconds === undefined && stopSeconds === undefined) return undefined;
  return { start, end: formatBillingTime(first.end_time), seconds, stopSeconds };
}
