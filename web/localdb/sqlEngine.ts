// The SQLite engine (sql.js) and the loader that hands out one engine until it fails. Loaded by
// the worker that reads a picked file (`sqliteWorker.ts`), never by the page's own thread.
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import { sqlWasmUrl } from './sqlWasm';

/**
 * Hands out an engine: every call gets the one being loaded or loaded, until `discard` is told
 * that it failed. A WebAssembly engine that trapped (its stack overflowed, say) is left in a state
 * no later call can trust, so the next call loads a fresh one. A failed load is discarded too.
 */
export interface SqlJsLoader {
  (): Promise<SqlJsStatic>;
  /** The engine `engine` failed: the next call loads another. */
  discard(engine: SqlJsStatic): void;
}

export function createSqlJsLoader(init: () => Promise<SqlJsStatic>): SqlJsLoader {
  let loading: Promise<SqlJsStatic> | null = null;
  let current: SqlJsStatic | null = null;
  const load = () => {
    if (!loading) {
      let started: Promise<SqlJsStatic>;
      try {
        started = init();
      } catch (error) {
        started = Promise.reject(error);
      }
      const mine = started.then(
        (engine) => {
          if (loading === mine) current = engine;
          return engine;
        },
        (error: unknown) => {
          if (loading === mine) loading = null;
          throw error;
        },
      );
      loading = mine;
    }
    return loading;
  };
  return Object.assign(load, {
    discard(engine: SqlJsStatic) {
      if (current === engine) {
        current = null;
        loading = null;
      }
    },
  });
}

/** sql.js with the build's own WebAssembly file from the page's origin, loaded at first use. */
export const loadSqlJs = createSqlJsLoader(() => initSqlJs({ locateFile: () => sqlWasmUrl }));
