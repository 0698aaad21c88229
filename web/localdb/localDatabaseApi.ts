// The table operations of the local-database screen: sample data, SQLite import, listing, pages
// of rows, and single-row writes and deletes (each queued for upload by the local database).
import { localDb, type LocalDb, type LocalRow, type LocalSnapshot, type LocalTableMeta, type LocalTablePage, type RowKey, type SyncOperation } from './localDb';
import { demoSnapshot } from './demoOrders';
import type { PickedFile } from './sqliteFile';
import { readSqliteFileInWorker, type ReadProgress, type WorkerReadOptions } from './sqliteInWorker';
import { readBusy } from './sqliteRefusals';
import { groupedNumber, quotedName } from '@/core/displayText';
import { failureText, logPageFailure, type LogLevel } from '@/core/supportLog';

/** What the screen lists for one local table. */
export interface LocalTableSummary {
  name: string;
  columns: string[];
  rowCount: number;
  sourceName: string;
  importedAt: string;
}

export type ImportFile = PickedFile & { name: string };

/** What an import wrote: its tables, and the file's tables it left out, by their shown names. */
export interface ImportedTables {
  tables: LocalTableSummary[];
  leftOut: string[];
}

/** How far the import that runs is: its file, and its read or its write. */
export type ImportProgress =
  | ({ file: string; phase: 'reading' } & ReadProgress)
  | { file: string; phase: 'writing'; tables: number; rows: number; written: number; total: number };

/** The progress as staff read it, on the screen and in the log. */
export function progressText(progress: ImportProgress): string {
  const file = quotedName(progress.file);
  if (progress.phase === 'writing') {
    return `正在写入文件${file}的 ${progress.tables} 张表、${groupedNumber(progress.rows)} 行：已写入 ${groupedNumber(progress.written)} / ${groupedNumber(progress.total)} 条记录`;
  }
  if (progress.tables === 0 && progress.rowsRead === 0) return `正在读取文件${file}：正在清点表和行`;
  return `正在读取文件${file}：第 ${Math.max(progress.tablesBegun, 1)} / ${progress.tables} 张表，已读取 ${groupedNumber(progress.rowsRead)} / ${groupedNumber(progress.rows)} 行`;
}

/** Longest time between two progress lines of one import in the log (the first and last always go). */
export const PROGRESS_LOG_EVERY_MS = 5000;

export interface LocalDatabaseApiDeps {
  db?: LocalDb;
  /** Reads a picked file whole (by default on a worker of its own, `sqliteInWorker.ts`). */
  readFile?: (file: PickedFile, sourceName: string, options: WorkerReadOptions) => Promise<LocalSnapshot>;
  /** Milliseconds since 1970-01-01 UTC. */
  now?: () => number;
  /** The program's log (`logPageFailure` of `supportLog.ts`): an import's progress, a refused import. */
  log?: (message: string, level: LogLevel) => void;
}

function summaryOf(meta: Partial<LocalTableMeta> & { name: string }, rowsRead?: number): LocalTableSummary {
  return {
    name: meta.name,
    columns: [...(meta.columns ?? [])],
    rowCount: typeof meta.rowCount === 'number' ? meta.rowCount : (rowsRead ?? 0),
    sourceName: meta.sourceName || 'unknown',
    importedAt: meta.importedAt ?? '',
  };
}

export type LocalDatabaseApi = ReturnType<typeof createLocalDatabaseApi>;

