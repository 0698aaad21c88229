// The SQLite import's read on a thread of its own (a Web Worker, `sqliteWorker.ts`): the engine
// runs a statement to its end without a break, and one statement can take very long (a full-text
// table whose content is a view reads and sorts the view whole) while the page must keep
// answering. The worker hands the tables back in batches of rows as it reads them; a read that
// passes its bounds of time (in all, and without a word from the worker) is stopped by ending
// the worker, which no statement can hold off.
// Every read gets a worker, and so an engine, of its own: one that failed is never used again.
// The worker says how far it is (tables and rows counted, then read) at least once a second of
// work, so the page shows the read's progress and stops only a read that says nothing at all.
import type { LocalRow, LocalSnapshot } from './localDb';
import { collectTables, streamSqliteFile, type PickedFile, type ReadSqliteOptions, type TableSink } from './sqliteFile';
import { nameForMessage, SqliteFileError, type SqliteFileProblem } from './sqliteRefusals';
import { windowTimers, type Timers } from './timers';

/**
 * Longest wait for the worker's next word (a table counted or begun, a batch of rows, the rows
 * read so far) while it reads: a single statement that runs on and on (a count over a view
 * without end) says nothing. A read that makes progress says so at least once a second of work
 * (`PROGRESS_EVERY_MS`), also while every row takes long to compute.
 */
export const MAX_STALL_MS = 20_000;

/** Longest read of a file in all, from the file handed over until its last table is back. */
export const MAX_READ_MS = 120_000;

/** What the page asks of the worker: the file, and the bounds (the worker's own when absent). */
export interface ReadRequest {
  file: PickedFile;
  options: Pick<ReadSqliteOptions, 'maxBytes' | 'maxRows' | 'maxValueBytes' | 'maxEngineHeapBytes'>;
}

/** What the worker tells the page, in order: each table begun, its rows, its end; then the outcome. */
export type ReadMessage =
  | { type: 'at'; name: string }
  | { type: 'begin'; name: string }
  | { type: 'rows'; rows: LocalRow[] }
  | { type: 'end'; columns: string[] }
  | { type: 'counted'; tables: number; rows: number }
  | { type: 'progress'; rows: number }
  | { type: 'done'; leftOut: string[] }
  | { type: 'failed'; problem: SqliteFileProblem; message: string };

/** How far a read is: the tables and rows counted before it, the tables begun and the rows read. */
export interface ReadProgress {
  tables: number;
  rows: number;
  tablesBegun: number;
  rowsRead: number;
}

/** The worker's side: reads the file and posts what it read, then its outcome. `clock` times the progress words. */
export async function serveRead(
  request: ReadRequest,
  post: (message: ReadMessage) => void,
  sqlJs: ReadSqliteOptions['sqlJs'],
  clock: () => number = () => performance.now(),
): Promise<void> {
  const sink: TableSink = {
    at: (name) => post({ type: 'at', name }),
    begin: (name) => post({ type: 'begin', name }),
    rows: (rows) => post({ type: 'rows', rows }),
    end: (columns) => post({ type: 'end', columns }),
    counted: (tables, rows) => post({ type: 'counted', tables, rows }),
    progress: (rows) => post({ type: 'progress', rows }),
  };
  try {
    const { leftOut } = await streamSqliteFile(request.file, { ...request.options, sqlJs, clock }, sink);
    post({ type: 'done', leftOut });
  } catch (error) {
    const refusal = error instanceof SqliteFileError ? error : new SqliteFileError('engine-failed', `读取 SQLite 文件时出错，已停止（${String(error)}）`);
    post({ type: 'failed', problem: refusal.problem, message: refusal.message });
  }
}

/** The part of a Web Worker the reader uses. */
export interface WorkerLike {
  postMessage(message: ReadRequest): void;
  terminate(): void;
  onmessage: ((event: { data: ReadMessage }) => void) | null;
  onerror: ((event: { message?: string }) => void) | null;
}

export interface WorkerReaderDeps {
  startWorker?: () => WorkerLike;
  timers?: Timers;
  maxStallMs?: number;
  maxReadMs?: number;
}

