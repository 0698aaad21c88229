// The order of the reads of a table. Every read of a table (its type's list, a refresh, a billing
// re-read) takes a ticket when its request leaves, so that of two reads of one table the answer
// of the later request wins even when it arrives first:
// - a billing re-read that left before the table's last applied read is dropped;
// - a list read or refresh that left before the table's last applied re-read keeps that
//   re-read's billing (the re-read says nothing of the rest of the table).
import { markRaw, toRaw } from 'vue';
import { setBillings, type BillingRecord, type TableView } from './tableView';

export function createReadTickets() {
  /** Handed out when a read of tables leaves; a later request has a larger ticket. */
  let lastTicket = 0;
  /** Per table id: the ticket of the list read or refresh whose answer its view shows. */
  const viewTicket = new Map<string, number>();
  /** Per type key and table id: the ticket of the latest list read that took it off that type. */
  const droppedBy = new Map<string, number>();
  /** Per table id: the last billing re-read applied to it, newer than its view's read. */
  const reReads = new Map<string, { ticket: number; orderId: string | undefined; billing: BillingRecord }>();

  /** True when the table's view comes from a list read or refresh that left after `ticket`. */
  function viewIsNewer(tableId: string, ticket: number): boolean {
    return (viewTicket.get(tableId) ?? 0) > ticket;
  }

  return {
    take: () => ++lastTicket,
    viewIsNewer,

    /** The list read of type `key` with `ticket` took the table off that type: an older read must not put it back there. */
    dropped(tableId: string, key: string, ticket: number): void {
      const k = `${key}\u0000${tableId}`;
      droppedBy.set(k, Math.max(ticket, droppedBy.get(k) ?? 0));
    },
    /** Whether a list read of type `key` that left after `ticket` took the table off that type. */
    droppedLater: (tableId: string, key: string, ticket: number): boolean => (droppedBy.get(`${key}\u0000${tableId}`) ?? 0) > ticket,

    /** True when a read of the table that left after `ticket` has been applied: a re-read too. */
    anyReadIsNewer(tableId: string, ticket: number): boolean {
      return viewIsNewer(tableId, ticket) || (reReads.get(tableId)?.ticket ?? 0) > ticket;
    },

    /** A billing re-read with `ticket` was applied: a list read or refresh that left before it keeps its billing. */
    reReadApplied(tableId: string, ticket: number, orderId: string | undefined, billing: BillingRecord): void {
      reReads.set(tableId, { ticket, orderId, billing });
    },

    /**
     * A view read by a request with `ticket` goes on the floor: its table now shows that read. A
     * billing re-read that left after that request and was applied keeps its billing in the view,
     * as long as the view still holds that billing of that order.
     */
    adopt(view: TableView, ticket: number): TableView {
      viewTicket.set(view.id, Math.max(ticket, viewTicket.get(view.id) ?? 0));
      const reRead = reReads.get(view.id);
      if (!reRead) return view;
      if (reRead.ticket < ticket) {
        reReads.delete(view.id);
        return view;
      }
      const billings = toRaw(view).billings;
      if (view.orderId !== reRead.orderId || !Array.isArray(billings)) return view;
      const index = billings.findIndex((b) => b && b.id === reRead.billing.id);
      if (index < 0) return view;
      const copy = billings.slice();
      copy[index] = reRead.billing;
      setBillings(view, markRaw(copy));
      return view;
    },
  };
}

export type ReadTickets = ReturnType<typeof createReadTickets>;
