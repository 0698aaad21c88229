// One table read again: after every action on it, and on a socket push that names it. Of
// overlapping reads of one table, the later request's answer wins.
import type { SocketMessage } from '@/core/socketBus';
import type { tableApi as realTableApi } from './api';
import type { FloorLists } from './floorLists';
import type { ReadTickets } from './readTickets';
import { findTableRecord, tablePushTarget } from './tableView';

export const INVALID_INFO_TEXT = '桌台信息返回格式无效';

export interface TableRefreshDeps {
  tableApi: Pick<typeof realTableApi, 'info'>;
  tickets: ReadTickets;
  lists: FloorLists;
  /** Runs after a table was put in place. */
  tick: () => void;
}

export function createTableRefresh(deps: TableRefreshDeps) {
  /**
   * Re-reads one table and puts the new view in place of the old one. Rejects with
   * "桌台信息返回格式无效" when the answer holds no usable record or the table is not on the floor.
   */
  async function refreshTable(tableId: string): Promise<void> {
    const id = String(tableId);
    const ticket = deps.tickets.take();
    const answer = await deps.tableApi.info({ id });
    if (deps.tickets.viewIsNewer(id, ticket)) return;
    const record = findTableRecord(answer);
    if (!record || record.id === null || record.id === undefined) throw new Error(INVALID_INFO_TEXT);
    if (!deps.lists.placeRefresh(record, ticket)) throw new Error(INVALID_INFO_TEXT);
    deps.tick();
  }

  /** A push that names a table on the floor reads it again; nothing of it is shown. */
  function onTablePush(message: SocketMessage): void {
    const id = tablePushTarget(message);
    if (id === undefined || !deps.lists.findTable(id)) return;
    refreshTable(id).catch(() => {});
  }

  return { refreshTable, onTablePush };
}