/** A read's options, and who hears how far it is. */
export type WorkerReadOptions = Omit<ReadSqliteOptions, 'sqlJs' | 'clock'> & { onProgress?: (progress: ReadProgress) => void };

const startSqliteWorker = (): WorkerLike => new Worker(new URL('./sqliteWorker.ts', import.meta.url)) as unknown as WorkerLike;

/** `readSqliteFile` with the reading done by a worker of its own, ended after the read or at its time bound. */
export function createWorkerReader(deps: WorkerReaderDeps = {}) {
  const startWorker = deps.startWorker ?? startSqliteWorker;
  const timers = deps.timers ?? windowTimers;
  const maxReadMs = deps.maxReadMs ?? MAX_READ_MS;
  const maxStallMs = deps.maxStallMs ?? MAX_STALL_MS;

  return function readSqliteFileInWorker(file: PickedFile, sourceName: string, options: WorkerReadOptions = {}): Promise<LocalSnapshot> {
    const now = options.now ?? Date.now;
    const { maxBytes, maxRows, maxValueBytes, maxEngineHeapBytes, onProgress } = options;
    return new Promise<LocalSnapshot>((resolve, reject) => {
      const sink = collectTables();
      let reading: string | null = null;
      const progress: ReadProgress = { tables: 0, rows: 0, tablesBegun: 0, rowsRead: 0 };
      let received = 0;
      const tell = () => {
        try {
          onProgress?.({ ...progress });
        } catch (error) {
          console.warn('[SqliteImport] progress listener failed', error);
        }
      };
      let worker: WorkerLike;
      try {
        worker = startWorker();
      } catch (error) {
        reject(new SqliteFileError('engine-failed', `无法启动 SQLite 文件的读取（${String(error)}）`, error));
        return;
      }
      let settled = false;
      const finish = (outcome: () => void) => {
        if (settled) return;
        settled = true;
        timers.clearTimeout(timer);
        timers.clearTimeout(stall);
        worker.terminate();
        outcome();
      };
      const what = () => (reading === null ? ' SQLite 文件' : `表${nameForMessage(reading)}`);
      const stop = (text: () => string) => () => finish(() => reject(new SqliteFileError('too-slow', text())));
      const timer = timers.setTimeout(stop(() => `读取${what()}超过 ${maxReadMs / 1000} 秒仍未读完，已停止`), maxReadMs);
      const stalled = stop(() => `读取${what()}时超过 ${maxStallMs / 1000} 秒没有进展，已停止`);
      let stall = timers.setTimeout(stalled, maxStallMs);
      worker.onmessage = ({ data }) => {
        if (settled) return;
        timers.clearTimeout(stall);
        stall = timers.setTimeout(stalled, maxStallMs);
        switch (data.type) {
          case 'at':
            reading = data.name;
            break;
          case 'counted':
            progress.tables = data.tables;
            progress.rows = data.rows;
            tell();
            break;
          case 'begin':
            reading = data.name;
            sink.begin(data.name);
            progress.tablesBegun += 1;
            tell();
            break;
          case 'rows':
            sink.rows(data.rows);
            received += data.rows.length;
            progress.rowsRead = Math.max(progress.rowsRead, received);
            tell();
            break;
          case 'progress':
            progress.rowsRead = Math.max(progress.rowsRead, data.rows);
            tell();
            break;
          case 'end':
            sink.end(data.columns);
            break;
          case 'done': {
            const { leftOut } = data;
            finish(() => resolve({ sourceName, importedAt: new Date(now()).toISOString(), tables: sink.tables, ...(leftOut.length > 0 ? { leftOut } : {}) }));
            break;
          }
          case 'failed':
            finish(() => reject(new SqliteFileError(data.problem, data.message)));
            break;
        }
      };
      worker.onerror = (event) =>
        finish(() => reject(new SqliteFileError('engine-failed', `读取${what()}时出错，已停止（${event.message || 'worker error'}）`, event)));
      worker.postMessage({ file, options: { maxBytes, maxRows, maxValueBytes, maxEngineHeapBytes } });
    });
  };
}

export const readSqliteFileInWorker = createWorkerReader();
