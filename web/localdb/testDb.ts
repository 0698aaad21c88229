// Helpers of the local-database unit tests: a fresh fake IndexedDB per test, a settable clock,
// and raw access to the stores for building older layouts and reading what was written.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { createLocalDb, DB_NAME, type LocalDbOptions } from './localDb';

export interface TestClock {
  ms: number;
  now: () => number;
}

export function testClock(start = Date.UTC(2026, 6, 1, 8, 0, 0, 0)): TestClock {
  const clock: TestClock = { ms: start, now: () => clock.ms };
  return clock;
}

export function freshDb(options: Omit<LocalDbOptions, 'factory'> & { factory?: IDBFactory } = {}) {
  const factory = options.factory ?? new IDBFactory();
  const clock = testClock();
  const db = createLocalDb({ now: clock.now, ...options, factory: () => factory });
  return { db, factory, clock };
}

export function rawOpen(factory: IDBFactory, version?: number, upgrade?: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = version === undefined ? factory.open(DB_NAME) : factory.open(DB_NAME, version);
    request.onupgradeneeded = () => upgrade?.(request.result);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

/** Every record of a store, read with a connection of its own. */
export async function rawAll<T = any>(factory: IDBFactory, store: string): Promise<T[]> {
  const db = await rawOpen(factory);
  try {
    return await new Promise<T[]>((resolve, reject) => {
      const request = db.transaction(store, 'readonly').objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result as T[]);
      request.onerror = () => reject(request.error);
    });
  } finally {
    db.close();
  }
}

export function rawPut(db: IDBDatabase, store: string, records: unknown[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(store, 'readwrite');
    for (const record of records) tx.objectStore(store).put(record);
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
}
