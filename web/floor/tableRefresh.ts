// One table read again: after every action on it, and on a socket push that names it. Of
// overlapping reads of one table, the later request's answer wins. A push whose read fails
// leaves the table behind: it is read again from the interval with the floor's growing wait
// (the next tick, then 2, 4, 8... s, at most a minute) until a read gets through, the back end
// says the table is gone (its refusal, or every type's list read since leaving it out) or the
// floor stops; a table that list reads dropped meanwhile (moving between types) is filed in its
// type by that read. Nothing of a push's read is shown; the support log hears
// once that the floor fell behind.
import { errorText } from '@/core/values';
import type { SocketMessage } from '@/core/socketBus';
import { isRefusal, type tableApi as realTableApi } from './api';
import type { FloorLists } from './floorLists';
import type { ReadTickets } from './readTickets';
import { retryBook } from './retryBook';
import { findTableRecord, tablePushTarget } from './tableView';

export const INVALID_INFO_TEXT = '桌台信息返回格式无效';
export const PUSH_READ_FAILED_TEXT = '[table/info] 推送后的桌台刷新失败';

export interface TableRefreshDeps {
  tableApi: Pick<typeof realTableApi, 'info'>;
  tickets: ReadTickets;
  lists: FloorLists;
  now: () => number;
  running: () => boolean;
  /** The floor has just fallen behind on a table: for the support log. */
  fellBehind: (message: string) => void;
  /** Runs after a table was put in place. */
  tick: () => void;
  /** A push named a table that no list holds (its type's list may be on its way). */
  offFloor?: (id: string) => void;
  /** A push read of the table ended, whatever its outcome. */
  readEnded?: (id: string) => void;
}

export function createTableRefresh(deps: TableRefreshDeps) {
  /** Tables whose push read failed, to be read again on the interval. */
  const retries = retryBook<string>();
  /** Per table id: push reads in flight (a retry waits for them: the latest one decides). */
  const reading = new Map<string, number>();
  /** Failures that are answers (no usable record): the back end was reached, nothing to make up. */
  const answered = new WeakSet<object>();

  function invalid(): Error {
    const error = new Error(INVALID_INFO_TEXT);
    answered.add(error);
    return error;
  }

  /**
   * Re-reads one table and puts the new view in place of the old one. Rejects with
   * "桌台信息返回格式无效" when the answer holds no usable record or the table is not on the floor.
   */
  async function refreshTable(tableId: string, pushed = false, ticket = deps.tickets.take()): Promise<void> {
    const id = String(tableId);
    const answer = await deps.tableApi.info({ id });
    if (deps.tickets.viewIsNewer(id, ticket)) return;
    const record = findTableRecord(answer);
    if (!record || record.id === null || record.id === undefined) throw invalid();
    if (!deps.lists.placeRefresh(record, ticket, pushed)) throw invalid();
    deps.tick();
  }

  /** Per table id: the number of its latest push read, whose outcome says whether it is behind. */
  const latestRead = new Map<string, number>();

  /** Per table id: the ticket of its latest push read. */
  const pushReadTicket = new Map<string, number>();

  function readPushed(id: string): Promise<void> {
    const read = (latestRead.get(id) ?? 0) + 1;
    latestRead.set(id, read);
    reading.set(id, (reading.get(id) ?? 0) + 1);
    const ticket = deps.tickets.take();
    pushReadTicket.set(id, ticket);
    return refreshTable(id, true, ticket)
      .then(
        // an earlier read answering after a later one failed leaves the table behind
        () => void (latestRead.get(id) === read && retries.forget(id)),
        (error) => {
          // a refusal is the back end's answer (the table is gone): asking again changes nothing
          if (answered.has(error) || isRefusal(error) || !deps.running()) return retries.forget(id);
          if (retries.size === 0) deps.fellBehind(`${PUSH_READ_FAILED_TEXT} table ${id}: ${errorText(error, '')}`);
          retries.failed(id, deps.now());
        },
      )
      .finally(() => {
        const left = (reading.get(id) ?? 1) - 1;
        if (left > 0) reading.set(id, left);
        else reading.delete(id);
        deps.readEnded?.(id);
      });
  }

  /** A push that names a table on the floor reads it again; one for a table not on it goes to `offFloor`. */
  function onTablePush(message: SocketMessage): void {
    const id = tablePushTarget(message);
    if (id === undefined) return;
    if (deps.lists.findTable(id)) void readPushed(id);
    else deps.offFloor?.(id);
  }

  /** The tables whose push read failed, read again once their wait is over. */
  function retryPushes(now: number): void {
    for (const id of retries.keys()) {
      if (reading.has(id)) continue;
      // Gone from the back end: every type's list, read after its read failed, left it out. (One
      // that only some lists dropped may be moving between types: its read files it in its own.)
      if (deps.lists.goneSince(id, pushReadTicket.get(id) ?? 0)) {
        retries.forget(id);
        deps.readEnded?.(id);
      } else if (!retries.waiting(id, now)) void readPushed(id);
    }
  }

  return {
    refreshTable: (id: string) => refreshTable(id),
    onTablePush,
    retryPushes,
    /** Whether a push read of the table is out, or failed and is due again. */
    behind: (id: string) => reading.has(id) || retries.has(id),
  };
}
