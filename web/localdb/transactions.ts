// Promise forms of IndexedDB's requests and transactions, shared by the reads and writes.

export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/**
 * Runs `body` in one transaction and resolves with its result once the transaction has
 * completed. `fail` aborts the transaction; the promise then rejects with the given error (else
 * with the transaction's own error).
 */
export function inTransaction<T>(
  db: IDBDatabase,
  stores: string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction, fail: (error: unknown) => void, done: (value: T) => void) => void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let failure: unknown;
    let failed = false;
    let result: T;
    let tx: IDBTransaction;
    try {
      tx = db.transaction(stores, mode);
    } catch (error) {
      reject(error);
      return;
    }
    const fail = (error: unknown) => {
      if (failed) return;
      failed = true;
      failure = error;
      try {
        tx.abort();
      } catch {
        // already finished or aborting
      }
    };
    tx.oncomplete = () => (failed ? reject(failure) : resolve(result));
    tx.onabort = () => reject(failed ? failure : tx.error ?? new DOMException('transaction aborted', 'AbortError'));
    tx.onerror = (event) => {
      // A failed request aborts the transaction; keep its error as the reason.
      if (!failed) {
        failed = true;
        failure = (event.target as IDBRequest | null)?.error ?? tx.error;
      }
    };
    try {
      body(tx, fail, (value) => {
        result = value;
      });
    } catch (error) {
      fail(error);
    }
  });
}

/**
 * Lets the transaction commit as soon as the store has done the requests already made, instead
 * of first sending the last request's answer back to the page: one round trip to the store less
 * for a transaction that knows it asks for nothing more. A transaction that is already ending (a
 * request failed and aborted it) is left alone: its abort event tells the outcome.
 */
export function commitNow(tx: IDBTransaction): void {
  try {
    tx.commit?.();
  } catch {
    // aborted or finishing already
  }
}

/** Calls `fn` and turns a synchronous throw (a row that cannot be stored) into a failure. */
export function guarded(fail: (error: unknown) => void, fn: () => void): void {
  try {
    fn();
  } catch (error) {
    fail(error);
  }
}

/** One read of one store in a read-only transaction of its own. */
export async function readOnly<T>(database: () => Promise<IDBDatabase>, store: string, read: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await database();
  return requestResult(read(db.transaction(store, 'readonly').objectStore(store)));
}
