// The "sync_queue" store: operations queued with each row change, listed in queue order and
// given their final status once. Listeners hear of each operation queued through this database.
import { STORE_QUEUE, type LocalRow, type RowKey, type SyncAction, type SyncOperation, type SyncStatus } from './schema';
import { commitNow, guarded, inTransaction } from './transactions';
import type { IdMaker } from './operationIds';

export interface QueueStoreDeps {
  database: () => Promise<IDBDatabase>;
  now: () => number;
  /** Maker of operation ids (`createIdMaker`). */
  newId: IdMaker;
}

export type QueueStore = ReturnType<typeof createQueueStore>;

export function createQueueStore({ database, now, newId }: QueueStoreDeps) {
  const queuedListeners = new Set<() => void>();

  /** Tells the listeners that an operation was queued (its transaction has completed). */
  function announceQueued() {
    for (const listener of [...queuedListeners]) {
      try {
        listener();
      } catch (error) {
        console.warn('[LocalDb] queue listener failed', error);
      }
    }
  }

  /** Calls `listener` after each operation queued through this database; returns the undo. */
  function onOperationQueued(listener: () => void): () => void {
    queuedListeners.add(listener);
    return () => void queuedListeners.delete(listener);
  }

  /**
   * Reads the queue's last id in `store` (the queue of the read-write transaction that is about
   * to queue an operation), then calls `queueNext`, whose `newOperation` then sorts after it.
   * Read-write transactions over the queue run one at a time, across every page of the origin,
   * so no other page can queue between this read and the put: ids keep the order the changes
   * were made in even when the clock has been set back since the last one was queued (by staff
   * or the system's time sync), and the queue is uploaded in id order.
   */
  function afterLastOperation(store: IDBObjectStore, fail: (error: unknown) => void, queueNext: () => void): void {
    const request = store.openKeyCursor(null, 'prev');
    request.onsuccess = () =>
      guarded(fail, () => {
        const key = request.result?.key;
        newId.startAfter(typeof key === 'string' ? key : null);
        queueNext();
      });
  }

  /** A new pending operation; made inside `afterLastOperation`'s `queueNext`. */
  function newOperation(tableName: string, action: SyncAction, rowKey: RowKey, row: LocalRow | null, time: number): SyncOperation {
    const stamp = new Date(time).toISOString();
    return { id: newId(), tableName, action, rowKey, row, status: 'pending', createdAt: stamp, updatedAt: stamp };
  }

  /**
   * Queued operations of one status, in queue order (the text order of their ids). The queue
   * keeps every operation for good, rows and blobs included: it is walked one record at a time,
   * so that what is held is the operations listed, never the whole history of uploaded ones.
   */
  async function listSyncQueue(status: SyncStatus = 'pending'): Promise<SyncOperation[]> {
    const db = await database();
    return inTransaction<SyncOperation[]>(db, [STORE_QUEUE], 'readonly', (tx, fail, done) => {
      const listed: SyncOperation[] = [];
      done(listed);
      const cursorRequest = tx.objectStore(STORE_QUEUE).openCursor();
      cursorRequest.onsuccess = () =>
        guarded(fail, () => {
          const cursor = cursorRequest.result;
          if (!cursor) return;
          const operation = cursor.value as SyncOperation;
          if (operation.status === status) listed.push(operation);
          cursor.continue();
        });
    });
  }

  /**
   * Gives a pending operation its final status, checked and written in one transaction, so that
   * of two markings (two pages flushing one queue) only the first changes it: an operation that
   * is no longer pending is given back as it stands, unchanged. Null, and nothing written, when
   * no operation has the id.
   */
  async function markSyncOperation(id: string, status: Exclude<SyncStatus, 'pending'>): Promise<SyncOperation | null> {
    if (typeof id !== 'string') throw new TypeError('operation id must be a text');
    if (status !== 'synced' && status !== 'failed') throw new RangeError(`an operation can only be marked synced or failed, not ${String(status)}`);
    const db = await database();
    return inTransaction<SyncOperation | null>(db, [STORE_QUEUE], 'readwrite', (tx, fail, done) => {
      done(null);
      const store = tx.objectStore(STORE_QUEUE);
      const request = store.get(id);
      request.onsuccess = () =>
        guarded(fail, () => {
          const operation = request.result as SyncOperation | undefined;
          if (operation && operation.status !== 'pending') {
            done(operation);
          } else if (operation) {
            const updated: SyncOperation = { ...operation, status, updatedAt: new Date(now()).toISOString() };
            store.put(updated);
            done(updated);
          }
          // The flush waits for this marking before its next upload.
          commitNow(tx);
        });
    });
  }

  return { afterLastOperation, newOperation, announceQueued, onOperationQueued, listSyncQueue, markSyncOperation };
}
