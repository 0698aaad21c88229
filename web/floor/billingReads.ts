// The per-minute re-read of running billings, with what is recorded of each billing's reads.
// - A billing is re-read at most once at a time (one request in flight per billing).
// - Records just loaded (list, refresh, push) count as current for the minute they were read in,
//   so the first tick after them re-reads nothing and the re-reads of a floor spread over the
//   minute, each billing when its own running time passes a whole minute.
// - A billing whose re-read fails waits through a `retryBook`; any answer, also one that is
//   dropped, counts that billing as read for its minute, so it is not asked again every second.
//   A fresh record of a billing forgets both, and marks ahead of the clock (the server-corrected
//   clock moved back) are brought back to it, so the re-reads go on each minute.
import { markRaw } from 'vue';
import type { billingApi as realBillingApi } from './api';
import type { ReadTickets } from './readTickets';
import { retryBook } from './retryBook';
import { parseDateTime, setBillings, type BillingRecord, type TableView } from './tableView';

export const BILLING_SYNC_FAILED_TEXT = '[billing/info] 定时计费内容同步失败';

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

/** A running first billing read just now counts as current for the minute it was read in. */
export function markBillingsCurrent(view: TableView, now: number): void {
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

/** Key of one billing of one table; ids keep their type (5 and "5" differ). */
function billingKey(tableId: string, id: unknown): string {
  return `${tableId}\u0000${typeof id}:${String(id)}`;
}

export interface BillingReadDeps {
  billingApi: Pick<typeof realBillingApi, 'info'>;
  now: () => number;
  warn: (message: string, detail: unknown) => void;
  tickets: ReadTickets;
  /** Every view of the table on the floor now, by id. */
  viewsOfTable: (id: string) => TableView[];
}

export function createBillingReads(deps: BillingReadDeps) {
  const inFlight = new Set<string>();
  /** Billings whose re-read failed. */
  const retries = retryBook<string>();
  /** The minute each billing was last answered for, whether or not its answer was applied. */
  const readMinute = new Map<string, number>();

  /** Applies an answer to the table as it is now, in every list that holds it: matched by ids, not by object. */
  function apply(tableId: string, orderId: string | undefined, answer: BillingRecord, minutes: number, ticket: number): void {
    // A read of the table that left after this request has been applied: it is newer (a
    // pause's refresh, say), and this answer would undo it.
    if (deps.tickets.anyReadIsNewer(tableId, ticket)) return;
    const billing = { ...answer, syncMinuteAt: minutes };
    let applied = false;
    for (const target of deps.viewsOfTable(tableId)) {
      // A refresh may have replaced the view meanwhile, and an answer for an order that has
      // changed since is dropped.
      if (target.orderId !== orderId || !Array.isArray(target.billings)) continue;
      const index = target.billings.findIndex((b) => b && b.id === answer.id);
      if (index < 0) continue;
      const copy = target.billings.slice();
      copy[index] = billing;
      setBillings(target, markRaw(copy));
      applied = true;
    }
    if (applied) deps.tickets.reReadApplied(tableId, ticket, orderId, billing);
  }

  /** Re-reads the table's running billing when its running time has passed a whole minute. */
  function sync(table: TableView, now: number): void {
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
    if ((readMinute.get(key) ?? 0) > mark) readMinute.set(key, mark);
    // So is a failed re-read's last failure: its wait counts from the move back.
    retries.notAfter(key, now);
    if ((first.syncMinuteAt ?? 0) > mark) {
      const copy = list.slice();
      copy[0] = { ...first, syncMinuteAt: mark };
      table.billings = markRaw(copy);
      return;
    }
    if (!(minutes > (first.syncMinuteAt ?? 0))) return;
    const orderId = table.orderId;
    if (minutes <= (readMinute.get(key) ?? 0)) return;
    // One request in flight per billing, also when two tiles hold it (a change or merge on the
    // page copies a table's billings to another); each tile's marks stay its own.
    const asked = `${typeof first.id}:${String(first.id)}`;
    if (inFlight.has(asked) || retries.waiting(key, now)) return;
    inFlight.add(asked);
    const ticket = deps.tickets.take();
    deps.billingApi
      .info({ id: first.id })
      .then(
        (answer) => {
          retries.forget(key);
          // Answered: read for this minute, also when what came back cannot be applied.
          readMinute.set(key, Math.max(minutes, readMinute.get(key) ?? 0));
          if (answer && typeof answer === 'object') apply(tableId, orderId, answer, minutes, ticket);
        },
        (error) => {
          deps.warn(BILLING_SYNC_FAILED_TEXT, { tableId, orderId, error });
          retries.failed(key, deps.now());
        },
      )
      .finally(() => inFlight.delete(asked));
  }

  /** A fresh record of the table: what was recorded of its billings' reads is forgotten. */
  function forget(view: TableView): void {
    const billings = view.billings;
    if (!Array.isArray(billings)) return;
    for (const billing of billings) {
      if (!billing || typeof billing !== 'object') continue;
      const key = billingKey(view.id, billing.id);
      readMinute.delete(key);
      retries.forget(key);
    }
  }

  return { sync, forget };
}
