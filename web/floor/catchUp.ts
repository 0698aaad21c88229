// The catch-up: whenever the socket opens, the first time included, the loaded types' lists are
// read again, since their reads left before the open and pushes sent before it reached nobody.
// One request in flight per type; a read asked for meanwhile follows it, also when it fails, and
// a failed one is tried again from the interval after 1, 2, 4... s (at most a minute) until it
// gets through or the floor stops; staff are told once that the floor is behind. The selected
// table follows its table's new view and is let go only when no type lists it any more.
import type { tableApi as realTableApi } from './api';
import type { FloorLists } from './floorLists';
import type { ReadTickets } from './readTickets';
import { retryBook } from './retryBook';
import { typeKey, typeName, type TableType } from './tableView';

export const CATCH_UP_FAILED_TEXT = '[table/list] 连接打开后的桌台刷新失败';

export interface CatchUpDeps {
  tableApi: Pick<typeof realTableApi, 'list'>;
  now: () => number;
  warn: (message: string, detail: unknown) => void;
  /** Tells staff once that the floor is behind. */
  fellBehind: (error: unknown) => void;
  tableTypes: () => readonly TableType[];
  lists: FloorLists;
  tickets: ReadTickets;
  /** Whether the floor runs; a stopped floor reads nothing more. */
  running: () => boolean;
  selection: { id: () => string | null; clear: () => void };
  tick: () => void;
}

export function createCatchUp(deps: CatchUpDeps) {
  /** Catch-up reads of a type's list: the one in flight, and whether one more is due after it. */
  const catchUps = new Map<string, { again: boolean }>();
  /** Types whose catch-up failed, to be read again on the interval. */
  const retries = retryBook<string>();

  /**
   * The selection after a catch-up: a table that no type lists at the moment may have moved to
   * a type whose read is still out, so it stays selected until none is; then the selection goes.
   */
  function followSelection(): void {
    const id = deps.selection.id();
    if (id === null || deps.lists.findTable(id)) return;
    if (catchUps.size === 0) deps.selection.clear();
  }

  async function readTypeAgain(type: TableType, key: string): Promise<void> {
    const ticket = deps.tickets.take();
    const records = await deps.tableApi.list({ type_code: key });
    if (!Array.isArray(records)) throw new Error('');
    deps.lists.replace(key, records, typeName(type), ticket);
    followSelection();
    deps.tick();
  }

  /**
   * Reads a loaded type's list again (one request per type at a time: asked for while one runs,
   * one more follows it, since the running one may have left before what it should catch up on;
   * it follows a failed one too). A read that fails with none to follow is tried again from the
   * interval, after a growing wait. Never rejects.
   */
  async function catchUpType(type: TableType): Promise<void> {
    const key = typeKey(type);
    const current = catchUps.get(key);
    if (current) {
      current.again = true;
      return;
    }
    const entry = { again: false };
    catchUps.set(key, entry);
    try {
      do {
        entry.again = false;
        // a first load still under way is waited for: its request may have left before the outage ended
        await deps.lists.pendingLoad(key)?.catch(() => {});
        if (!deps.running() || !deps.lists.hasList(key)) return;
        try {
          await readTypeAgain(type, key);
          retries.forget(key);
        } catch (error) {
          deps.warn(CATCH_UP_FAILED_TEXT, { type: key, error });
          if (entry.again || !deps.running()) continue;
          // staff hear of it once, not at every retry nor for every type that stays behind
          if (retries.size === 0) deps.fellBehind(error);
          retries.failed(key, deps.now());
        }
      } while (entry.again);
    } finally {
      catchUps.delete(key);
      followSelection();
    }
  }

  /** At every open of the socket, the first included: each loaded type's list read again. */
  function onSocketOpen(): void {
    for (const type of deps.tableTypes()) {
      const key = typeKey(type);
      if (key === '' || !(deps.lists.hasList(key) || deps.lists.pendingLoad(key))) continue;
      void catchUpType(type);
    }
  }

  /** The types whose catch-up failed, read again once their wait is over. */
  function retryCatchUps(now: number): void {
    if (retries.size === 0) return;
    for (const key of retries.keys()) {
      if (catchUps.has(key) || retries.waiting(key, now)) continue;
      const type = deps.tableTypes().find((t) => typeKey(t) === key);
      if (type) void catchUpType(type);
    }
  }

  return { onSocketOpen, retryCatchUps };
}