export function createLocalDatabaseApi(deps: LocalDatabaseApiDeps = {}) {
  const db = deps.db ?? localDb;
  const readFile = deps.readFile ?? readSqliteFileInWorker;
  const now = deps.now ?? Date.now;
  const log = deps.log ?? ((message: string, level: LogLevel) => logPageFailure('localdb', message, level));
  /** The import that runs: one at a time for the page, whichever screen started it. */
  let importing: { file: string; progress: ImportProgress | null } | null = null;
  const progressListeners = new Set<(progress: ImportProgress | null) => void>();

  function tellProgress(progress: ImportProgress | null) {
    if (importing) importing.progress = progress;
    for (const listener of [...progressListeners]) {
      try {
        listener(progress);
      } catch (error) {
        console.warn('[LocalDatabase] progress listener failed', error);
      }
    }
  }

  /** Hears how far the running import is (null when none runs), at once and at every step; returns the undo. */
  function onImportProgress(listener: (progress: ImportProgress | null) => void): () => void {
    progressListeners.add(listener);
    listener(importing?.progress ?? null);
    return () => void progressListeners.delete(listener);
  }

  async function listTables(): Promise<LocalTableSummary[]> {
    return (await db.listLocalTables()).map((meta) => summaryOf(meta));
  }

  /** Writes both sample tables whole (nothing is queued) and lists every local table. */
  async function seedDemoData(): Promise<LocalTableSummary[]> {
    await db.importSnapshot({ ...demoSnapshot, importedAt: new Date(now()).toISOString() });
    return listTables();
  }

  /**
   * Reads the file whole, then replaces the local tables of the same names with its tables. The
   * file's tables that were left out (their names are no valid text) are named in `leftOut`.
   */
  async function importSqliteFile(file: ImportFile): Promise<ImportedTables> {
    const name = file.name || 'unknown';
    if (importing) {
      // Each read holds an engine and the file's rows: two at once would pass what the page may hold.
      const refusal = readBusy(importing.file);
      log(`拒绝导入文件${quotedName(name)}：${refusal.message}`, 'error');
      throw refusal;
    }
    const running = { file: name, progress: null as ImportProgress | null };
    importing = running;
    const started = now();
    let loggedAt = -Infinity;
    const step = (progress: ImportProgress, always = false) => {
      if (importing !== running) return;
      tellProgress(progress);
      if (always || now() - loggedAt >= PROGRESS_LOG_EVERY_MS) {
        loggedAt = now();
        log(progressText(progress), 'info');
      }
    };
    try {
      step({ file: name, phase: 'reading', tables: 0, rows: 0, tablesBegun: 0, rowsRead: 0 }, true);
      let counted = false;
      const snapshot = await readFile(file, file.name, {
        now,
        onProgress: (read) => {
          const first = !counted && read.tables > 0;
          counted ||= first;
          step({ file: name, phase: 'reading', ...read }, first);
        },
      });
      const rows = snapshot.tables.reduce((sum, table) => sum + table.rows.length, 0);
      const tables = snapshot.tables.length;
      step({ file: name, phase: 'writing', tables, rows, written: 0, total: tables + rows }, true);
      await db.importSnapshot(snapshot, ({ written, total }) => step({ file: name, phase: 'writing', tables, rows, written, total }, written === total));
      log(`已导入文件${quotedName(name)}：${tables} 张表、${groupedNumber(rows)} 行，用时 ${((now() - started) / 1000).toFixed(1)} 秒`, 'info');
      const summaries = snapshot.tables.map((table) =>
        summaryOf({ name: table.name, columns: table.columns, sourceName: file.name, importedAt: snapshot.importedAt }, table.rows.length),
      );
      return { tables: summaries, leftOut: snapshot.leftOut ?? [] };
    } catch (error) {
      log(`导入文件${quotedName(name)}失败：${failureText(error)}`, 'error');
      throw error;
    } finally {
      importing = null;
      tellProgress(null);
    }
  }

  function getTable(tableName: string, offset = 0, limit = 100): Promise<LocalTablePage | null> {
    return db.getLocalTable(tableName, { offset, limit });
  }

  function saveRow(tableName: string, row: LocalRow, rowKey: RowKey): Promise<LocalTablePage | null> {
    return db.upsertLocalRow(tableName, row, rowKey);
  }

  function deleteRow(tableName: string, rowKey: RowKey): Promise<LocalTablePage | null> {
    return db.deleteLocalRow(tableName, rowKey);
  }

  function listPendingSync(): Promise<SyncOperation[]> {
    return db.listSyncQueue('pending');
  }

  return { seedDemoData, importSqliteFile, onImportProgress, listTables, getTable, saveRow, deleteRow, listPendingSync };
}

export const localDatabaseApi = createLocalDatabaseApi();
