// The catch-up: whenever the socket opens, the first time included, every type's list is read
// again, since its read left before the open and pushes sent before it reached nobody. A list
// read that failed (a first load, a tab's load, a catch-up, the type list itself) is read again
// from the interval after 1, 2, 4... s (at most a minute) and at each open, until it gets through
// or the floor stops, so a floor that opened while the back end was away fills by itself. One
// request in flight per type; a read asked for meanwhile follows it, also when it fails. Staff
// and the support log hear once that the floor is behind, not at every retry. While a read is
// out or behind (`out`), a selected table that no list holds stays selected: it may have moved.
import { errorText } from '@/core/values';
import type { tableApi as realTableApi } from './api';
import type { FloorLists } from './floorLists';
import type { ReadTickets } from './readTickets';
import { retryBook } from './retryBook';
import { typeKey, typeName, type TableType } from './tableView';

export const CATCH_UP_FAILED_TEXT = '[table/list] 连接打开后的桌台刷新失败';

/** The key of the type list's own read among the types' keys. */
const TYPE_LIST = Symbol('type list');

export interface CatchUpDeps {
  tableApi: Pick<typeof realTableApi, 'list'>;
  now: () => number;
  warn: (message: string, detail: unknown) => void;
  /** The floor has just fallen behind: the support log hears of it, staff too when `tell`. */
  fellBehind: (message: string, error: unknown, tell: boolean) => void;
  tableTypes: () => readonly TableType[];
  /** Reads the type list again (and loads what it names); rejects when the list read fails. */
  readTypeList: () => Promise<void>;
  lists: FloorLists;
  tickets: ReadTickets;
  /** Whether the floor runs; a stopped floor reads nothing more. */
  running: () => boolean;
  /** A list read ended (the selection may follow it). */
  settled: () => void;
  tick: () => void;
}

export function createCatchUp(deps: CatchUpDeps) {
  /** Catch-up reads of a type's list: the one in flight, and whether one more is due after it. */
  const catchUps = new Map<string, { again: boolean }>();
  /** Lists whose read failed (by type key, or the type list), to be read again on the interval. */
  const retries = retryBook<string | typeof TYPE_LIST>();
  let typeListInFlight = false;

  function behind(key: string | typeof TYPE_LIST, error: unknown, tell: boolean): void {
    if (!deps.running()) return;
    // staff hear of it once, not at every retry nor for every type that stays behind
    const what = key === TYPE_LIST ? 'type list' : `type ${key}`;
    if (retries.size === 0) deps.fellBehind(`${CATCH_UP_FAILED_TEXT} ${what}: ${errorText(error, '')}`, error, tell);
    retries.failed(key, deps.now());
  }

  /** A type's first load (shared while one runs); a failure is booked to be read again. */
  function load(type: TableType): Promise<void> {
    const key = typeKey(type);
    const pending = deps.lists.pendingLoad(key);
    if (pending || key === '' || deps.lists.hasList(key)) return pending ?? Promise.resolve();
    const started = deps.lists.load(type);
    started.then(
      () => retries.forget(key),
      (error) => behind(key, error, false),
    );
    return started;
  }

  async function readTypeAgain(type: TableType, key: string): Promise<void> {
    const ticket = deps.tickets.take();
    const records = await deps.tableApi.list({ type_code: key });
    if (!Array.isArray(records)) throw new Error('');
    deps.lists.replace(key, records, typeName(type), ticket);
    deps.tick();
  }

  /**
   * Reads a type's list again, or loads it when it has none yet. One request per type at a
   * time: asked for while one runs, one more follows it, since the running one may have left
   * before what it should catch up on; it follows a failed one too. Never rejects.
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
        if (!deps.running()) return;
        if (!deps.lists.hasList(key)) {
          await load(type).catch(() => {}); // booked by `load`
          continue;
        }
        try {
          await readTypeAgain(type, key);
          retries.forget(key);
        } catch (error) {
          deps.warn(CATCH_UP_FAILED_TEXT, { type: key, error });
          if (!entry.again) behind(key, error, true);
        }
      } while (entry.again);
    } finally {
      catchUps.delete(key);
      deps.settled();
    }
  }

  function readTypeListAgain(): void {
    if (typeListInFlight) return;
    typeListInFlight = true;
    deps
      .readTypeList()
      .then(
        () => retries.forget(TYPE_LIST),
        (error) => behind(TYPE_LIST, error, false),
      )
      .finally(() => (typeListInFlight = false));
  }

  /** At every open of the socket, the first included: every type read again, the failed ones too. */
  function onSocketOpen(): void {
    if (retries.has(TYPE_LIST)) readTypeListAgain();
    for (const type of deps.tableTypes()) if (typeKey(type) !== '') void catchUpType(type);
  }

  /**
   * A push for a table that no list holds: its type's list may be out right now, asked for
   * before the push's change was made. Every type whose read is out gets one more after it.
   */
  function onPushOffFloor(): void {
    for (const type of deps.tableTypes()) {
      const key = typeKey(type);
      if (key !== '' && (catchUps.has(key) || deps.lists.pendingLoad(key))) void catchUpType(type);
    }
  }

  /** The lists whose read failed, read again once their wait is over. */
  function retryCatchUps(now: number): void {
    for (const key of retries.keys()) {
      if (retries.waiting(key, now)) continue;
      if (key === TYPE_LIST) readTypeListAgain();
      else if (!catchUps.has(key)) {
        const type = deps.tableTypes().find((t) => typeKey(t) === key);
        if (type) void catchUpType(type);
      }
    }
  }

  return {
    load,
    onSocketOpen,
    onPushOffFloor,
    retryCatchUps,
    typeListFailed: (error: unknown) => behind(TYPE_LIST, error, false),
    /** Whether a list read is out or behind (waiting to be tried again). */
    out: () => catchUps.size > 0 || retries.size > 0,
  };
}
