// The page's own persistent store: IndexedDB "dade-local-db" with copies of local tables, their
// rows and the queue of local changes waiting for upload. `createLocalDb` is the one entry the
// screen and the sync use; the parts it joins live beside it:
// - `schema.ts`: name, version, stores and record types;
// - `rowKeys.ts`: the key each row is stored under; `operationIds.ts`: ids of queued operations;
// - `opening.ts`: the opening, its upgrade and the conversion of the older layout;
// - `transactions.ts`: promise forms of requests and transactions;
// - `tableRows.ts`: imports, reads and row changes; `queueStore.ts`: the queue of operations.
//
// Every row change and the operation it queues are written in one read-write transaction, and
// an import replaces its tables in one transaction, so a failure leaves everything as it was.

import { DB_VERSION } from './schema';
import { createIdMaker } from './operationIds';
import { openDatabase } from './opening';
import { createQueueStore } from './queueStore';
import { createTableRows } from './tableRows';
import { windowTimers, type Timers } from './timers';

export * from './schema';
export { importKeysOf, legacyKeysOf, rowIdOf, rowKeyOf, rowKeyText } from './rowKeys';
export { createIdMaker } from './operationIds';
export { OPEN_ANSWER_WAIT_MS, OPEN_UNANSWERED_TEXT } from './opening';
export { DEFAULT_LIMIT, DEFAULT_OFFSET, LocalTableMissingError, WRITE_SLICE_MS, WRITE_SLICE_PUTS, type WriteProgress } from './tableRows';

export interface LocalDbOptions {
  /** Where the database lives; the page's own IndexedDB when absent. */
  factory?: () => IDBFactory | undefined;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  /** A random fraction in [0, 1). */
  random?: () => number;
  /** The version to open: `DB_VERSION`, or a later one where a test stands in for a later release. */
  version?: number;
  /** Timers of the wait for the engine's first answer to the opening; the window's when absent. */
  timers?: Timers;
}

export type LocalDb = ReturnType<typeof createLocalDb>;

export function createLocalDb(options: LocalDbOptions = {}) {
  const factory = options.factory ?? (() => (typeof indexedDB === 'undefined' ? undefined : indexedDB));
  const now = options.now ?? Date.now;
  const version = options.version ?? DB_VERSION;
  const timers = options.timers ?? windowTimers;
  const newId = createIdMaker(now, options.random ?? Math.random);
  let opening: Promise<IDBDatabase> | null = null;

  /** Opened once, by the first operation; a failed opening stays failed for the page's life. */
  function database(): Promise<IDBDatabase> {
    if (!opening) {
      let chosen: IDBFactory | undefined;
      try {
        chosen = factory();
      } catch (error) {
        opening = Promise.reject(error);
        return opening;
      }
      opening = openDatabase(chosen, version, now, timers);
    }
    return opening;
  }

  const queue = createQueueStore({ database, now, newId });
  const tables = createTableRows({ database, now, queue });

  return {
    ...tables,
    listSyncQueue: queue.listSyncQueue,
    markSyncOperation: queue.markSyncOperation,
    onOperationQueued: queue.onOperationQueued,
  };
}

/** The page's local database. */
export const localDb = createLocalDb();
