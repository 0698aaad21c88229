// Sends the queued local changes to the back end one at a time, in queue order.
//
// Outcome of one upload:
// - an answer with code 1: "synced";
// - a refusal (an answer with another code, an HTTP 4xx, a change the page refuses to send):
//   "failed", and the flush goes on;
// - no usable answer (a time-out, a lost answer, a 5xx, 408/425/429, an expired login): the
//   operation stays "pending" and the flush ends there, so the next flush starts again with it
//   and the queue order holds.
// One flush runs at a time: a flush asked for while one runs is served by one more flush after it,
// which lists the queue afresh (so a change saved meanwhile is sent). Pages of the
// origin (two tabs) share the queue: where the engine has Web Locks, a flush holds the origin's
// flush lock from its listing to its last marking, so a flush of another page lists only after
// it and never sends what it sent. Where the engine has none, two pages may both send an
// operation, and the marking rule of the local database (a status leaves "pending" once) keeps
// its status honest. While a binding is in place, a flush that ended on no usable answer is
// followed by another one after a growing wait.
import { localDb, type LocalDb, type SyncOperation } from './localDb';
import { createFlushScheduler, type RetryPolicy } from './flushScheduler';
import type { Timers } from './timers';
import { failureText, logPageFailure } from '../core/supportLog';

/**
 * Sends one operation and resolves with the back end's answer envelope (as
 * `syncApi.uploadOperation` does); a resolution without an envelope counts as no answer.
 */
export type UploadFn = (operation: SyncOperation) => Promise<unknown>;

export type UploadOutcome = 'synced' | 'failed' | 'retry-later';

export interface BindOptions {
  timers?: Timers;
  policy?: RetryPolicy;
}

export interface SyncQueueOptions {
  /** The origin's lock manager; the engine's own (`navigator.locks`) when absent, none without it. */
  locks?: () => LockManager | undefined;
}

/** The Web Lock every page of the origin takes around a flush. */
export const FLUSH_LOCK = 'qebo-sync-flush';

function engineLocks(): LockManager | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.locks;
}

export interface FlushResult {
  synced: number;
  failed: number;
  /** Operations of the flush's list left pending because an upload got no usable answer. */
  pending: number;
}

/**
 * An upload the page refuses before anything is sent (a change too large to send): final, so
 * the operation is marked failed and the operations behind it go up.
 */
export class UploadRefusedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'UploadRefusedError';
  }
}

/** Statuses that say the request was not processed and may be sent again later. */
const NOT_PROCESSED = new Set([408, 425, 429]);

function isExpiredCode(code: unknown): boolean {
  return (typeof code === 'number' || typeof code === 'string') && Number(code) === 401;
}

function isEnvelope(value: unknown): value is { code: unknown } {
  return typeof value === 'object' && value !== null && !Array.isArray(value) && 'code' in value;
}

/** What a resolved upload means. */
export function outcomeOfAnswer(answer: unknown): UploadOutcome {
  if (!isEnvelope(answer)) return 'retry-later';
  if (answer.code === 1) return 'synced';
  if (isExpiredCode(answer.code)) return 'retry-later';
  return 'failed';
}

/** What a rejected upload means. */
export function outcomeOfError(error: unknown): UploadOutcome {
  if (error instanceof UploadRefusedError) return 'failed';
  const failure = (typeof error === 'object' && error !== null ? error : {}) as {
    code?: unknown;
    response?: { status?: unknown; data?: unknown };
  };
  if (failure.code === '401') return 'retry-later';
  const status = failure.response?.status;
  if (typeof status !== 'number') return 'retry-later';
  if (status === 401 || (isEnvelope(failure.response?.data) && isExpiredCode(failure.response.data.code))) {
    return 'retry-later';
  }
  if (status >= 500 || NOT_PROCESSED.has(status)) return 'retry-later';
  if (status >= 400) return 'failed';
  return 'retry-later';
}

export function createSyncQueue(db: LocalDb, options: SyncQueueOptions = {}) {
  const locks = options.locks ?? engineLocks;
  let running: Promise<FlushResult> | null = null;
  /** The flush that follows the running one, when one was asked for meanwhile. */
  let followUp: Promise<FlushResult> | null = null;
  let nextUpload: UploadFn | null = null;

  /** Runs `body` holding the origin's flush lock where the engine has Web Locks. */
  async function exclusive(body: () => Promise<FlushResult>): Promise<FlushResult> {
    const manager = locks();
    return manager ? await manager.request(FLUSH_LOCK, body) : body();
  }

  async function run(upload: UploadFn): Promise<FlushResult> {
    const operations = await db.listSyncQueue('pending');
    const result: FlushResult = { synced: 0, failed: 0, pending: 0 };
    for (let i = 0; i < operations.length; i += 1) {
      const operation = operations[i];
      let outcome: UploadOutcome;
      try {
        outcome = outcomeOfAnswer(await upload(operation));
      } catch (error) {
        outcome = outcomeOfError(error);
      }
      if (outcome === 'retry-later') {
        result.pending = operations.length - i;
        break;
      }
      // A marking that fails ends the flush with its error; the operation stays pending.
      await db.markSyncOperation(operation.id, outcome);
      result[outcome] += 1;
    }
    return result;
  }

  function start(upload: UploadFn): Promise<FlushResult> {
    const current = exclusive(() => run(upload)).finally(() => {
      if (running === current) running = null;
    });
    running = current;
    return current;
  }

  /**
   * Uploads the pending operations. A call while a flush runs gets one more flush after it, with
   * a listing of its own: the running flush listed the queue before the caller's change was
   * saved, so joining it could leave that change behind. Calls made meanwhile share that one
   * follow-up, which uploads with the last upload given.
   */
  function flush(upload: UploadFn): Promise<FlushResult> {
    nextUpload = upload;
    // The follow-up is checked first: in the moment between the end of the running flush and
    // the start of the follow-up no flush runs, and a call then joins the follow-up instead of
    // starting a flush beside it.
    if (followUp) return followUp;
    if (!running) return start(upload);
    const ended = running.then(
      () => undefined,
      () => undefined,
    );
    const next = ended.then(() => {
      followUp = null;
      return start(nextUpload ?? upload);
    });
    followUp = next;
    return next;
  }

  /**
   * Flushes while the binding is in place: at once when the browser is online now, at every
   * "online" event of the window, after every change queued through this page's local database,
   * and by itself, after a growing wait, when a flush stopped without a usable answer (see
   * `flushScheduler.ts`). Returns the function that removes the binding; a running flush is left
   * to finish.
   */
  function bindOnlineFlush(upload: UploadFn, options: BindOptions = {}): () => void {
    const scheduler = createFlushScheduler({
      flush: () => flush(upload),
      isOnline: () => navigator.onLine,
      timers: options.timers,
      policy: options.policy,
      // The error's own words only: an operation's row or the request's body never goes to the log.
      onError: (error) => logPageFailure('localdb', `本地改动上传中断：${failureText(error)}`, 'error'),
    });
    const handler = () => scheduler.request();
    window.addEventListener('online', handler);
    const unsubscribe = db.onOperationQueued(handler);
    scheduler.request();
    let bound = true;
    return () => {
      if (!bound) return;
      bound = false;
      window.removeEventListener('online', handler);
      unsubscribe();
      scheduler.stop();
    };
  }

  return { flush, bindOnlineFlush };
}

export const syncQueue = createSyncQueue(localDb);
